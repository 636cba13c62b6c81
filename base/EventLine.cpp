// The event list's line, written and read.
#include "base/EventLine.h"
#include "base/Undefined.h"

#include "base/Scan.h"
#include "base/mystd.h"

#include <cmath>
#include <string_view>

namespace {

bool InRange(int v, int lo, int hi) { return v >= lo && v <= hi; }

// Year, day of year, hour and minute, and the seconds with milliseconds, rounded as a whole.
std::string Clock(const CUserTime& t) {
    // Only the rounding step is added, and to the time as a whole, so that a carry is left to
    // CUserTime's addition: a fraction of .9996 adds .0004, which reaches the next second.
    const CUserTime r = t + (std::round(t.dFrac * 1000.0) / 1000.0 - t.dFrac);
    // The remainder keeps the field at three digits should the fraction still round to 1000.
    const long long ms = std::llround(r.dFrac * 1000.0) % 1000;
    return Format("%d %d %d %d %d.%03lld", r.tmCal.tm_year, r.tmCal.tm_yday, r.tmCal.tm_hour, r.tmCal.tm_min,
                  r.tmCal.tm_sec, ms);
}

}  // namespace

std::string FormatEventLine(const EventLine& e) {
    std::string region = Blanked(e.region);
    // The reader takes the region up to the next double quote, so one inside it would end the
    // field early and shift what follows.
    for (char& ch : region)
        if (ch == '"') ch = '\'';
    if (region.empty()) region.push_back('-');
    if (region.size() > kMaxEventRegion) region.resize(kMaxEventRegion);
    // Window begin, minutes, magnitude, a spare field, origin, the event and its geometry,
    // the region in quotes, then phase name and time pairs: the fields ParseEventLine reads.
    std::string line =
        Format("%s %d %.2f 0 %s %.4f %.4f %.2f %.3f %.3f %.3f %.4f \"%s\"", Clock(e.windowBegin).c_str(), e.minutes,
               e.magnitude, Clock(e.origin).c_str(), e.lat, e.lon, e.depth, e.az, e.baz, e.km, e.deg, region.c_str());
    // Phases past the tenth are left out without a word; the reader stops at the same count.
    for (std::size_t i = 0; i < e.phases.size() && i < kMaxEventPhases; ++i)
        line += Format(" %s %.3f", e.phases[i].first.c_str(), e.phases[i].second);
    return line;
}

bool EventLineFits(const EventLine& e, std::string& why) {
    const std::pair<const char*, double> values[] = {
        {"magnitude", e.magnitude}, {"latitude", e.lat},     {"longitude", e.lon}, {"depth", e.depth},
        {"azimuth", e.az},          {"back azimuth", e.baz}, {"distance", e.km},   {"distance in degrees", e.deg}};
    // The test is written as "not less than" because every comparison with a NaN is false: this
    // form refuses NaN and infinity along with the large values.
    for (const auto& [name, v] : values)
        if (!(std::fabs(v) < 1e9)) {
            why = Format("its %s (%.6g) is not a value an event line holds", name, v);
            return false;
        }
    for (const auto& [name, t] : e.phases)
        if (!(std::fabs(t) < 1e9)) {
            why = Format("its %s time (%.6g) is not a value an event line holds", name.c_str(), t);
            return false;
        }
    for (const CUserTime* t : {&e.windowBegin, &e.origin})
        if (t->tmCal.tm_year < 1 || t->tmCal.tm_year > 9999) {
            why = Format("its %s year %d is outside 1 to 9999", t == &e.origin ? "origin" : "window", t->tmCal.tm_year);
            return false;
        }
    // This comes after the range tests, which bound the width of the printed numbers. What can
    // still make the line too long is text such as the phase names, which the writer does not cut.
    if (FormatEventLine(e).size() > kMaxEventLine) {
        why = "its line would be longer than an event list's line";
        return false;
    }
    return true;
}

