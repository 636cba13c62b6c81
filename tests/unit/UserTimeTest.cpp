// CUserTime: normalisation, shifts, differences, comparisons and the clock self-test.
#include "base/UserTime.h"

#include <gtest/gtest.h>

namespace {

// Pins down how CUserTime turns loose calendar fields and fractional seconds into one consistent
// value. Most cases build a value with At, which passes whole milliseconds to SetTime, and then
// read back tmCal, tEpoch or dFrac. Ms reads the millisecond through MilliOf and drops the carry.
// Where a test writes fields directly, it calls SetTime() without arguments to normalise them
// before checking.
CUserTime At(int y, int mon, int d, int h, int mi, int s, int ms) {
    CUserTime t;
    t.SetTime(y, mon, d, h, mi, s, ms);
    return t;
}

int Ms(const CUserTime& t) {
    int carry = 0;
    return CUserTime::MilliOf(t.dFrac, carry);
}

TEST(UserTime, NormalisesCalendarFields) {
    struct Case {
        int y, mon, d, h, mi, s;
        int wantY, wantMon, wantD, wantYday, wantH, wantMi, wantS;
    };
    // Month 0 means that the day counts from 1 January: day 60 of 2004 is 31 + 29, so 29 February,
    // and day 366 of 2003, a year of 365 days, is 1 January 2004. The results hold the full year,
    // and months and year days that start at 1, unlike the C library's struct tm.
    const Case cases[] = {
        {2002, 0, 10, 10, 10, 10, 2002, 1, 10, 10, 10, 10, 10},
        {2002, 1, 10, 10, 10, 10, 2002, 1, 10, 10, 10, 10, 10},  // month 1 = month 0
        {2004, 0, 60, 0, 0, 0, 2004, 2, 29, 60, 0, 0, 0},
        {2003, 0, 366, 0, 0, 0, 2004, 1, 1, 1, 0, 0, 0},
        {2004, 0, 366, 0, 0, 0, 2004, 12, 31, 366, 0, 0, 0},
        {2004, 0, 1, 0, 0, 0, 2004, 1, 1, 1, 0, 0, 0},
        {2003, 5, 1, 12, 59, 60, 2003, 5, 1, 121, 13, 0, 0},  // second 60
        {2003, 13, 1, 0, 0, 0, 2004, 1, 1, 1, 0, 0, 0},
        {2040, 0, 45, 0, 0, 0, 2040, 2, 14, 45, 0, 0, 0},  // past 2038
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.y << " " << c.mon << " " << c.d);
        const CUserTime t = At(c.y, c.mon, c.d, c.h, c.mi, c.s, 0);
        EXPECT_EQ(t.tmCal.tm_year, c.wantY);
        EXPECT_EQ(t.tmCal.tm_mon, c.wantMon);
        EXPECT_EQ(t.tmCal.tm_mday, c.wantD);
        EXPECT_EQ(t.tmCal.tm_yday, c.wantYday);
        EXPECT_EQ(t.tmCal.tm_hour, c.wantH);
        EXPECT_EQ(t.tmCal.tm_min, c.wantMi);
        EXPECT_EQ(t.tmCal.tm_sec, c.wantS);
    }
    // Weekdays count from Sunday = 1, so Thursday is 5 where struct tm has 4.
    EXPECT_EQ(At(2002, 0, 10, 10, 10, 10, 0).tmCal.tm_wday, 5);  // a Thursday
}

TEST(UserTime, MillisecondsAreKeptExactly) {
    CUserTime t;
    t.SetTime(2004, 5, 3, 1, 2, 12.3456);
    EXPECT_EQ(t.tmCal.tm_sec, 12);
    // Digits past the millisecond are cut, not rounded: .3456 gives 345.
    EXPECT_EQ(Ms(t), 345);
    t.SetTime(2004, 5, 3, 1, 2, 0.009);
    EXPECT_EQ(Ms(t), 9);
    CUserTime u = At(2004, 1, 1, 0, 0, 0, 11);
    // Normalising again must not wear the fraction down a little each time.
    for (int i = 0; i < 5; ++i)
        u.SetTime();
    EXPECT_EQ(Ms(u), 11);
    for (int n = 0; n < 1000; ++n) {
        // Many of these products are not exact in binary, so a plain cut could land on n - 1.
        u.dFrac = n * 0.001;
        u.SetTime();
        ASSERT_EQ(Ms(u), n);
    }
    // Rounding noise below a millisecond counts up, and a full second is carried.
    t.SetTime(2004, 1, 1, 0, 0, 12.289999999999999);
    EXPECT_EQ(Ms(t), 290);
    t.SetTime(2004, 1, 1, 0, 59, 59.9999999999999);
    EXPECT_EQ(t.tmCal.tm_hour, 1);
    EXPECT_EQ(t.tmCal.tm_min, 0);
    EXPECT_EQ(t.tmCal.tm_sec, 0);
    EXPECT_EQ(Ms(t), 0);
    // Single-precision seconds of the event list.
    for (auto [sec, ms] : {std::pair{10.2F, 199}, {30.456F, 455}, {12.5F, 500}, {59.95F, 950}}) {
        const float whole = static_cast<float>(static_cast<int>(sec));
        CUserTime e;
        e.tmCal.tm_year = 2004;
        e.tmCal.tm_mday = 5;
        e.tmCal.tm_sec = static_cast<int>(whole);
        // 10.2F is really about 10.1999998, which must read as 199. The noise allowance therefore
        // has to cover the 1e-13 s above but stay below about 2e-7 s.
        e.dFrac = static_cast<double>(sec - whole);
        e.SetTime();
        EXPECT_EQ(Ms(e), ms) << sec;
    }
}

