// One SAC trace file in memory, header and samples in host order, written back in the byte
// order it was read in.
#pragma once

#include "base/UserTime.h"
#include "sources/SacHeader.h"

#include <optional>
#include <string>
#include <vector>

namespace processing {

struct SacTrace {
    std::string path;
    SacHeader head = sac_null;
    std::vector<float> data;
    bool swapped = false;  // the file is in the other byte order
    unsigned mode = 0644;  // the file's permission bits

    // Reads and checks a trace: a header of version 6 in either byte order, a positive
    // interval, and a size of exactly 632 + 4 × NPTS bytes. Empty with the reason otherwise.
    static std::optional<SacTrace> Read(const std::string& path, std::string& why);
    // Writes the trace to `to` under a temporary name renamed into place when whole, with the
    // byte order and mode it was read with. False with the reason.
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
    // Sets NPTS, E, DEPMIN, DEPMAX and DEPMEN from the samples.
    void UpdateFromSamples();
};

// The header words that are not part of SacHeader's named indices.
namespace sacword {
inline constexpr int DEPMIN = 1;
inline constexpr int DEPMAX = 2;
inline constexpr int SCALE = 3;
inline constexpr int DEPMEN = 56;
inline constexpr int IDEP = 16;  // index into i (header word 86)
inline constexpr std::int32_t IDISP = 6;
inline constexpr std::int32_t IVEL = 7;
inline constexpr std::int32_t IACC = 8;
}  // namespace sacword

}  // namespace processing
