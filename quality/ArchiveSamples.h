// The files of a station's archive over a range of time, day by day, and the samples they hold
// as runs in time: mini-SEED through libmseed, SAC and SEG-Y through their sources.
#pragma once

#include "base/UserTime.h"
#include "sources/Sac.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace archive {

// Calls `file` with each usable file of the archive (format 1 to 6 as the source was made
// for) whose samples may lie in [from, to), and the component its name gives, each file once;
// `dayDone` after each day's files. A path that is no regular file is named and passed over.
void WalkFiles(CData& source, int format, const CUserTime& from, const CUserTime& to,
               const std::function<void(const std::string& path, char component)>& file,
               const std::function<void()>& dayDone = {});

// Samples at start + i / rate (microseconds since 1970), i < samples.size(); `id` is the
// records' NET.STA.LOC.CHA (mini-SEED), empty where the file names only a component.
struct Piece {
    std::string id;
    char component = 0;
    std::int64_t start = 0;
    double rate = 0.0;
    std::vector<float> samples;
};

// The contiguous runs of one file's samples (records in any order are joined where they follow
// each other within half an interval). What reading found is added to `faults`; the samples
// read before a fault are kept.
std::vector<Piece> ReadPieces(CData& source, int format, const std::string& path, char component,
                              std::vector<std::string>& faults);

}  // namespace archive
