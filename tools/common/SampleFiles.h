// Writers of SAC and PASSCAL SEG-Y files and text files: the sample-archive tool, the
// benchmarks and the tests build their archives with them.
#pragma once

#include "sources/SacHeader.h"

#include <cstdint>
#include <string>
#include <vector>

namespace samplefiles {

struct SacSpec {
    int year = 2004, jday = 123, hour = 10, minute = 0, second = 0, msec = 0;
    float b = 0.0F;
    float delta = 0.01F;
    std::vector<float> samples;
    bool bigEndian = false;  // false: host order (little on the machines here)
    std::int32_t iftype = 1;
    std::int32_t nptsOverride = -1;  // when >= 0, written as NPTS whatever the samples
    std::string kstnm = "ABC";
    std::string kcmpnm = "BHZ";
    std::string knetwk;  // empty: undefined
};

// Builds the header image that WriteSac writes (in host order).
SacHeader MakeSacHeader(const SacSpec& s);
void WriteSac(const std::string& path, const SacSpec& s);
// Same, with a header made by MakeSacHeader and changed by the caller.
void WriteSac(const std::string& path, const SacSpec& s, const SacHeader& h);

struct SegySpec {
    int year = 2003, day = 222, hour = 14, minute = 0, second = 0, msec = 0;
    int deltaUs = 10000;  // written as deltaSample (or samp_rate with deltaSample 1)
    bool rateInSampRate = false;
    std::vector<std::int32_t> samples;
    int dataForm = 1;  // 1: 32-bit samples, other: 16-bit
    bool bigEndian = false;
    float scale = 1.0F;
    std::int16_t gain = 1;
    std::int16_t inst = 9017;
    std::int16_t traceId = 1;
    int sampleLengthOverride = -1;  // when >= 0, written as sampleLength
    std::int32_t numSampsOverride = -1;
};
void WriteSegy(const std::string& path, const SegySpec& s);

void WriteText(const std::string& path, const std::string& text);
void MakeDirs(const std::string& path);

// A seismogram-like signal: noise plus a wave train after `onset` seconds.
std::vector<float> Signal(std::size_t n, double delta, double startSec, double onsetSec, unsigned seed);

}  // namespace samplefiles
