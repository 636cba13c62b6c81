// The block decoders give, sample for sample, what the one-sample loads give.
#include "base/ByteOrder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

// Fills a buffer with random words from a fixed seed and decodes it in blocks, in both byte
// orders, then compares each output with the matching one-sample load. The integer decoders are
// also run with several factors, where the reference multiplies in double and narrows to float
// once at the end.
TEST(BlockDecoders, MatchTheOneSampleLoads) {
    std::mt19937 rng(5);
    std::uniform_int_distribution<std::uint32_t> any;
    for (const std::size_t count :
         {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{1000}, std::size_t{4099}}) {
        std::vector<unsigned char> raw(count * 4);
        for (std::size_t i = 0; i < count; ++i) {
            std::uint32_t v = any(rng);
            // i = 0 and 10 give the smallest 32-bit integer, i = 5 and 15 the largest; read
            // unswapped as floats they are -0.0 and a NaN.
            if (i % 5 == 0) v = i % 2 ? 0x7fffffffU : 0x80000000U;  // the extremes
            std::memcpy(raw.data() + 4 * i, &v, 4);
        }
        for (const bool swapped : {false, true}) {
            SCOPED_TRACE(testing::Message() << count << " samples, swapped " << swapped);
            std::vector<float> out(count);
            byteorder::DecodeF32(raw.data(), out.data(), count, swapped);
            for (std::size_t i = 0; i < count; ++i) {
                const float want = byteorder::LoadF32(raw.data() + 4 * i, swapped);
                // Compared as bytes, since a NaN never equals itself and -0.0 would pass for 0.0.
                ASSERT_EQ(std::memcmp(&out[i], &want, 4), 0) << i;
            }
            for (const double factor : {1.0, 0.5, 2.0, 3.7e-3, -1.25, 1e-9}) {
                byteorder::DecodeI32Scaled(raw.data(), out.data(), count, swapped, factor);
                for (std::size_t i = 0; i < count; ++i)
                    ASSERT_EQ(out[i],
                              static_cast<float>(static_cast<double>(byteorder::LoadI32(raw.data() + 4 * i, swapped)) *
                                                 factor))
                        << i << " factor " << factor;
                // Two bytes a sample, so this uses only the first half of raw.
                byteorder::DecodeI16Scaled(raw.data(), out.data(), count, swapped, factor);
                for (std::size_t i = 0; i < count; ++i)
                    ASSERT_EQ(out[i],
                              static_cast<float>(static_cast<double>(byteorder::LoadI16(raw.data() + 2 * i, swapped)) *
                                                 factor))
                        << i << " factor " << factor;
            }
        }
    }
}

}  // namespace