TEST(UserTime, ShiftsAndDifferences) {
    const CUserTime a = At(2003, 5, 1, 10, 0, 0, 250);
    // Going back half a second from 10:00:00.250 borrows through second, minute and hour to
    // 09:59:59.750, with the fraction kept positive.
    const CUserTime b = a - 0.5;
    EXPECT_EQ(b.tmCal.tm_hour, 9);
    EXPECT_EQ(b.tmCal.tm_min, 59);
    EXPECT_EQ(b.tmCal.tm_sec, 59);
    EXPECT_DOUBLE_EQ(b.dFrac, 0.75);
    const CUserTime c = At(2003, 5, 1, 10, 0, 0, 750) + 0.5;
    EXPECT_EQ(c.tmCal.tm_sec, 1);
    EXPECT_DOUBLE_EQ(c.dFrac, 0.25);
    EXPECT_DOUBLE_EQ(c - b, 1.5);
    const CUserTime ny = At(2003, 12, 31, 23, 59, 59, 500) + 1.0;
    EXPECT_EQ(ny.tmCal.tm_year, 2004);
    EXPECT_EQ(ny.tmCal.tm_yday, 1);
    EXPECT_DOUBLE_EQ(ny.dFrac, 0.5);
    const CUserTime whole = At(2003, 5, 1, 10, 0, 0, 0);
    for (double s : {0.0, 1.0, -86400.0, 3600.0 * 24 * 400}) {
        const CUserTime m = whole + s;
        // Exact equality is intended: a shift by whole seconds, backwards too, may leave no
        // residue in the fraction.
        EXPECT_EQ(m.dFrac, 0.0);
        EXPECT_EQ(m.tEpoch - whole.tEpoch, static_cast<std::int64_t>(s));
    }
    // Absurd shifts never overflow.
    const CUserTime far = whole + 1e300;
    EXPECT_GT(far.tEpoch, whole.tEpoch);
}

TEST(UserTime, ComparesWholeSecondsOrFractions) {
    const CUserTime a = At(2003, 5, 1, 10, 0, 5, 200);
    const CUserTime b = At(2003, 5, 1, 10, 0, 5, 700);
    EXPECT_TRUE(a < b);
    EXPECT_FALSE(a > b);
    // >= and <= go by the whole second, so both hold in both directions here, while < and == see
    // the fractions .200 and .700. Code using these operators can't replace a >= b with !(a < b).
    EXPECT_TRUE(a >= b);
    EXPECT_TRUE(a <= b);
    EXPECT_TRUE(b >= a);
    EXPECT_TRUE(b <= a);
    EXPECT_FALSE(a == b);
    EXPECT_TRUE(a == At(2003, 5, 1, 10, 0, 5, 200));
}

TEST(UserTime, DefaultValueOrdersBeforeData) {
    const CUserTime none;
    EXPECT_TRUE(none < At(1901, 1, 1, 0, 0, 0, 0));
    EXPECT_EQ(none.tmCal.tm_mon, 12);
    EXPECT_EQ(none.tmCal.tm_mday, 31);
    EXPECT_EQ(none.dFrac, 0.0);
}

TEST(UserTime, ClockSelfTestLeavesTheValue) {
    CUserTime t = At(2010, 3, 4, 5, 6, 7, 89);
    const CUserTime before = t;
    EXPECT_EQ(t.CheckSysTime(), 1);
    EXPECT_EQ(t.tmCal.tm_year, before.tmCal.tm_year);
    EXPECT_EQ(t.tmCal.tm_sec, before.tmCal.tm_sec);
    EXPECT_EQ(t.dFrac, before.dFrac);
}

}  // namespace
