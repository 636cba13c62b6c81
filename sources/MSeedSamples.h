// Decoded mini-SEED samples as floats, for every reader of mini-SEED records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// Samples of a decoded record ('i' 32-bit integers, 'f' floats, 'd' doubles) as floats;
// false for text ('a') or an unknown type.
inline bool ToFloats(char type, const void* data, float* out, std::size_t n) {
    if (n == 0) return type == 'i' || type == 'f' || type == 'd';
    switch (type) {
        case 'i': {
            const auto* p = static_cast<const std::int32_t*>(data);
            for (std::size_t i = 0; i < n; ++i)
                out[i] = static_cast<float>(p[i]);
            return true;
        }
        case 'f':
            std::memcpy(out, data, n * sizeof(float));
            return true;
        case 'd': {
            const auto* p = static_cast<const double*>(data);
            for (std::size_t i = 0; i < n; ++i)
                out[i] = static_cast<float>(p[i]);
            return true;
        }
        default:
            return false;
    }
}
