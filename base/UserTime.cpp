// Pure UTC calendar arithmetic for CUserTime; no host zone is ever consulted.
#include "UserTime.h"

#include <cmath>
#include <limits>

namespace {

// Howard Hinnant's civil-date algorithms, valid for the whole 64-bit range used here.
void CivilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
    // Moves day 0 to 0000-03-01. Years then begin in March, so a leap day is the last day of its
    // year. Day 0 of 1970 becomes 719468: era 4, day 135080 of the era, year 369 of it, day 306 of
    // that year, which comes out as 1 January 1970.
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    // Takes the leap days out first, so that dividing by 365 gives a year of the era from 0 to
    // 399.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    if (m <= 2) ++y;
}

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    // C++ division cuts toward zero; a negative quotient with a remainder needs one less: -1 /
    // 86400 gives -1 here, not 0.
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// Clamp for shift amounts: keeps every later addition far from overflow.
constexpr double kMaxShift = 1e15;

}  // namespace

std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // January and February belong to the year that began the March before, as in CivilFromDays.
    y -= m <= 2 ? 1 : 0;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

CUserTime::CUserTime() {
    tmCal = {};
    dFrac = 0.0;
    // Zero fields are normalised too: day 0 is the day before the first, so a new object stands at
    // 31 December of year -1, not at 1970.
    SetTime();
}

int CUserTime::MilliOf(double frac, int& carrySec) {
    carrySec = 0;
    if (!std::isfinite(frac)) return 0;
    const bool neg = frac < 0;
    double ms = std::floor(std::fabs(frac) * 1000.0 + 1e-6);
    // Keeps the cast to int in range.
    if (ms > 1e9) ms = 1e9;
    auto n = static_cast<int>(ms);
    if (!neg && n >= 1000) {
        carrySec = n / 1000;
        n %= 1000;
    }
    return neg ? -n : n;
}

CUserTime& CUserTime::SetTime(int year, int month, int day, int hour, int minute, int second, int msec) {
    // Normalise like mktime: months first, then add days, hours, minutes and seconds
    // as plain counts from the first of the month.
    std::int64_t mon = month == 0 ? 0 : static_cast<std::int64_t>(month) - 1;
    // Floor division also handles months below 1: month 14 is February of the next year, month -1
    // November of the year before. Month 0 was already taken as January.
    std::int64_t y = static_cast<std::int64_t>(year) + FloorDiv(mon, 12);
    mon -= FloorDiv(mon, 12) * 12;
    const std::int64_t days = DaysFromCivil(y, static_cast<unsigned>(mon + 1), 1) + static_cast<std::int64_t>(day) - 1;
    tEpoch = days * 86400 + static_cast<std::int64_t>(hour) * 3600 + static_cast<std::int64_t>(minute) * 60 + second;
    dFrac = msec * 0.001;
    Breakdown();
    return *this;
}

CUserTime& CUserTime::SetTime(int year, int month, int day, int hour, int minute, double seconds) {
    // The bound keeps the whole seconds plus the carry inside an int.
    if (!std::isfinite(seconds) || std::fabs(seconds) > 2e9) seconds = 0.0;
    const double whole = std::trunc(seconds);
    int carry = 0;
    int msec = MilliOf(seconds - whole, carry);
    return SetTime(year, month, day, hour, minute, static_cast<int>(whole) + carry, msec);
}

// Rebuilds tEpoch from tmCal after its fields were set by hand; the fraction is cut to whole
// milliseconds on the way.
CUserTime& CUserTime::SetTime() {
    int carry = 0;
    const int msec = MilliOf(dFrac, carry);
    return SetTime(tmCal.tm_year, tmCal.tm_mon, tmCal.tm_mday, tmCal.tm_hour, tmCal.tm_min, tmCal.tm_sec + carry, msec);
}

// Derives tmCal from tEpoch, so it has to run after each change of tEpoch or the two disagree.
void CUserTime::Breakdown() {
    // Floor division keeps secs within 0 to 86399 before 1970 as well: tEpoch -1 is day -1, second
    // 86399, or 23:59:59 on 31 December 1969.
    const std::int64_t days = FloorDiv(tEpoch, 86400);
    const std::int64_t secs = tEpoch - days * 86400;
    std::int64_t y = 0;
    unsigned m = 0;
    unsigned d = 0;
    CivilFromDays(days, y, m, d);
    tmCal = {};
    tmCal.tm_year = static_cast<int>(y);
    tmCal.tm_mon = static_cast<int>(m);
    tmCal.tm_mday = static_cast<int>(d);
    tmCal.tm_hour = static_cast<int>(secs / 3600);
    tmCal.tm_min = static_cast<int>(secs % 3600 / 60);
    tmCal.tm_sec = static_cast<int>(secs % 60);
    // 1970-01-01 was a Thursday: weekday 5 in the 1-7 count that starts on Sunday.
    tmCal.tm_wday = static_cast<int>(((days % 7) + 7 + 4) % 7) + 1;
    tmCal.tm_yday = static_cast<int>(days - DaysFromCivil(y, 1, 1)) + 1;
    tmCal.tm_isdst = 0;
}

