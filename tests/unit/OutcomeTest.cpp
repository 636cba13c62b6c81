// What a run records of itself (slice.outcome), the traces' record lines, and the path helpers.
#include "base/Outcome.h"
#include "base/Paths.h"
#include "tests/support/Fixtures.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

TEST(Outcome, TheRecordReadsBackAsItWasWritten) {
    outcome::Record r;
    r.traces = 2;
    r.errors = 1;
    r.warnings = 3;
    r.unusable = {"arch/a b.sac"};
    r.unwritten = {"out/04123/x.sac"};
    // One window cut nearly whole (599.99 of 600 s), one with nothing cut, and one whose component
    // is '-'.
    r.windows = {{"2004.123.10.20.30", 'Z', 600, 599.99, 2, 10},
                 {"2004.123.10.20.30", 'N', 600, 0, 0, 0},
                 {"2004.123.11.00.00", '-', 60, 0, 0, 0}};
    r.gaps = {{"2004.123.10.20.30", 'Z', "2004-05-02T10:25:00.000000", 10, "zero"}};
    r.dropped = {{"2004.123.10.20.30", 'N', 3.4}};
    r.overlaps = {{"2004.123.10.20.30", 'Z', "2004-05-02T10:26:00.000000", 1}};
    r.failed = {{"2004.123.10.20.30", 'E'}};
    const std::string text = outcome::Text(r);
    outcome::Record back;
    ASSERT_TRUE(outcome::Parse(text, back)) << text;
    // Texts are compared, not fields, so a list that Text left out would be missing on both sides
    // and go unnoticed. The sizes of overlaps and failed are therefore checked on their own.
    EXPECT_EQ(outcome::Text(back), text);
    EXPECT_EQ(back.overlaps.size(), 1U);
    EXPECT_EQ(back.failed.size(), 1U);
    // A count must be a number, and a window's component a single character: x and ZZ each make
    // the whole parse fail.
    EXPECT_FALSE(outcome::Parse("traces 1\nerrors x\nwarnings 0\n", back));
    EXPECT_FALSE(outcome::Parse("traces 1\nwindow 2004 ZZ 1 1 1\nerrors 0\nwarnings 0\n", back));
}

// Events without a trace by their cause: no file, no sample, dropped, began in a gap, not
// written; an event that cut anything is none of them.
TEST(Outcome, EventsWithoutATraceByTheirCause) {
    outcome::Record r;
    // One window for each event. All but f cut 0 s; a has '-' for its component, which counts as
    // no file, and b has no further entry, which leaves no sample as its cause.
    r.windows = {{"a", '-', 60, 0, 0, 0}, {"b", 'Z', 60, 0, 0, 0}, {"c", 'Z', 60, 0, 0, 0},
                 {"d", 'Z', 60, 0, 0, 0}, {"e", 'Z', 60, 0, 0, 0}, {"f", 'Z', 60, 59, 1, 0}};
    r.dropped = {{"c", 'Z', 2.0}};
    // Both d and f have a gap, but f cut 59 s, so only d counts as begun in a gap.
    r.gaps = {{"d", 'Z', "x", 3, "stop"}, {"f", 'Z', "y", 1, "stop"}};
    r.failed = {{"e", 'Z'}};
    const outcome::Empty e = outcome::EmptyEvents(r);
    EXPECT_EQ(e.events, 6);
    // The five causes add up to this: 1 + 1 + 1 + 1 + 1, with f left out.
    EXPECT_EQ(e.noTrace, 5);
    EXPECT_EQ(e.noFile, 1);
    EXPECT_EQ(e.noSample, 1);
    EXPECT_EQ(e.dropped, 1);
    EXPECT_EQ(e.inGap, 1);
    EXPECT_EQ(e.failed, 1);
    EXPECT_EQ(outcome::EmptyText(e),
              "5 of 6 events gave no trace: 1 found no archive file in their search range, 1 found files but no "
              "sample in their window, 1 kept no trace under the minimum coverage, 1 began in a gap, 1 could not be "
              "written");
}

// A trace's record lines in the order written; a last line a killed run cut short is none.
TEST(Outcome, TraceLinesAndALineCutShort) {
    const std::string lines =
        outcome::TraceText({"ev", 'Z', 60, 59.99, 2, 1.5}, {{"ev", 'Z', "2004-05-02T10:00:00.000000", 1.5, "zero"}},
                           {{"ev", 'Z', "2004-05-02T10:00:30.000000", 0.5}});
    // The window comes first, then gaps, then overlaps. Window values have three decimals, gap and
    // overlap lengths six, so 1.5 is written both as 1.500 and as 1.500000.
    EXPECT_EQ(lines,
              "window ev Z 60.000 59.990 2 1.500\ngap ev Z 2004-05-02T10:00:00.000000 1.500000 zero\n"
              "overlap ev Z 2004-05-02T10:00:30.000000 0.500000\n");
    outcome::Record r;
    // The cut line ends in 5, a valid number by itself, so it has to be refused for its missing
    // fields; otherwise windows would hold 2.
    outcome::ParseTraceLines(lines + "window ev N 60.000 5", r);
    EXPECT_EQ(r.windows.size(), 1U);
    EXPECT_EQ(r.gaps.size(), 1U);
    EXPECT_EQ(r.overlaps.size(), 1U);
}

TEST(Paths, FoldersAndAbsolutePaths) {
    fx::TempDir d;
    EXPECT_TRUE(MakeDirs(d / "a/b/c"));
    EXPECT_TRUE(IsDirectory(d / "a/b/c"));
    EXPECT_FALSE(IsDirectory(d / "a/b/c/none"));
    EXPECT_EQ(DirName("a/b/c.sac"), "a/b");
    // Without a slash the folder is the current one, and a file directly under the root keeps "/"
    // rather than an empty name.
    EXPECT_EQ(DirName("c.sac"), ".");
    EXPECT_EQ(DirName("/c.sac"), "/");
    EXPECT_EQ(Absolute("/x/y", "/base"), "/x/y");
    EXPECT_EQ(Absolute("x/y", "/base"), "/base/x/y");
    std::string home;
    ASSERT_TRUE(ExpandTilde("~/q", home));
    const char* h = std::getenv("HOME");
    // Without a usable HOME there is no value here to compare with, so only the success of the
    // expansion is required.
    if (h != nullptr && *h != '\0') {
        EXPECT_EQ(home, std::string(h) + "/q");
    }
    std::string same;
    ASSERT_TRUE(ExpandTilde("plain/path", same));
    EXPECT_EQ(same, "plain/path");
}
