// CEvent::GetNextEvent: the event-line conversion, the times, the window and the search.
#include "driver/Event.h"
#include "tests/support/Fixtures.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// A source that records each search and reports one file.
class Recorder : public CData {
public:
    // Keeps the times it was asked for, so a test can hold them against the event's window
    // afterwards; returning 1 makes the event count as one with files.
    int GetAllDirFileNamesIn(CUserTime& f, CUserTime& t) override {
        from = f;
        to = t;
        ++searches;
        return found;
    }
    CUserTime from, to;
    int searches = 0;
    int found = 1;
};

class EventList : public testing::Test {
protected:
    // Reads `text` as an event list; returns the first GetNextEvent result and the console.
    int Read(const std::string& text, std::string* console = nullptr) {
        fx::WriteText(tmp / "events.lst", text);
        testing::internal::CaptureStdout();
        // Each call builds a fresh event, which also frees the source of the call before. What the
        // constructor prints is captured and dropped, so the console text handed back is
        // GetNextEvent's alone.
        ev = std::make_unique<CEvent>("ABC", (tmp / "none.stn").c_str());
        testing::internal::GetCapturedStdout();
        auto src = std::make_unique<Recorder>();
        // Taken before ownership moves to ev; the pointer holds until the next Read replaces ev,
        // and the search count starts again from 0 with it.
        rec = src.get();
        ev->source = std::move(src);
        CopyText(ev->eventListName, tmp / "events.lst");
        testing::internal::CaptureStdout();
        const int r = ev->GetNextEvent();
        const std::string out = testing::internal::GetCapturedStdout();
        if (console) *console = out;
        return r;
    }
    // Declared before ev and so destroyed after it: the event is gone before its directory is
    // removed.
    fx::TempDir tmp;
    std::unique_ptr<CEvent> ev;
    Recorder* rec = nullptr;
};

// Twenty fields: window start (year, day of year, hour, minute, second), length in minutes, two
// extra values, origin time in the same five parts, then latitude, longitude, depth, azimuth, back
// azimuth, distance in km and in degrees. The region and the phases are added by each test.
const std::string kHead = "2004 5 7 3 10.2 30 6.1 2.0 2004 5 7 1 30.456 38.32 142.37 24 47.1 231.9 5271 47.4 ";

TEST_F(EventList, FieldCountsDecide) {
    struct Case {
        std::string tail;
        int result;
        int phases;
        const char* region;
    };
    const Case cases[] = {
        {"\"\"", 0, 0, ""},                              // empty region: 21 fields
        {"\"Honshu", 0, 0, ""},                          // no closing quote: 22 fields
        {"\" Near  Honshu \"", 1, 0, " Near  Honshu "},  // 23 fields, blanks kept
        {"'Honshu\" P", 1, 0, "Honshu"},                 // 24 fields: name without time
        {"\"Honshu\" P 12.5", 1, 1, "Honshu"},           // 25 fields
        {"\"Honshu\"P 1 S 2 a 3 b 4 c 5 d 6 e 7 f 8 g 9 h 10 i 11 j 12", 1, 10, "Honshu"},
        {"\"Honshu\" ABCDEFGHIJKLMNOP 3", 1, 1, "Honshu"},  // a long name is cut
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tail);
        EXPECT_EQ(Read(kHead + c.tail + "\n"), c.result);
        // A refused line leaves no event to look at.
        if (c.result == 0) continue;
        EXPECT_EQ(ev->nPhases, c.phases);
        EXPECT_STREQ(ev->region, c.region);
    }
    // ev is still the one from the last case: of its 16 letters 11 are kept.
    EXPECT_STREQ(ev->phases[0].name, "ABCDEFGHIJK");
}

TEST_F(EventList, TimesWindowAndAnnouncement) {
    std::string out;
    ASSERT_EQ(Read("# heading\n\n" + kHead + "\"Honshu\" P 1.5", &out), 1);  // no final line feed
    // The announcement shows the origin's 07:01, not the window's start at 07:03.
    EXPECT_EQ(out, "Event: 2004 005 07:01 -- \n");
    EXPECT_EQ(ev->originTime.tmCal.tm_mon, 1);
    EXPECT_EQ(ev->originTime.tmCal.tm_mday, 5);
    EXPECT_EQ(ev->originTime.tmCal.tm_sec, 30);
    // Fractions are cut to whole milliseconds, not rounded: 10.2 less 10 lies just under 0.2 in
    // binary and becomes 0.199, and 30.456 likewise ends as 0.455.
    EXPECT_NEAR(ev->originTime.dFrac, 0.455, 1e-12);
    EXPECT_NEAR(ev->windowBeg.dFrac, 0.199, 1e-12);
    EXPECT_DOUBLE_EQ(ev->windowEnd - ev->windowBeg, 1800.0);
    // The search starts three hours before the window, which takes in files that began earlier and
    // may reach into it; its end is the window's own.
    EXPECT_DOUBLE_EQ(ev->windowBeg - rec->from, 10800.0);
    EXPECT_TRUE(rec->to == ev->windowEnd);
    EXPECT_FLOAT_EQ(ev->extra1, 6.1F);
    EXPECT_FLOAT_EQ(ev->gcarc, 47.4F);
    // The list has one event, so the second call meets its end, returns 0 and leaves no open list
    // behind.
    EXPECT_EQ(ev->GetNextEvent(), 0);
    EXPECT_EQ(ev->eventList, nullptr);
}

TEST_F(EventList, EventsWithoutFilesArePassedOver) {
    std::string out;
    fx::WriteText(tmp / "x", "");
    EXPECT_EQ(Read("", &out), 0);
    EXPECT_EQ(out, "");
    EXPECT_EQ(Read("only a heading\n\n\n", &out), 0);
    EXPECT_EQ(out, "");
    // rec belongs to the second Read: a heading without an event never reaches the search.
    EXPECT_EQ(rec->searches, 0);
}

