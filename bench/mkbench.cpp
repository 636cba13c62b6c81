// mkbench: writes the workloads of the speed benchmarks.
//   mkbench segy DIR DAYS EVENTS     hourly PASSCAL SEG-Y, 3 components, 100 Hz, 32-bit;
//                                    EVENTS ten-minute windows spread over the days
//   mkbench flat DIR DAYS EVENTS     a flat SAC archive of hourly 1 Hz files, 3 components;
//                                    EVENTS one-hour windows in the first two days
//   mkbench mseed FILE               one day of 100 Hz Steim-2 in 4096-byte records
//   mkbench sds DIR DAYS EVENTS      an SDS archive of 100 Hz Steim-2 day files, 3 channels;
//                                    EVENTS ten-minute windows spread over the days
#include "base/UserTime.h"
#include "base/mystd.h"
#include "tests/support/Fixtures.h"

#include "tools/common/MSeedWriter.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int kYear = 2004;
constexpr int kDay = 1;

std::vector<std::int32_t> Counts(std::size_t n, unsigned seed) {
    const std::vector<float> v = fx::Signal(n, 0.01, 0, 1e9, seed);
    return {v.begin(), v.end()};
}

std::string Event(int day, int minuteOfDay, int minutes) {
    return Format("%d %d %d %d 0 %d 5.0 1.0 %d %d %d %d 30 30 120 33 40 200 5000 45 \"bench\"\n", kYear, day,
                  minuteOfDay / 60, minuteOfDay % 60, minutes, kYear, day, minuteOfDay / 60, minuteOfDay % 60);
}

// EVENTS ten-minute windows spread evenly over the days, and the station list.
int SpreadEvents(const std::string& dir, int days, int events) {
    std::string list;
    const int span = days * 1440 - 20;
    for (int e = 0; e < events; ++e) {
        const int m = 10 + static_cast<int>(static_cast<long long>(e) * span / events);
        list += Event(kDay + m / 1440, m % 1440, 10);
    }
    fx::WriteText(dir + "/events.lst", list);
    fx::WriteText(dir + "/vexa.stn", "XB BNCH 35.4 104.8 1843 bench\n");
    return 0;
}

int Segy(const std::string& dir, int days, int events) {
    const std::vector<std::int32_t> counts = Counts(360000, 7);
    for (int d = 0; d < days; ++d) {
        const std::string dayDir = Format("%s/archive/R%03d.01/", dir.c_str(), kDay + d);
        fx::MakeDirs(dayDir);
        for (int h = 0; h < 24; ++h)
            for (const char c : std::string("123")) {
                fx::SegySpec s;
                s.year = kYear;
                s.day = kDay + d;
                s.hour = h;
                s.samples = counts;
                fx::WriteSegy(dayDir + Format("%02d.%03d.%02d.00.00.9017.%c", kYear % 100, kDay + d, h, c), s);
            }
    }
    return SpreadEvents(dir, days, events);
}

int Flat(const std::string& dir, int days, int events) {
    fx::MakeDirs(dir + "/archive");
    const std::vector<float> hour = fx::Signal(3600, 1.0, 0, 1e9, 3);
    for (int d = 0; d < days; ++d)
        for (int h = 0; h < 24; ++h)
            for (const char c : std::string("ZNE")) {
                fx::SacSpec s;
                s.year = kYear;
                s.jday = kDay + d;
                s.hour = h;
                s.delta = 1.0F;
                s.samples = hour;
                fx::WriteSac(Format("%s/archive/%04d.%03d.%02d.00.00.BNCH.%c.sac", dir.c_str(), kYear, kDay + d, h, c),
                             s);
            }
    std::string list;
    for (int e = 0; e < events; ++e) {
        // Distinct origin minutes over the first two days, windows inside them.
        const int m = 5 + static_cast<int>(static_cast<long long>(e) * (2 * 1440 - 70) / events);
        list += Event(kDay + m / 1440, m % 1440, 60);
    }
    fx::WriteText(dir + "/events.lst", list);
    fx::WriteText(dir + "/vexa.stn", "XB BNCH 35.4 104.8 1843 bench\n");
    return 0;
}

int Sds(const std::string& dir, int days, int events) {
    const std::vector<std::int32_t> day = Counts(8640000, 13);
    for (const char c : std::string("ZNE")) {
        const std::string chan = std::string("HH") + c;
        const std::string chanDir = Format("%s/archive/%d/XB/BNCH/%s.D/", dir.c_str(), kYear, chan.c_str());
        fx::MakeDirs(chanDir);
        for (int d = 0; d < days; ++d) {
            std::vector<std::int32_t> samples = day;
            if (!samplefiles::WriteSteim2(chanDir + Format("XB.BNCH.00.%s.D.%d.%03d", chan.c_str(), kYear, kDay + d),
                                 {"XB", "BNCH", "00", chan}, ms_time2hptime(kYear, kDay + d, 0, 0, 0, 0), 100.0,
                                 samples))
                return 1;
        }
    }
    return SpreadEvents(dir, days, events);
}

int MSeed(const std::string& path) {
    std::vector<std::int32_t> samples = Counts(8640000, 11);
    return samplefiles::WriteSteim2(path, {"XB", "BNCH", "00", "HHZ"}, ms_time2hptime(kYear, kDay, 0, 0, 0, 0), 100.0, samples)
               ? 0
               : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string what = argc > 2 ? argv[1] : "";
    if (what == "segy" && argc == 5) return Segy(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
    if (what == "flat" && argc == 5) return Flat(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
    if (what == "mseed" && argc == 3) return MSeed(argv[2]);
    if (what == "sds" && argc == 5) return Sds(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
    std::fputs("usage: mkbench segy DIR DAYS EVENTS | flat DIR DAYS EVENTS | mseed FILE | sds DIR DAYS EVENTS\n", stderr);
    return 2;
}