int ReadEventLine(const char* line, EventRecord& rec, int& minutes) {
    Scanner s(line);
    int y1 = 0, d1 = 0, h1 = 0, m1 = 0, len = 0, y2 = 0, d2 = 0, h2 = 0, m2 = 0;
    float s1 = 0, x1 = 0, x2 = 0, s2 = 0;
    float values[7] = {};
    std::string reg;
    char close = 0;
    int count = 0;
    // Counts a field only when it converts. The && chains stop at the first failure, so the count
    // is also the number of the last good field: a line whose sixth field is a word returns 5.
    auto step = [&](bool ok) {
        if (ok) ++count;
        return ok;
    };
    bool ok = step(s.Int(y1)) && step(s.Int(d1)) && step(s.Int(h1)) && step(s.Int(m1)) && step(s.Float(s1)) &&
              step(s.Int(len)) && step(s.Float(x1)) && step(s.Float(x2)) && step(s.Int(y2)) && step(s.Int(d2)) &&
              step(s.Int(h2)) && step(s.Int(m2)) && step(s.Float(s2));
    for (float& v : values)
        ok = ok && step(s.Float(v));
    char quote = 0;
    // Field 21 is the opening quote, read as "%1s" reads it: any one non-blank character.
    ok = ok && step(s.NonBlank(quote));
    ok = ok && step(s.Until('"', reg)) && step(s.Char(close));
    // The 23 are 13 fields to the origin's seconds, seven values, the opening quote, the region
    // and the closing quote. A shorter count leaves before `rec` or `minutes` is touched.
    if (count < 23) return count;

    struct Ph {
        std::string name;
        float time;
    };
    std::vector<Ph> ph;
    // A name without a time is counted but not stored: one whole pair and a lone name return 26
    // with one phase kept. A line without phases is still an event.
    for (std::size_t i = 0; i < kMaxEventPhases; ++i) {
        std::string name;
        float t = 0;
        if (!s.Word(name)) break;
        ++count;
        if (!s.Float(t)) break;
        ++count;
        ph.push_back({name, t});
    }

    // Values no event can have are refused before they reach the times: no arithmetic on
    // them can overflow, and no search can run over thousands of years.
    bool sane = InRange(y1, 1, 9999) && InRange(y2, 1, 9999) && InRange(d1, 1, 366) && InRange(d2, 1, 366) &&
                InRange(h1, 0, 23) && InRange(h2, 0, 23) && InRange(m1, 0, 59) && InRange(m2, 0, 59) && s1 >= 0.0F &&
                s1 < 61.0F && s2 >= 0.0F && s2 < 61.0F && InRange(len, 0, 527040) && std::isfinite(x1) &&
                std::isfinite(x2);
    for (float v : values)
        sane = sane && std::isfinite(v);
    // Angles inside their range (or -12345, unknown): latitude, longitude, azimuth, back
    // azimuth, great-circle distance (fields 14 to 20 are lat, lon, depth, az, baz, km, deg).
    const auto angle = [](float v, float lo, float hi) { return v == kUndefined || (v >= lo && v <= hi); };
    // Depth (values[2]) and kilometres (values[5]) have no range here; the loop above only asks
    // that they are finite.
    sane = sane && angle(values[0], -90.0F, 90.0F) && angle(values[1], -360.0F, 360.0F) &&
           angle(values[3], -360.0F, 360.0F) && angle(values[4], -360.0F, 360.0F) && angle(values[6], 0.0F, 180.0F);
    for (const Ph& p : ph)
        sane = sane && std::isfinite(p.time);
    // All the tests stand before the first assignment, so a refused line leaves the caller's
    // record as it was.
    if (!sane) return -2;

    // The day of the year goes into tm_mday, and finish sets tm_mon to 0, so day 60 stands as
    // "January 60" until SetTime works out the date. The year is stored in full, not as years
    // since 1900.
    rec.windowBeg.tmCal.tm_year = y1;
    rec.windowBeg.tmCal.tm_mday = d1;
    rec.windowBeg.tmCal.tm_hour = h1;
    rec.windowBeg.tmCal.tm_min = m1;
    rec.originTime.tmCal.tm_year = y2;
    rec.originTime.tmCal.tm_mday = d2;
    rec.originTime.tmCal.tm_hour = h2;
    rec.originTime.tmCal.tm_min = m2;
    rec.extra1 = x1;
    rec.extra2 = x2;
    rec.evla = values[0];
    rec.evlo = values[1];
    rec.evdp = values[2];
    rec.az = values[3];
    rec.baz = values[4];
    rec.dist = values[5];
    rec.gcarc = values[6];
    // An overlong region or phase name is cut to what the record holds.
    CopyText(rec.region, std::string_view(reg).substr(0, sizeof rec.region - 1));
    // The loop above stops at kMaxEventPhases, so the index can not pass the end of rec.phases.
    rec.nPhases = static_cast<int>(ph.size());
    for (std::size_t i = 0; i < ph.size(); ++i) {
        CopyText(rec.phases[i].name, std::string_view(ph[i].name).substr(0, sizeof rec.phases[i].name - 1));
        rec.phases[i].time = ph[i].time;
    }

    auto finish = [](CUserTime& t, float sec) {
        // Splits the seconds: 12.25 becomes tm_sec 12 and dFrac 0.25. A value from 60 up to 61
        // passes the range test and leaves tm_sec at 60 for SetTime.
        const float whole = std::trunc(sec);
        t.tmCal.tm_mon = 0;
        t.tmCal.tm_sec = static_cast<int>(whole);
        t.dFrac = static_cast<double>(sec - whole);
    };
    finish(rec.originTime, s2);
    finish(rec.windowBeg, s1);
    minutes = len;
    return count;
}

// Looks at the first six fields only, so a line accepted here may still be refused by
// ReadEventLine. On false, `begin` and `minutes` keep their values.
bool ReadEventWindow(const std::string& line, CUserTime& begin, int& minutes) {
    Scanner s(line.c_str());
    int y = 0, d = 0, h = 0, m = 0, len = 0;
    float sec = 0;
    if (!(s.Int(y) && s.Int(d) && s.Int(h) && s.Int(m) && s.Float(sec) && s.Int(len))) return false;
    // The range of the seconds is negated as a whole so that a NaN fails it too.
    if (!InRange(y, 1, 9999) || !InRange(d, 1, 366) || !InRange(h, 0, 23) || !InRange(m, 0, 59) ||
        !(sec >= 0.0F && sec < 61.0F) || !InRange(len, 0, 527040))
        return false;
    // Starting from a fresh time clears whatever the caller's object held. Unlike ReadEventLine,
    // this function calls SetTime itself, once all the fields are in place.
    begin = CUserTime();
    begin.tmCal.tm_year = y;
    begin.tmCal.tm_mday = d;
    begin.tmCal.tm_hour = h;
    begin.tmCal.tm_min = m;
    begin.tmCal.tm_mon = 0;
    begin.tmCal.tm_sec = static_cast<int>(std::trunc(sec));
    begin.dFrac = static_cast<double>(sec - std::trunc(sec));
    begin.SetTime();
    minutes = len;
    return true;
}
