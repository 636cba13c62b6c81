// Writers of SAC and PASSCAL SEG-Y files, text files and scratch directories for the tests,
// the sample-archive tool and the benchmarks.
#pragma once

#include "sources/SacHeader.h"

#include <cstdint>
#include <string>
#include <vector>

namespace fx {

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
};

// Builds the header image that WriteSac writes (in host order).
SacHeader MakeSacHeader(const SacSpec& s);
void WriteSac(const std::string& path, const SacSpec& s);

struct SacFile {
    SacHeader head{};
    std::vector<float> samples;
    bool ok = false;
};
// Reads a SAC file written in host order.
SacFile ReadSac(const std::string& path);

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
std::string ReadText(const std::string& path);
void MakeDirs(const std::string& path);
bool Exists(const std::string& path);
unsigned ModeOf(const std::string& path);

// A scratch directory removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

private:
    std::string path_;
};

struct RunResult {
    int status = -1;
    std::string out;
    std::string err;  // only from RunSeparate
};
// Runs a program in `cwd` with `input` on standard input; stdout and stderr are captured.
RunResult Run(const std::vector<std::string>& argv, const std::string& cwd, const std::string& input,
              const std::vector<std::string>& env = {});
// Same, with standard error captured apart from standard output.
RunResult RunSeparate(const std::vector<std::string>& argv, const std::string& cwd, const std::string& input,
                      const std::vector<std::string>& env = {});

// A seismogram-like test signal: noise plus a wave train after `onset` seconds.
std::vector<float> Signal(std::size_t n, double delta, double startSec, double onsetSec, unsigned seed);

// True where the environment says CI=true.
bool InCi();

}  // namespace fx

// A tool the test needs (GNU parallel, Slurm, GMT, groff, mseed2sac): where it is missing the
// test is skipped on a developer's machine but fails where CI=true, since CI installs them all
// and a skip there would hide the test.
#define QUARVEL_NEEDS(have, ...)                                                                    \
    if (!(have)) {                                                                                  \
        if (fx::InCi()) FAIL() << __VA_ARGS__ << " (CI=true: scripts/install-deps should have it)"; \
        GTEST_SKIP() << __VA_ARGS__;                                                                \
    }
