// Decoded mini-SEED samples as floats, for every reader of mini-SEED records.
#pragma once

#include <libmseed.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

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

// Makes libmseed's first decoding of the process; called on the main thread before any
// other thread decodes.
void SettleMSeedDecoding();
// How many messages libmseed has said through this program's ms_log.
long MSeedMessagesSaid();

struct RecordFree {
    void operator()(MSRecord* r) const {
        if (r != nullptr) msr_free(&r);
    }
};
// A parsed record; kept from record to record, libmseed reuses its buffers.
using RecordPtr = std::unique_ptr<MSRecord, RecordFree>;

// Decodes the record of `length` bytes, which must hold `count` samples, into out[0, count).
// Records decode independently, so threads may decode at once, each with its own `parsed`
// (after the library's first use settled its defaults).
inline bool DecodeRecord(const char* bytes, int length, std::int64_t count, RecordPtr& parsed, float* out) {
    MSRecord* m = parsed.release();
    // Decoding reads the record; the library swaps copies of its words, never the words.
    const int rc = msr_parse(const_cast<char*>(bytes), length, &m, length, 1, 0);
    parsed.reset(m);
    return rc == MS_NOERROR && m != nullptr && m->numsamples == count &&
           ToFloats(m->sampletype, m->datasamples, out, static_cast<std::size_t>(count));
}
