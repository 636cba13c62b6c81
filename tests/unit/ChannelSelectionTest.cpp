// The one rule of LOC.BI selections, which SDS archives, the station table and the choice of
// channel epochs share.
#include "base/ChannelSelection.h"

#include <gtest/gtest.h>

#include <string>

// Parses a table of selection texts and compares the outcome with each row: whether the text is
// taken, and if so its location, its two-letter band and instrument, and whether the location is
// left open.
TEST(ChannelSelection, LocationAndBandInstrument) {
    struct Case {
        const char* text;
        bool taken;
        bool anyLocation;
        const char* location;
        const char* bi;
    };
    // No dot leaves the location open, while ".BH" and "--.BH" both ask for the blank one.
    const Case cases[] = {
        {"BH", true, true, "", "BH"},      {"00.BH", true, false, "00", "BH"}, {" 10.HH ", true, false, "10", "HH"},
        {".BH", true, false, "", "BH"},    {"--.BH", true, false, "", "BH"},   {"A.EH", true, false, "A", "EH"},
        {"000.BH", false, false, "", ""},  {"00.BHZ", false, false, "", ""},   {"00.B", false, false, "", ""},
        {"0-.BH", false, false, "", ""},   {"B?", false, false, "", ""},       {"", false, false, "", ""},
        {"00.BH.x", false, false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto s = ChannelSelection::Parse(c.text);
        ASSERT_EQ(s.has_value(), c.taken);
        // A refused text has no value to read, so its last three columns are never compared.
        if (!s) continue;
        EXPECT_EQ(s->anyLocation, c.anyLocation);
        EXPECT_EQ(s->location, c.location);
        EXPECT_EQ(s->bandInstrument, c.bi);
    }
}