CUserTime CUserTime::operator+(double x) const {
    if (!std::isfinite(x)) x = 0.0;
    if (x > kMaxShift) x = kMaxShift;
    if (x < -kMaxShift) x = -kMaxShift;
    const auto n = static_cast<std::int64_t>(x);
    CUserTime r(*this);
    r.tEpoch = tEpoch + n;
    // With dFrac in [0, 1) the sum lies between -1 and 2, so one borrow or carry is enough: 0.25
    // less 0.5 gives -0.25, stored as 0.75 of the second before.
    double c = dFrac + (x - static_cast<double>(n));
    if (c < 0) {
        r.tEpoch -= 1;
        c += 1;
    } else if (c >= 1) {
        r.tEpoch += 1;
        c -= 1;
    }
    r.dFrac = c;
    r.Breakdown();
    return r;
}

CUserTime CUserTime::operator-(double x) const {
    if (!std::isfinite(x)) x = 0.0;
    return *this + (-x);
}

double CUserTime::operator-(const CUserTime& o) const {
    // Whole seconds are subtracted as integers first; as doubles since 1970 they would cost the
    // fraction some of its digits.
    return static_cast<double>(tEpoch - o.tEpoch) + dFrac - o.dFrac;
}

int CUserTime::operator==(const CUserTime& o) const { return tEpoch == o.tEpoch && dFrac == o.dFrac; }
int CUserTime::operator>=(const CUserTime& o) const { return tEpoch >= o.tEpoch; }
int CUserTime::operator<=(const CUserTime& o) const { return tEpoch <= o.tEpoch; }
int CUserTime::operator>(const CUserTime& o) const {
    return tEpoch > o.tEpoch || (tEpoch == o.tEpoch && dFrac > o.dFrac);
}
int CUserTime::operator<(const CUserTime& o) const {
    return tEpoch < o.tEpoch || (tEpoch == o.tEpoch && dFrac < o.dFrac);
}

CUserTime CUserTime::WholeSecond(int& msec) const {
    int carry = 0;
    msec = MilliOf(dFrac, carry);
    // A negative fraction counts as 0 ms here, and MilliOf gives no carry for it.
    if (msec < 0) msec = 0;
    CUserTime r(*this);
    r.tEpoch = tEpoch + carry;
    r.dFrac = 0.0;
    r.Breakdown();
    return r;
}

int CUserTime::CheckSysTime() {
    const struct tm saved = tmCal;
    const double savedFrac = dFrac;
    dFrac = 0;
    // Month 0 is read as January, hence the tm_mon of 1 and the day of year of 10 expected below.
    SetTime(2002, 0, 10, 10, 10, 10, 0);
    const bool ok = tmCal.tm_year == 2002 && tmCal.tm_mon == 1 && tmCal.tm_mday == 10 && tmCal.tm_yday == 10 &&
                    tmCal.tm_hour == 10 && tmCal.tm_min == 10 && tmCal.tm_sec == 10 && dFrac == 0.0;
    tmCal = saved;
    dFrac = savedFrac;
    return ok ? 1 : 0;
}

CUserTime CUserTime::FromEpoch(std::int64_t seconds, double fraction) {
    CUserTime t;
    t.tEpoch = seconds;
    t.dFrac = fraction;
    t.Breakdown();
    return t;
}

CUserTime FromEpochMicros(std::int64_t micros) {
    // The floor leaves a remainder of 0 to 999999 for times before 1970 too: -1 becomes second -1
    // and fraction 0.999999.
    const std::int64_t s = FloorDiv(micros, 1000000);
    return CUserTime::FromEpoch(s, static_cast<double>(micros - s * 1000000) * 1e-6);
}

// A fraction that rounds up to 1000000 simply adds a full second to the sum.
std::int64_t EpochMicros(const CUserTime& t) { return t.tEpoch * 1000000 + std::llround(t.dFrac * 1e6); }
