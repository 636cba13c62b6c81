// The record section's layout: each phase tick stays in its own trace's lane, and the title
// carries the origin to the millisecond.
#include "pictures/Pictures.h"

#include <gtest/gtest.h>

TEST(Section, TicksStayInTheirOwnTracesLane) {
    for (const double spacing : {0.1, 5.0, 11.1, 400.0}) {
        SCOPED_TRACE(spacing);
        const double d = 40.0;
        for (const auto& [from, to] : pictures::SectionTicks(d, spacing)) {
            // Nearer its own trace than half the way to a neighbour, and clear of the trace's line.
            EXPECT_LT(std::max(std::abs(from - d), std::abs(to - d)), spacing / 2);
            EXPECT_GT(std::min(std::abs(from - d), std::abs(to - d)), 0.0);
            EXPECT_EQ(from < d, to < d);
        }
    }
}

TEST(Section, TheTitleKeepsTheOriginsMilliseconds) {
    EXPECT_EQ(pictures::SectionTitle("2004.123.10.20.30", "2004123102030500"), "Event 2004-05-02 10:20:30.500 UTC");
    EXPECT_EQ(pictures::SectionTitle("2004.123.10.20.30", "Quake"), "Event 2004-05-02 10:20:30 UTC");
}
