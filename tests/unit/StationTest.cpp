// CStation: the station list rules.
#include "base/Station.h"
#include "base/mystd.h"
#include "tests/support/Fixtures.h"

#include <gtest/gtest.h>

namespace {

// Each name is looked up by constructing a CStation on the same list. Stdout is captured because
// the not-found warning is printed there, and the fields are then compared with what a match or a
// miss must leave.
TEST(Station, ListRules) {
    fx::TempDir tmp;
    const std::string list = tmp / "list.stn";
    fx::WriteText(list,
                  "net sta lat lon elev remark\n"
                  "XX STA0 1 2 3 first\n"
                  "AB STA1 35.5 -104.25 1843 A deep vault\n"
                  "CD STA1 0 0 0 second\n"
                  "EF SHORT 1 2 3\n"
                  "GH sta2 1 2 3 lower\n"
                  "IJ STA2 4 5 6 upper\n");
    struct Case {
        const char* name;
        bool found;
        const char* net;
        float lat;
        const char* remark;
    };
    // STA1 has two usable rows and the first, AB, wins. STA2 skips the "sta2" row because case
    // counts, which is also why "sta1" finds nothing. The remark of STA1 is the whole line: its
    // sixth column is "A", and the first "A" of the line is the one in "AB".
    const Case cases[] = {
        {"STA1", true, "AB", 35.5F, "AB STA1 35.5 -104.25 1843 A deep vault"},  // remark from the first "A"
        {"STA2", true, "IJ", 4.0F, "upper"},
        {"sta1", false, "", -12345.0F, ""},
        {"SHORT", false, "", -12345.0F, ""},  // five columns never match
        {"   ", false, "", -12345.0F, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStdout();
        CStation s(c.name, list.c_str());
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out.find("was not found") == std::string::npos, c.found) << out;
        EXPECT_STREQ(s.szNet, c.net);
        EXPECT_FLOAT_EQ(s.fLat, c.lat);
        EXPECT_STREQ(s.szRemark, c.remark);
        // The list has no depth column, so a match gives 0, while a miss keeps the same -12345 as
        // the latitude.
        EXPECT_FLOAT_EQ(s.fDepth, c.found ? 0.0F : -12345.0F);
        EXPECT_STREQ(s.szName, c.found ? c.name : "Unknown");
    }
}

// A list that can't be opened gives two messages, the error and then the not-found warning. An
// empty name gives the warning alone, although its list is missing just the same.
TEST(Station, MissingListAndEmptyName) {
    fx::TempDir tmp;
    const std::string missing = tmp / "none.stn";
    testing::internal::CaptureStdout();
    CStation s("STA1", missing.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\tError: The Station \"" + missing +
                  "\" can not be opened!\n\tWarning: your station (STA1) was not found in file (" + missing + ")!\n");
    EXPECT_STREQ(s.szName, "Unknown");

    testing::internal::CaptureStdout();
    CStation e("", missing.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\tWarning: your station () was not found in file (" + missing + ")!\n");
}

TEST(Station, OverlongLinesAndCodesArePassedOver) {
    fx::TempDir tmp;
    const std::string list = tmp / "l.stn";
    // Three rows for one station: a line over 3000 characters long, a network code of 25
    // characters, and a usable row that ends the file without a newline. The first two must be
    // skipped whole, with no leftover of the long line taken for a row.
    fx::WriteText(list, "XX STA1 1 2 3 " + std::string(3000, 'r') + "\n" + std::string(25, 'N') +
                            " STA1 1 2 3 long-net\nYY STA1 7 8 9 " + std::string(150, 'q'));
    testing::internal::CaptureStdout();
    CStation s("STA1", list.c_str());
    testing::internal::GetCapturedStdout();
    EXPECT_STREQ(s.szNet, "YY");
    // The 150 characters of the remark are cut to 99.
    EXPECT_EQ(std::string(s.szRemark), std::string(99, 'q'));
}

}  // namespace
