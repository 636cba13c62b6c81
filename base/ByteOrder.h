// The one place where byte order is decided and reversed.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace byteorder {

inline constexpr bool kHostIsLittle = std::endian::native == std::endian::little;

inline std::uint16_t Swap16(std::uint16_t v) { return __builtin_bswap16(v); }
inline std::uint32_t Swap32(std::uint32_t v) { return __builtin_bswap32(v); }

// Reverses `count` words of `width` bytes in place.
inline void SwapWords(unsigned char* buf, std::size_t count, std::size_t width) {
    for (std::size_t w = 0; w < count; ++w) {
        unsigned char* p = buf + w * width;
        for (std::size_t i = 0, j = width - 1; i < j; ++i, --j) {
            const unsigned char t = p[i];
            p[i] = p[j];
            p[j] = t;
        }
    }
}

// Typed loads and stores from raw bytes, in host order.
template <typename T> T Load(const unsigned char* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
template <typename T> void Store(unsigned char* p, T v) { std::memcpy(p, &v, sizeof v); }

// Loads a word stored in the given order ("swapped" = not the host's order).
inline std::int16_t LoadI16(const unsigned char* p, bool swapped) {
    std::uint16_t u = Load<std::uint16_t>(p);
    if (swapped) u = Swap16(u);
    return std::bit_cast<std::int16_t>(u);
}
inline std::int32_t LoadI32(const unsigned char* p, bool swapped) {
    std::uint32_t u = Load<std::uint32_t>(p);
    if (swapped) u = Swap32(u);
    return std::bit_cast<std::int32_t>(u);
}
inline float LoadF32(const unsigned char* p, bool swapped) {
    std::uint32_t u = Load<std::uint32_t>(p);
    if (swapped) u = Swap32(u);
    return std::bit_cast<float>(u);
}

// Block decoders: `count` words from raw bytes into host values, in loops the compiler turns
// into vector code. The integers are scaled as the recorder's counts are: (double)v * factor,
// rounded to a float.
void DecodeF32(const unsigned char* src, float* dst, std::size_t count, bool swapped);
void DecodeI32Scaled(const unsigned char* src, float* dst, std::size_t count, bool swapped, double factor);
void DecodeI16Scaled(const unsigned char* src, float* dst, std::size_t count, bool swapped, double factor);

}  // namespace byteorder
