// The component rules: the cutter's characters, SEED's codes, a trace's orientation by the rule
// that named it, and the NAME.C.sac name rule.
#include "base/Component.h"

#include <gtest/gtest.h>

#include <string>

// Checks how a trace's orientation is found from its header's component name or its file name,
// which slot an orientation takes, and how the letter before ".sac" is read, replaced and removed.
TEST(Component, EachNameIsReadByTheRuleThatMadeIt) {
    struct Case {
        const char* kcmpnm;
        const char* file;
        char orientation;
    };
    const Case cases[] = {
        {"Vertical", "x.sac", 'Z'},        {"BH1", "x.sac", '1'}, {"HHE", "", 'E'},
        {"", "a/2004.123.ABC.1.sac", 'Z'},  // the cutter's 1 is vertical
        {"", "a/2004.123.ABC.n.sac", 'N'}, {"", "ev.R.sac", 'R'}, {"", "noname", 0},
    };
    // The file name decides only where kcmpnm is empty: "BH1" stays '1', but a file ending in
    // ".1.sac" gives 'Z'.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.kcmpnm) + " " + c.file);
        EXPECT_EQ(component::OfTrace(c.kcmpnm, c.file), c.orientation);
    }
    EXPECT_EQ(component::Slot('Z'), 1);
    EXPECT_EQ(component::Slot('1'), 2);
    EXPECT_EQ(component::Slot('E'), 3);
    EXPECT_EQ(component::Slot('R'), 0);
}

TEST(Component, TheNameRule) {
    EXPECT_EQ(component::OfName("out/04123/2004.123.10.20.30.QRV1.Z.sac"), 'Z');
    // A lone letter with no name before it is no component.
    EXPECT_EQ(component::OfName("Z.sac"), 0);
    EXPECT_EQ(component::OfName("dir.x/abc.sac"), 0);
    EXPECT_EQ(component::WithComponent("a/ev.QRV1.N.sac", 'R'), "a/ev.QRV1.R.sac");
    EXPECT_EQ(component::WithComponent("a/trace", 'T'), "a/trace.T.sac");
    EXPECT_EQ(component::WithoutComponent("a/ev.QRV1.N.sac"), "a/ev.QRV1");
    // With no component to remove the name comes back whole, ".sac" included.
    EXPECT_EQ(component::WithoutComponent("a/trace.sac"), "a/trace.sac");
}
