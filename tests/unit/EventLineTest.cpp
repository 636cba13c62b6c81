// The event list's line as the cutter reads it: values no event can have are refused where
// they are read, so that nothing downstream (the header's BAZ, a rotation) takes them.
#include "base/EventLine.h"
#include "base/mystd.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// An event line with these latitude, longitude, back azimuth and distance in degrees.
std::string Line(const char* lat, const char* lon, const char* baz, const char* gcarc) {
    return Format(
        "2004 123 10 25 37.463 30 6.10 0 2004 123 10 20 30.500 %s %s 24.00 276.200 %s 3336.152 %s "
        "\"Near east coast of Honshu\" P 366.963",
        lat, lon, baz, gcarc);
}

TEST(EventLine, AnglesOutsideTheirRangeAreRefused) {
    struct Case {
        std::string line;
        bool taken;
    };
    const Case cases[] = {
        {Line("38.32", "142.37", "73.170", "30.0320"), true},
        {Line("38.32", "142.37", "-12345", "-12345"), true},  // unknown
        {Line("38.32", "142.37", "999", "30.0320"), false},
        {Line("38.32", "142.37", "1e30", "30.0320"), false},
        {Line("91.5", "142.37", "73.170", "30.0320"), false},
        {Line("38.32", "142.37", "73.170", "200"), false},
        {Line("38.32", "-400", "73.170", "30.0320"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EventRecord rec;
        int minutes = 0;
        const int count = ReadEventLine(c.line.c_str(), rec, minutes);
        if (c.taken) {
            EXPECT_EQ(count, 25);
        } else {
            EXPECT_EQ(count, -2);
        }
    }
}

}  // namespace
