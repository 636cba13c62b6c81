// Writes samples as Steim-2 mini-SEED in 4096-byte records, for the sample-archive tool and
// the benchmarks (targets that link libmseed).
#pragma once

#include <libmseed.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace samplefiles {

// Packs integer samples into mini-SEED through libmseed: WriteSteim2 fills one record template
// from these codes, and msr_pack hands each finished record to PutMSeedRecord, which appends it to
// the open file.
struct MSeedSource {
    std::string net, sta, loc, chan;
};

inline void PutMSeedRecord(char* record, int length, void* file) {
    std::fwrite(record, 1, static_cast<std::size_t>(length), static_cast<std::FILE*>(file));
}

// Packs integer samples as records of `reclen` bytes (Steim-2 unless told), each handed to
// put(record, length, to); the number of samples packed.
inline std::int64_t PackRecords(const MSeedSource& src, hptime_t start, double rate, std::vector<std::int32_t>& samples,
                                void (*put)(char*, int, void*), void* to, int reclen = 4096, int encoding = DE_STEIM2) {
    MSRecord* msr = msr_init(nullptr);
    std::snprintf(msr->network, sizeof msr->network, "%s", src.net.c_str());
    std::snprintf(msr->station, sizeof msr->station, "%s", src.sta.c_str());
    std::snprintf(msr->location, sizeof msr->location, "%s", src.loc.c_str());
    std::snprintf(msr->channel, sizeof msr->channel, "%s", src.chan.c_str());
    msr->dataquality = 'D';
    msr->starttime = start;
    msr->samprate = rate;
    msr->reclen = reclen;
    msr->encoding = static_cast<std::int8_t>(encoding);
    msr->byteorder = 1;
    msr->datasamples = samples.data();
    msr->numsamples = static_cast<int64_t>(samples.size());
    msr->sampletype = 'i';
    int64_t packed = 0;
    const int records = msr_pack(msr, put, to, &packed, 1, 0);
    msr->datasamples = nullptr;  // the samples are the caller's
    msr_free(&msr);
    return records > 0 ? packed : 0;
}

// `append`: after what the file holds (a day file of several runs).
inline bool WriteSteim2(const std::string& path, const MSeedSource& src, hptime_t start, double rate,
                        std::vector<std::int32_t>& samples, bool append = false) {
    std::FILE* f = std::fopen(path.c_str(), append ? "ab" : "wb");
    if (f == nullptr) return false;
    const std::int64_t packed = PackRecords(src, start, rate, samples, PutMSeedRecord, f);
    return std::fclose(f) == 0 && packed == static_cast<std::int64_t>(samples.size()) && !samples.empty();
}

}  // namespace samplefiles
