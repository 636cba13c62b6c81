// Scratch directories, readers of what a run wrote and child processes for the tests; the
// archive writers are the sample-archive tool's.
#pragma once

#include "sources/SacHeader.h"
#include "tools/common/SampleFiles.h"

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace fx {

using samplefiles::MakeDirs;
using samplefiles::MakeSacHeader;
using samplefiles::SacSpec;
using samplefiles::SegySpec;
using samplefiles::Signal;
using samplefiles::WriteSac;
using samplefiles::WriteSegy;
using samplefiles::WriteText;

struct SacFile {
    SacHeader head{};
    std::vector<float> samples;
    bool ok = false;
};
// Reads a SAC file written in host order.
SacFile ReadSac(const std::string& path);

std::string ReadText(const std::string& path);
// Every file under `dir` by its path relative to it, with its bytes.
std::map<std::string, std::string> ReadTree(const std::string& dir, const std::string& rel = "");
// A count of this process's input and output from /proc/self/io ("rchar:", "syscw:"); -1 when
// it can not be read.
long long ProcessIo(const std::string& key);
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

// True where the environment says CI=true.
bool InCi();

// How often `part` stands in `text`.
int CountOf(const std::string& text, const std::string& part);

// An event list of `minutes`-long windows every ten minutes of 2004-123 for `hours` hours, each
// opening at its origin (a Honshu quake with its P), so that a run lasts a while.
std::string TenMinuteEvents(int hours, int minutes = 10);

// A program started in the background, its output to a file; killed and reaped at the end.
class Background {
public:
    Background(const std::vector<std::string>& argv, const std::string& cwd, const std::string& out);
    ~Background();
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;
    pid_t Pid() const { return pid_; }
    // Its exit status, or 128 + the signal that ended it.
    int Wait();

private:
    pid_t pid_ = -1;
};

}  // namespace fx

// A tool the test needs (GNU parallel, Slurm, GMT, groff, mseed2sac): where it is missing the
// test is skipped on a developer's machine but fails where CI=true, since CI installs them all
// and a skip there would hide the test.
#define QUARVEL_NEEDS(have, ...)                                                                    \
    if (!(have)) {                                                                                  \
        if (fx::InCi()) FAIL() << __VA_ARGS__ << " (CI=true: scripts/install-deps should have it)"; \
        GTEST_SKIP() << __VA_ARGS__;                                                                \
    }
