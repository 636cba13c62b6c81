// What an archive holds over a range of time, per component: its runs of samples, the gaps
// between them and the samples that overlap, read from file headers and mini-SEED record
// headers alone (no sample is decoded).
#pragma once

#include "base/UserTime.h"
#include "sources/Sac.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace avail {

// Samples at start + i * period, i < count (microseconds since 1970, and microseconds).
struct Run {
    std::int64_t start = 0;
    double period = 0.0;
    std::int64_t count = 0;
};

// One line of a component's report. A span runs from its first sample (begin) to its last
// (end); a gap begins at its first missing sample and an overlap at the first sample of the
// later run that falls on samples already there; `seconds` is END - BEGIN for a span, the
// samples missing or overlapping times the interval for the others.
struct Entry {
    enum class Kind { Span, Gap, Overlap };
    Kind kind = Kind::Span;
    std::int64_t begin = 0;  // microseconds since 1970
    std::int64_t end = 0;    // a span's last sample
    double seconds = 0.0;
    double rate = 0.0;  // a span's samples per second
};

struct Holding {
    char component = '-';
    std::vector<Entry> entries;  // by time
    double coverage = 0.0;       // percent of the range its samples cover, each counted as an interval
};

// The report of one component's runs over [from, to) (microseconds): runs whose samples lie
// within half an interval of where the run before them leads are one span; spans, gaps and
// overlaps are cut to the range, and a gap at either end of the range is counted on the grid of
// the span beside it.
Holding Summarize(char component, std::vector<Run> runs, std::int64_t from, std::int64_t to);

// The runs of each component the source's archive holds from `from` to `to` (archive format
// 1 to 6 as the source was made for). Files are listed a day at a time; each is read once.
std::map<char, std::vector<Run>> ReadRuns(CData& source, int format, const CUserTime& from, const CUserTime& to);

// The lines of a holding: "span C BEGIN END SECONDS RATE", "gap C BEGIN SECONDS",
// "overlap C BEGIN SECONDS", then "coverage C PERCENT".
std::string Text(const Holding& h);

}  // namespace avail
