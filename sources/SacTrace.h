// One SAC trace file: its header in host order, its samples either held in memory (read or
// computed) or read from the file block by block when they are needed; written back in the
// byte order it was read in.
#pragma once

#include "base/Handles.h"
#include "base/UserTime.h"
#include "sources/SacHeader.h"

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

class SacTrace {
public:
    std::string path;
    SacHeader head = sac_null;
    std::vector<float> data;  // the samples when held; empty while they stay in the file
    bool swapped = false;     // the file is in the other byte order
    unsigned mode = 0644;     // the file's permission bits

    // Opens and checks a trace: a header of version 6 in either byte order, a positive
    // interval, and a size of exactly 632 + 4 × NPTS bytes. The samples are read too when
    // `samples` is true, else they stay in the file. Empty with the reason otherwise.
    static std::optional<SacTrace> Read(const std::string& path, std::string& why, bool samples = true);
    // Reads the samples into `data` (once); false with the reason.
    bool Load(std::string& why);
    // How many samples the trace has, held or in its file.
    std::size_t Size() const;
    // Samples [first, first + out.size()) in host order, from memory or the file.
    bool Samples(std::size_t first, std::span<float> out) const;
    // Writes the trace to `to` under a temporary name renamed into place when whole, with the
    // byte order and mode it was read with; samples still in the file are copied block by block.
    // A target that already holds the same bytes is not touched.
    bool Write(const std::string& to, std::string& why) const;

    // The time of the first sample (reference time + B), and the reference time.
    CUserTime Begin() const;
    CUserTime Reference() const;
    double Delta() const { return WideDelta(head.f[sac::DELTA]); }
    // A text field without its trailing blanks; empty where undefined ("-12345").
    std::string Text(sac::TextField f) const;
    void SetText(sac::TextField f, const std::string& text);
    // The component letter: from KCMPNM ("Vertical", "North", "East", or a channel code's
    // last letter), else from an output name "....C.sac"; 0 when neither tells.
    char Component() const;
    // Sets NPTS, E, DEPMIN, DEPMAX and DEPMEN from the held samples.
    void UpdateFromSamples();
    // Sets them from extremes and a sum found elsewhere.
    void UpdateFromStats(std::size_t npts, float lo, float hi, double sum);
    // Closes the file the samples stay in; Samples opens it again when they are needed (a
    // network's traces held for rotation must not hold a descriptor each).
    void ReleaseFile() { file_.reset(); }
    // The samples held were written to `path`: they are let go and read from there when needed.
    void SamplesNowIn(const std::string& file) {
        npts_ = Size();
        data.clear();
        data.shrink_to_fit();
        source_ = file;
        file_.reset();
    }

private:
    std::string source_;                        // the file the samples are in
    mutable std::shared_ptr<FileHandle> file_;  // open on it, or null
    std::size_t npts_ = 0;
};

// Samples a block at a time: the size of the buffers that move them.
inline constexpr std::size_t kSampleBlock = 65536;
