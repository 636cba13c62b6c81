// CUserTime: one UTC instant as calendar fields, whole seconds since 1970 and a fraction.
#pragma once

#include <cstdint>
#include <ctime>

class CUserTime {
public:
    // Calendar fields in the held conventions: full year, month 1-12, weekday 1-7
    // (1 = Sunday), day of year 1-366, tm_isdst always 0.
    struct tm tmCal {};
    // 64-bit count: the value never depends on the host's zone or on 2038.
    std::int64_t tEpoch = 0;
    double dFrac = 0.0;

    CUserTime();
    virtual ~CUserTime() = default;
    CUserTime(const CUserTime&) = default;
    CUserTime& operator=(const CUserTime&) = default;

    CUserTime& SetTime(int year, int month, int day, int hour, int minute, int second, int msec);
    CUserTime& SetTime(int year, int month, int day, int hour, int minute, double seconds);
    CUserTime& SetTime();

    CUserTime operator+(double seconds) const;
    CUserTime operator-(double seconds) const;
    double operator-(const CUserTime& other) const;

    int operator==(const CUserTime& o) const;
    int operator>=(const CUserTime& o) const;  // whole seconds only
    int operator<=(const CUserTime& o) const;  // whole seconds only
    int operator>(const CUserTime& o) const;
    int operator<(const CUserTime& o) const;

    int CheckSysTime();

    // Whole seconds and milliseconds of the fraction, counted with a guard of 1e-6 ms so
    // that a value computed as 12.289999999 s counts 290 ms; a count of 1000 is carried
    // into the second (returned in carrySec).
    static int MilliOf(double frac, int& carrySec);
    // The value cut to its whole second (after the millisecond carry), and the millisecond
    // count of the fraction: the fields that headers and names print.
    CUserTime WholeSecond(int& msec) const;
    // The instant `seconds` after 1970 plus a fraction in [0, 1).
    static CUserTime FromEpoch(std::int64_t seconds, double fraction);

private:
    void Breakdown();
};

// The time as whole microseconds since 1970 (its fraction rounded to the microsecond).
std::int64_t EpochMicros(const CUserTime& t);
// The instant of a count of microseconds since 1970.
CUserTime FromEpochMicros(std::int64_t micros);

// Days since 1970-01-01 of a proleptic Gregorian date (month 1-12, any day).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d);
