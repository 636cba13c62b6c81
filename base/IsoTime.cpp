/*
 * Converts between ISO 8601 text and times. ParseIsoTime moves one cursor over the stripped text
 * with Digits and Expect, checks the calendar ranges only when the whole text is used up, and
 * takes the zone offset off last. FormatIsoTime and FormatIsoMicros go the other way, from a
 * CUserTime and from a microsecond count, and print the same layout with six decimals.
 */
#include "base/IsoTime.h"

#include "base/mystd.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

// Reads exactly `width` digits at `pos`; false when they are not there.
bool Digits(std::string_view t, std::size_t& pos, std::size_t width, int& out) {
    if (pos + width > t.size()) return false;
    int v = 0;
    for (std::size_t i = 0; i < width; ++i) {
        const char c = t[pos + i];
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    // The position and the result change only here, after all digits have passed, so a refusal
    // leaves both as they were.
    pos += width;
    out = v;
    return true;
}

bool Expect(std::string_view t, std::size_t& pos, char c) {
    if (pos >= t.size() || t[pos] != c) return false;
    ++pos;
    return true;
}

}  // namespace

std::optional<CUserTime> ParseIsoTime(std::string_view text) {
    const std::string s = Stripped(text);
    const std::string_view t(s);
    std::size_t pos = 0;
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
    if (!Digits(t, pos, 4, y) || !Expect(t, pos, '-') || !Digits(t, pos, 2, mo) || !Expect(t, pos, '-') ||
        !Digits(t, pos, 2, d))
        return std::nullopt;
    double frac = 0.0;
    int offsetMinutes = 0;
    if (pos < t.size()) {
        if (t[pos] != 'T' && t[pos] != ' ') return std::nullopt;
        ++pos;
        if (!Digits(t, pos, 2, h) || !Expect(t, pos, ':') || !Digits(t, pos, 2, mi)) return std::nullopt;
        // Seconds may be missing: 12:30 leaves sec at 0, but a colon after the minutes demands two
        // more digits. The comma steps over that colon before Digits looks.
        if (pos < t.size() && t[pos] == ':' && !(++pos, Digits(t, pos, 2, sec))) return std::nullopt;
        if (pos < t.size() && t[pos] == '.') {
            const std::size_t first = pos;
            ++pos;
            while (pos < t.size() && std::isdigit(static_cast<unsigned char>(t[pos])))
                ++pos;
            if (pos == first + 1) return std::nullopt;
            std::string number = "0";
            number.append(t.substr(first, pos - first));
            frac = std::strtod(number.c_str(), nullptr);
        }
        if (pos < t.size() && t[pos] == 'Z') {
            ++pos;
        } else if (pos < t.size() && (t[pos] == '+' || t[pos] == '-')) {
            const int sign = t[pos] == '-' ? -1 : 1;
            ++pos;
            int oh = 0, om = 0;
            if (!Digits(t, pos, 2, oh)) return std::nullopt;
            if (pos < t.size() && t[pos] == ':') ++pos;
            if (pos < t.size() && !Digits(t, pos, 2, om)) return std::nullopt;
            if (oh > 23 || om > 59) return std::nullopt;
            offsetMinutes = sign * (oh * 60 + om);
        }
    }
    if (pos != t.size()) return std::nullopt;
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (y < 1 || mo < 1 || mo > 12 || d < 1 || h > 23 || mi > 59 || sec > 60) return std::nullopt;
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    if (d > kDays[mo - 1] + (mo == 2 && leap ? 1 : 0)) return std::nullopt;
    CUserTime out;
    out.SetTime(y, mo, d, h, mi, static_cast<double>(sec) + frac);
    // A clock ahead of UTC has a positive offset: 12:00+02:00 gives 120 minutes, so 7200 seconds
    // come off and 10:00 remains.
    if (offsetMinutes != 0) out = out - 60.0 * offsetMinutes;
    return out;
}

std::string FormatIsoTime(const CUserTime& t) {
    // A fraction such as 0.9999996 rounds to 1000000, one digit too many for the field; the time
    // then moves on to the next whole second and the decimals become 0.
    const long micro = std::lround(t.dFrac * 1e6);
    const CUserTime w = micro >= 1000000 ? t + (1.0 - t.dFrac) : t;
    const long us = micro >= 1000000 ? 0 : micro;
    return Format("%04d-%02d-%02dT%02d:%02d:%02d.%06ld", w.tmCal.tm_year, w.tmCal.tm_mon, w.tmCal.tm_mday,
                  w.tmCal.tm_hour, w.tmCal.tm_min, w.tmCal.tm_sec, us);
}

std::string FormatIsoMicros(std::int64_t micros) {
    // Rounds down before 1970 too, so the remainder is never negative: -1 gives second -1 and
    // 999999 microseconds, printed as 1969-12-31T23:59:59.999999.
    const std::int64_t sec = micros >= 0 ? micros / 1000000 : -((-micros + 999999) / 1000000);
    const std::int64_t us = micros - sec * 1000000;
    const auto t = static_cast<std::time_t>(sec);
    struct tm cal {};
    gmtime_r(&t, &cal);
    return Format("%04d-%02d-%02dT%02d:%02d:%02d.%06lld", cal.tm_year + 1900, cal.tm_mon + 1, cal.tm_mday, cal.tm_hour,
                  cal.tm_min, cal.tm_sec, static_cast<long long>(us));
}
