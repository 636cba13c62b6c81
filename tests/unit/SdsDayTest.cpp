// SDS day files read on their own, from bytes the test writes: records of 100 samples at 100 Hz
// (one second each) whose start times the test chooses.
#include "sources/SdsDay.h"
#include "tests/support/Fixtures.h"
#include "tools/common/MSeedWriter.h"

#include <gtest/gtest.h>
#include <libmseed.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr std::int64_t kT0 = 1083492000000000;  // 2004-05-02T10:00:00 in microseconds

// One 512-byte record of 100 32-bit samples starting `micros` after kT0, of channel `chan`.
void Record(std::FILE* f, std::int64_t micros, double rate = 100.0, const char* chan = "BHZ") {
    std::vector<std::int32_t> samples(100, 7);
    samplefiles::PackRecords({"XQ", "ABC", "", chan}, static_cast<hptime_t>(kT0 + micros), rate, samples,
                             samplefiles::PutMSeedRecord, f, 512, DE_INT32);
}

std::string Write(const fx::TempDir& tmp, const std::vector<std::int64_t>& starts,
                  const char* name = "XQ.ABC..BHZ.D.2004.123") {
    const std::string path = tmp / name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    for (const std::int64_t s : starts)
        Record(f, s);
    std::fclose(f);
    return path;
}

TEST(SdsDay, TheRunRule) {
    // A run of 100 samples from 0 at 100 Hz leads to 1 s; half an interval is 5 ms.
    struct Case {
        std::int64_t next;
        double rate;
        bool follows;
    };
    for (const Case& c : std::vector<Case>{{1000000, 100.0, true},
                                           {1004999, 100.0, true},
                                           {995001, 100.0, true},
                                           {1005001, 100.0, false},
                                           {990000, 100.0, false},
                                           {1000000, 100.005, true},
                                           {1000000, 50.0, false}}) {
        SCOPED_TRACE(c.next);
        EXPECT_EQ(sds::Follows(0, 100.0, 100, c.next, c.rate), c.follows);
    }
}

TEST(SdsDay, APlainFileIsSearchedByItsStartTimes) {
    fx::TempDir tmp;
    sds::DayFile day;
    day.path = Write(tmp, {0, 1000000, 2000000, 3000000, 4000000});
    day.size = 5 * 512;
    sds::ReadLayout(day);
    ASSERT_EQ(day.reclen, 512);
    EXPECT_EQ(day.records, 5);
    EXPECT_EQ(day.firstStart, kT0);
    EXPECT_EQ(day.lastStart, kT0 + 4000000);
    EXPECT_STREQ(day.chan, "BHZ");
    std::vector<sds::Record> records;
    sds::Bytes bytes;
    // From the record holding 1.5 s to the last beginning by 3 s.
    ASSERT_TRUE(sds::Search(day, kT0 + 1500000, kT0 + 3000000, records, bytes));
    ASSERT_EQ(records.size(), 3U);
    EXPECT_EQ(records[0].start, kT0 + 1000000);
    EXPECT_EQ(records[2].start, kT0 + 3000000);
    EXPECT_EQ(records[1].offset, 2 * 512);
    EXPECT_EQ(bytes.size(), 3U * 512);
}

// Records out of time order, one of another channel and a gap: its first and last records look
// plain, the search finds it is not, and the file is indexed whole: its records in time order,
// the other channel's named, the gap between two segments.
TEST(SdsDay, AFileThatIsNotPlainIsIndexedWhole) {
    fx::TempDir tmp;
    const std::string path = tmp / "XQ.ABC..BHZ.D.2004.123";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    Record(f, 1000000);
    Record(f, 0);
    Record(f, 500000, 100.0, "BHN");
    Record(f, 5000000);
    std::fclose(f);
    sds::DayFile day;
    day.path = path;
    day.size = 4 * 512;
    sds::ReadLayout(day);
    ASSERT_EQ(day.reclen, 512);
    std::vector<sds::Record> records;
    sds::Bytes bytes;
    EXPECT_FALSE(sds::Search(day, kT0, kT0 + 5000000, records, bytes));
    sds::DayIndex index;
    index.path = path;
    ASSERT_TRUE(sds::BuildIndex(index));
    ASSERT_EQ(index.records.size(), 3U);
    EXPECT_EQ(index.records[0].start, kT0);
    EXPECT_EQ(index.records[1].start, kT0 + 1000000);
    ASSERT_EQ(index.segments.size(), 2U);
    EXPECT_EQ(index.segments[0].count, 200);
    EXPECT_EQ(index.segments[1].start, kT0 + 5000000);
    ASSERT_EQ(index.faults.size(), 1U);
    EXPECT_NE(index.faults[0].find("holds a record of XQ.ABC..BHN at byte 1024"), std::string::npos) << index.faults[0];
}

// Two runs whose records interleave in time order are still two runs: 0 to 3 s, and 1.5 s to
// 4.5 s; a name that gives no source takes its first record's.
TEST(SdsDay, RunsOfInterleavedRecords) {
    fx::TempDir tmp;
    const std::string path = Write(tmp, {0, 1500000, 1000000, 2500000, 2000000, 3500000}, "502A.BHZ");
    std::vector<sds::Run> runs;
    std::vector<std::string> faults;
    ASSERT_TRUE(sds::ReadRuns(path, false, runs, faults));
    EXPECT_TRUE(faults.empty());
    ASSERT_EQ(runs.size(), 2U);
    EXPECT_EQ(runs[0].start, kT0);
    EXPECT_EQ(runs[0].count, 300);
    EXPECT_EQ(runs[1].start, kT0 + 1500000);
    EXPECT_EQ(runs[1].count, 300);
    EXPECT_FALSE(sds::ReadRuns(path, true, runs, faults));  // not an SDS name
}

}  // namespace