TEST_F(EventList, DayOneAndDay366) {
    // 2004 is a leap year, so day 366 is 31 December; months count from 1 here.
    ASSERT_EQ(Read("2004 366 23 59 59.95 30 0 0 2004 366 23 59 59.95 0 0 0 0 0 0 0 \"r\"\n"), 1);
    EXPECT_EQ(ev->originTime.tmCal.tm_mon, 12);
    EXPECT_EQ(ev->originTime.tmCal.tm_mday, 31);
    EXPECT_EQ(ev->originTime.tmCal.tm_sec, 59);
    EXPECT_NEAR(ev->originTime.dFrac, 0.95, 1e-12);
    ASSERT_EQ(Read("2003 1 0 0 0.0 30 0 0 2003 1 0 0 0.0 0 0 0 0 0 0 0 \"r\"\n"), 1);
    EXPECT_EQ(ev->originTime.tmCal.tm_mon, 1);
    EXPECT_EQ(ev->originTime.tmCal.tm_mday, 1);
    EXPECT_EQ(ev->originTime.dFrac, 0.0);
}

TEST_F(EventList, AbsurdAndOverlongLinesArePassedOverWithAWarning) {
    const std::string good = kHead + "\"ok\"\n";
    const std::string lines[] = {
        "2004 5 7 3 nan 30 0 0 2004 5 7 1 0 0 0 0 0 0 0 0 \"r\"\n",
        "2004 5 7 3 1e30 30 0 0 2004 5 7 1 0 0 0 0 0 0 0 0 \"r\"\n",
        "2004 5 7 3 0 2000000000 0 0 2004 5 7 1 0 0 0 0 0 0 0 0 \"r\"\n",
        "2004 5 7 3 0 30 0 0 2004 5 7 1 0 inf 0 0 0 0 0 0 \"r\"\n",
        "99999999999 5 7 3 0 30 0 0 2004 5 7 1 0 0 0 0 0 0 0 0 \"r\"\n",
        kHead + "\"" + std::string(2000, 'x') + "\"\n",
    };
    // The sound line after each bad one is the proof: region "ok" shows that reading went on, and
    // a single search shows that the bad line started none.
    for (const std::string& bad : lines) {
        std::string out;
        EXPECT_EQ(Read(bad + good, &out), 1) << bad.substr(0, 60);
        EXPECT_STREQ(ev->region, "ok");
        EXPECT_EQ(rec->searches, 1);
    }
    std::string out;
    // Long enough to overflow the region but not the line, so the event is kept with its region
    // cut to 127 characters.
    Read(kHead + "\"" + std::string(200, 'y') + "\"\n", &out);
    EXPECT_EQ(std::string(ev->region), std::string(127, 'y'));
    Read(lines[5] + good, &out);
    EXPECT_NE(out.find("longer than 1023 characters"), std::string::npos);
}

// The writer's lines read back field for field: milliseconds that round into the next minute
// and year, a region with a quote and one too long, and more phases than a line keeps.
TEST_F(EventList, WrittenLinesReadBack) {
    EventLine e;
    e.origin.SetTime(2004, 0, 366, 23, 59, 59, 999);
    e.origin = e.origin + 0.0006;  // 59.9996 s rounds to 2005-001 00:00:00.000
    // 60.25 s before 23:59:59.9996 is 23:58:59.7496, written as 59.750.
    e.windowBegin = e.origin + (-60.25);
    e.minutes = 30;
    e.magnitude = 6.125;
    e.lat = -38.12346;
    e.lon = 142.5;
    e.depth = 24.5;
    e.az = 47.1234;
    e.baz = 231.9;
    e.km = 5271.25;
    e.deg = 47.4321;
    e.region = "Near \"East\" Coast";
    e.region.append(200, 'x');
    // Twelve phases where ten are kept; the extra 0.0004 s vanishes in the written milliseconds,
    // so P9 reads back as 109.0.
    for (int i = 0; i < 12; ++i)
        e.phases.emplace_back(Format("P%d", i), 100.0 + i + 0.0004);
    const std::string line = FormatEventLine(e);
    // 6.125 is exact in binary, and the tie goes to the even digit, 6.12.
    EXPECT_EQ(line.substr(0, 73), "2004 366 23 58 59.750 30 6.12 0 2005 1 0 0 0.000 -38.1235 142.5000 24.50 ");
    ASSERT_EQ(Read(line + "\n"), 1) << line;
    EXPECT_EQ(ev->originTime.tmCal.tm_year, 2005);
    EXPECT_EQ(ev->originTime.tmCal.tm_yday, 1);
    EXPECT_EQ(ev->originTime.tmCal.tm_hour, 0);
    EXPECT_EQ(ev->originTime.tmCal.tm_sec, 0);
    EXPECT_NEAR(ev->windowBeg - ev->originTime, -60.25, 1e-6);
    EXPECT_FLOAT_EQ(ev->extra1, 6.12F);
    EXPECT_FLOAT_EQ(ev->evla, -38.1235F);
    EXPECT_FLOAT_EQ(ev->dist, 5271.25F);
    EXPECT_FLOAT_EQ(ev->gcarc, 47.4321F);
    // Double quotes inside the region come back as apostrophes, since a double quote would end the
    // field early.
    std::string region = "Near 'East' Coast";
    region.append(127 - region.size(), 'x');
    EXPECT_EQ(std::string(ev->region), region);
    ASSERT_EQ(ev->nPhases, 10);
    EXPECT_STREQ(ev->phases[9].name, "P9");
    EXPECT_FLOAT_EQ(ev->phases[9].time, 109.0F);
}

}  // namespace
