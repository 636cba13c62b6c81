// What an archive holds: runs of samples at 100 Hz reported as spans, gaps and overlaps, each
// line worked out here by hand from the runs' sample times.
#include "quality/Availability.h"
#include "base/IsoTime.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr std::int64_t kT0 = 1083492000000000;  // 2004-05-02T10:00:00 in microseconds
constexpr double kPeriod = 10000.0;             // 100 Hz

avail::Run At(double seconds, std::int64_t count) {
    return {kT0 + static_cast<std::int64_t>(seconds * 1e6 + 0.5), kPeriod, count};
}

TEST(Availability, SpansGapsAndOverlapsOnAndOffTheGrid) {
    struct Case {
        const char* name;
        std::vector<avail::Run> runs;
        double from, to;  // seconds after 10:00
        std::string text;
    };
    const std::vector<Case> cases{
        {"the range held whole",
         {At(0, 10000)},
         0,
         100,
         "span Z 2004-05-02T10:00:00.000000 2004-05-02T10:01:39.990000 99.990000 100\ncoverage Z 100.00\n"},
        // 0 to 9.99 s, then 15 s on: the places 10.00 to 14.99 are missing.
        {"a gap on the grid",
         {At(15, 500), At(0, 1000)},
         0,
         20,
         "span Z 2004-05-02T10:00:00.000000 2004-05-02T10:00:09.990000 9.990000 100\n"
         "gap Z 2004-05-02T10:00:10.000000 5.000000\n"
         "span Z 2004-05-02T10:00:15.000000 2004-05-02T10:00:19.990000 4.990000 100\ncoverage Z 75.00\n"},
        // Restarting 3 ms off the grid: still 500 places missing, the run keeps its own times.
        {"a gap off the grid",
         {At(0, 1000), At(15.003, 500)},
         0,
         20.5,
         "span Z 2004-05-02T10:00:00.000000 2004-05-02T10:00:09.990000 9.990000 100\n"
         "gap Z 2004-05-02T10:00:10.000000 5.000000\n"
         "span Z 2004-05-02T10:00:15.003000 2004-05-02T10:00:19.993000 4.990000 100\n"
         "gap Z 2004-05-02T10:00:20.003000 0.500000\ncoverage Z 73.17\n"},
        // 4 ms late is within half an interval: one span.
        {"jitter joins",
         {At(0, 1000), At(10.004, 1000)},
         0,
         20.004,
         "span Z 2004-05-02T10:00:00.000000 2004-05-02T10:00:19.994000 19.994000 100\ncoverage Z 99.98\n"},
        // The second run begins at 9.5 s: its first 50 samples fall on the first run's.
        {"an overlap",
         {At(0, 1000), At(9.5, 1050)},
         0,
         20,
         "span Z 2004-05-02T10:00:00.000000 2004-05-02T10:00:19.990000 19.990000 100\n"
         "overlap Z 2004-05-02T10:00:09.500000 0.500000\ncoverage Z 100.00\n"},
        {"a run inside another",
         {At(0, 2000), At(5, 100)},
         0,
         20,
         "span Z 2004-05-02T10:00:00.000000 2004-05-02T10:00:19.990000 19.990000 100\n"
         "overlap Z 2004-05-02T10:00:05.000000 1.000000\ncoverage Z 100.00\n"},
        // The range's ends on the span's grid: 100 places before it, 1000 after.
        {"gaps at the range's ends",
         {At(0, 1000)},
         -1,
         20,
         "gap Z 2004-05-02T09:59:59.000000 1.000000\n"
         "span Z 2004-05-02T10:00:00.000000 2004-05-02T10:00:09.990000 9.990000 100\n"
         "gap Z 2004-05-02T10:00:10.000000 10.000000\ncoverage Z 47.62\n"},
        // A range inside a gap, and a range that cuts spans: only what lies in it.
        {"a range inside a gap",
         {At(0, 1000), At(30, 1000)},
         12,
         20,
         "gap Z 2004-05-02T10:00:12.000000 8.000000\ncoverage Z 0.00\n"},
        {"a range that cuts a span",
         {At(0, 1000), At(30, 1000)},
         5,
         35,
         "span Z 2004-05-02T10:00:05.000000 2004-05-02T10:00:09.990000 4.990000 100\n"
         "gap Z 2004-05-02T10:00:10.000000 20.000000\n"
         "span Z 2004-05-02T10:00:30.000000 2004-05-02T10:00:34.990000 4.990000 100\ncoverage Z 33.33\n"},
        // One missing sample in a day is a gap: the coverage never reads 100.00 beside one.
        {"a sample missing in a day",
         {At(0, 4320000), At(43200.01, 4319999)},
         0,
         86400,
         "span Z 2004-05-02T10:00:00.000000 2004-05-02T21:59:59.990000 43199.990000 100\n"
         "gap Z 2004-05-02T22:00:00.000000 0.010000\n"
         "span Z 2004-05-02T22:00:00.010000 2004-05-03T09:59:59.990000 43199.980000 100\ncoverage Z 99.99\n"},
        // A run at another rate begins a span of its own, and so does the return to the first
        // rate; runs of no sample are no runs.
        {"a rate change",
         {At(0, 1000), {kT0 + 10000000, 20000.0, 500}, At(20, 1000), {kT0 + 50000000, kPeriod, 0}},
         0,
         30,
         "span Z 2004-05-02T10:00:00.000000 2004-05-02T10:00:09.990000 9.990000 100\n"
         "span Z 2004-05-02T10:00:10.000000 2004-05-02T10:00:19.980000 9.980000 50\n"
         "span Z 2004-05-02T10:00:20.000000 2004-05-02T10:00:29.990000 9.990000 100\ncoverage Z 100.00\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const avail::Holding h = avail::Summarize('Z', c.runs, kT0 + static_cast<std::int64_t>(c.from * 1e6),
                                                  kT0 + static_cast<std::int64_t>(c.to * 1e6));
        EXPECT_EQ(avail::Text(h), c.text);
    }
}

TEST(Availability, TimesBeforeNineteenSeventyAndAcrossMidnight) {
    EXPECT_EQ(FormatIsoMicros(-1), "1969-12-31T23:59:59.999999");
    EXPECT_EQ(FormatIsoMicros(kT0 + 50400000000 - 5000), "2004-05-02T23:59:59.995000");
}

}  // namespace
