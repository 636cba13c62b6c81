// Block decoders of samples. Each is built twice, for AVX2 and for any x86-64, and the
// loader picks the one the processor runs.
#include "base/ByteOrder.h"

namespace byteorder {

namespace {

// Shifts and masks, not the bswap instruction: this form vectorises on every x86-64.
inline std::uint32_t Reverse32(std::uint32_t v) {
    return (v >> 24) | ((v >> 8) & 0xff00U) | ((v << 8) & 0xff0000U) | (v << 24);
}
inline std::uint16_t Reverse16(std::uint16_t v) { return static_cast<std::uint16_t>((v >> 8) | (v << 8)); }

}  // namespace

// The clones are chosen by an ifunc resolver that runs before any sanitizer's runtime is up,
// so sanitized builds take the one default version.
#if defined(__x86_64__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define QUARVEL_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define QUARVEL_CLONES
#endif

QUARVEL_CLONES void DecodeF32(const unsigned char* src, float* dst, std::size_t count, bool swapped) {
    if (count == 0) return;
    if (!swapped) {
        std::memmove(dst, src, count * 4);
        return;
    }
    for (std::size_t i = 0; i < count; ++i)
        dst[i] = std::bit_cast<float>(Reverse32(Load<std::uint32_t>(src + 4 * i)));
}

QUARVEL_CLONES void DecodeI32Scaled(const unsigned char* src, float* dst, std::size_t count, bool swapped,
                                    double factor) {
    if (factor == 1.0) {
        // An int32 is exact as a double, so rounding it once to a float is the same value
        // as rounding the product by 1: the plain conversion, twice as wide per instruction.
        if (swapped) {
            for (std::size_t i = 0; i < count; ++i)
                dst[i] = static_cast<float>(std::bit_cast<std::int32_t>(Reverse32(Load<std::uint32_t>(src + 4 * i))));
        } else {
            for (std::size_t i = 0; i < count; ++i)
                dst[i] = static_cast<float>(Load<std::int32_t>(src + 4 * i));
        }
        return;
    }
    if (swapped) {
        for (std::size_t i = 0; i < count; ++i)
            dst[i] = static_cast<float>(
                static_cast<double>(std::bit_cast<std::int32_t>(Reverse32(Load<std::uint32_t>(src + 4 * i)))) * factor);
    } else {
        for (std::size_t i = 0; i < count; ++i)
            dst[i] = static_cast<float>(static_cast<double>(Load<std::int32_t>(src + 4 * i)) * factor);
    }
}

QUARVEL_CLONES void DecodeI16Scaled(const unsigned char* src, float* dst, std::size_t count, bool swapped,
                                    double factor) {
    if (swapped) {
        for (std::size_t i = 0; i < count; ++i)
            dst[i] = static_cast<float>(
                static_cast<double>(std::bit_cast<std::int16_t>(Reverse16(Load<std::uint16_t>(src + 2 * i)))) * factor);
    } else {
        for (std::size_t i = 0; i < count; ++i)
            dst[i] = static_cast<float>(static_cast<double>(Load<std::int16_t>(src + 2 * i)) * factor);
    }
}

}  // namespace byteorder
