// The output side of a SAC trace the cutter writes: where it is made (under a temporary name
// until it is finished), its samples held until then, the header written with them, writes cut
// short kept whole. CSac owns one; it works on the trace's file and header, which CSac holds.
#pragma once

#include "base/Handles.h"
#include "base/Uninit.h"
#include "base/UserTime.h"
#include "sources/SacHeader.h"

#include <cstdint>
#include <span>
#include <string>

// The parts of a trace the output side works on: its file and header, and what the reader
// keeps of them (the sample count, the first and last sample's times, the byte order, the name).
struct TraceParts {
    FileHandle& file;
    SacHeader& head;
    int& npts;
    CUserTime& begin;
    CUserTime& end;
    int& local;
    char* name;
};

class TraceOutput {
public:
    explicit TraceOutput(TraceParts trace) : t_(trace) {}
    TraceOutput(const TraceOutput&) = delete;
    TraceOutput& operator=(const TraceOutput&) = delete;

    // Opens the trace's file for writing with these open flags (O_CREAT among them), making
    // its folder `dir` where it is missing: with `temporaryName` an existing trace as it is, a
    // new one under NAME.part; false when it can not be opened.
    bool Open(const char* name, int flags, bool temporaryName, const std::string& dir);
    // Forgets what the last opening made and failed; drops the samples held.
    void Reset();
    void Fresh();
    // True when this opening made the file.
    bool Created() const { return created_; }

    // Writes the header image at byte 0 (host order); true when complete.
    bool WriteHeader();
    // Writes samples from sample index `first` on; returns whole samples written.
    std::size_t AppendSamples(std::span<const float> samples, std::int64_t first);
    // The trace is to hold about this many samples (a trace too long to hold in memory until
    // it is finished is written as it is cut).
    void ExpectSamples(double samples);
    // A trace held until it is finished: room for n more samples after those it holds, to be
    // filled and then kept with KeepStaged (nullptr when it is written as it is cut).
    float* StageRoom(std::size_t n);
    // Keeps the first n samples of the room StageRoom gave; returns n.
    std::size_t KeepStaged(std::size_t n);
    // Its last sample as the file holds it; false when it holds none or can not be read.
    bool LastSample(float& value) const;
    // Its samples from index `first` on into `out` (as many as it holds of them); the count.
    std::size_t ReadSamples(std::int64_t first, std::span<float> out) const;
    // Before samples are added to a trace an earlier run finished: the trace is copied under
    // its temporary name and the samples go there, so that a run killed while it extends it
    // leaves the trace as it was under its name. True when the trace can take samples (also
    // when it was made by this opening or is copied already); false, said, when the copy can
    // not be made.
    bool BeginChange();
    // True when this opening made the file with the mode a finished trace has.
    bool HasFinalMode() const;
    // Its size, 632 + 4 x NPTS, while every write went whole; else -1.
    std::int64_t WrittenSize() const;
    // The size of the file as it is.
    std::int64_t OpenedFileSize() const;
    // Writes what is held (a trace that loses samples to a failed write ends with those that
    // went whole, and says so); false when a write failed.
    bool Flush();
    // Closes it; a trace this opening made under a temporary name is renamed to its own name
    // when `keep`, else removed. True when the trace is there under its name.
    bool Finish(bool keep);

    // The suffix of a new trace's name while it is written.
    static constexpr const char* kPartSuffix = ".part";

private:
    TraceParts t_;
    static constexpr unsigned kTraceMode = 0755;
    bool created_ = false;      // this opening made the file
    std::string pending_;       // the temporary name of a new output trace, until it is finished
    bool writeFailed_ = false;  // a write of this opening did not go whole
    // A new trace under its temporary name is held here and written with its header in one
    // write when it is finished (no reader sees it before): its samples from stagedFrom_ on.
    UninitVector<float> staged_;
    std::int64_t stagedFrom_ = 0;
    std::size_t stagedRoom_ = 0;  // where the room StageRoom gave begins
    bool unstaged_ = false;       // too long to hold, it is written as it is cut
    static constexpr std::size_t kMostStagedBytes = std::size_t{1} << 26;
    bool Staging() const { return !pending_.empty() && !unstaged_; }
    // Writes the samples held; false when they did not all go (the trace then ends with the
    // whole samples that went, and says so).
    bool WriteStaged(bool withHeader);
    void CutShort(std::int64_t samplesOnDisk);
    std::string knownDir_;  // the output folder last seen to exist
    static void MakeDirFor(const std::string& dir);
};
