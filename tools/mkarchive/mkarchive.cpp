// mkarchive: writes a small synthetic station archive (three components, 100 samples per
// second, hourly files over two days, a few earthquakes), its event list and station list,
// as PASSCAL SEG-Y, SAC or Steim-2 mini-SEED.
#include "base/UserTime.h"
#include "base/mystd.h"
#include "tools/common/SampleFiles.h"
#include "tools/common/StationXmlWriter.h"

#ifdef QUARVEL_HAVE_MSEED
#include "tools/common/MSeedWriter.h"
#endif

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Quake {
    int jday, hour, minute;
    double second;
    float lat, lon, depth, az, baz, dist, gcarc, mag;
    const char* region;
    double pDelay;  // seconds from origin to the P arrival at the station
};

constexpr int kYear = 2004;
constexpr int kFirstDay = 123;
constexpr double kDelta = 0.01;
constexpr int kPerHour = 360000;

const Quake kQuakes[] = {
    {123, 10, 20, 30.5, 38.32F, 142.37F, 24.0F, 47.1F, 231.9F, 5271.0F, 47.40F, 6.1F, "Near east coast of Honshu",
     518.2},
    {123, 21, 47, 12.3, -17.95F, -178.48F, 598.0F, 105.2F, 301.7F, 9012.0F, 81.05F, 6.4F, "Fiji Islands region", 733.9},
    {124, 6, 5, 44.0, 36.45F, 70.69F, 210.0F, 281.3F, 78.2F, 3489.0F, 31.38F, 5.8F, "Hindu Kush region, Afghanistan",
     384.5},
};

double EpochOf(int jday, int hour, int minute, double second) {
    CUserTime t;
    t.SetTime(kYear, 0, jday, hour, minute, 0, 0);
    return static_cast<double>(t.tEpoch) + second;
}

// One sample of component c (0 Z, 1 N, 2 E) at an absolute time: seeded noise plus the
// P and S wave trains of every quake.
float Sample(std::int64_t index, int c, double t) {
    std::uint64_t x = static_cast<std::uint64_t>(index) * 6364136223846793005ULL +
                      static_cast<std::uint64_t>(c + 1) * 1442695040888963407ULL;
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    double v = (static_cast<double>(x % 2001) - 1000.0) / 50.0;
    // P arrival times, computed once and not for every sample.
    static const std::vector<double> arrivals = [] {
        std::vector<double> a;
        for (const Quake& q : kQuakes)
            a.push_back(EpochOf(q.jday, q.hour, q.minute, q.second) + q.pDelay);
        return a;
    }();
    for (std::size_t k = 0; k < arrivals.size(); ++k) {
        const Quake& q = kQuakes[k];
        const double p = t - arrivals[k];
        if (p < 0 || p > 3000) continue;
        const double s = p - q.pDelay * 0.8;
        const double amp = std::pow(10.0, q.mag - 3.0);
        const double pGain = c == 0 ? 1.0 : 0.35;
        const double sGain = c == 0 ? 0.6 : 1.6;
        v += pGain * amp * std::exp(-p / 20.0) * std::sin(2 * M_PI * 1.1 * p);
        if (s >= 0) v += sGain * amp * std::exp(-s / 40.0) * std::sin(2 * M_PI * 0.4 * s + c);
    }
    // +0.0: a rounded -0.3 is no negative zero, as an integer sample is none.
    return static_cast<float>(std::round(v)) + 0.0F;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: mkarchive <directory> [segy|sac|mseed|sds] [station] [hours]\n");
        return 2;
    }
    const std::string root = argv[1];
    const std::string kind = argc < 3 ? "segy" : argv[2];
    const std::string station = argc < 4 ? "QRV1" : argv[3];
    // The archive starts at 2004-123 00:00 and runs for `hours` (at most two days).
    const int hours = argc < 5 ? 48 : std::atoi(argv[4]);
    if (hours < 1 || hours > 48) {
        std::fprintf(stderr, "mkarchive: hours must be 1 to 48\n");
        return 2;
    }
    const bool segy = kind == "segy";
    const bool sds = kind == "sds";
    const bool mseed = kind == "mseed" || sds;
    if (!segy && !mseed && kind != "sac") {
        std::fprintf(stderr, "mkarchive: unknown archive kind %s\n", kind.c_str());
        return 2;
    }
#ifndef QUARVEL_HAVE_MSEED
    if (mseed) {
        std::fprintf(stderr, "mkarchive: built without libmseed\n");
        return 2;
    }
#endif
    const std::string home = root + "/archive/";
    samplefiles::MakeDirs(home);
    const char* cmps = segy ? "123" : "ZNE";
#ifdef QUARVEL_HAVE_MSEED
    // SDS: one Steim-2 file per channel and day, location 00.
    for (int day = kFirstDay; sds && day < kFirstDay + 2; ++day) {
        const int dayHours = std::min(24, hours - (day - kFirstDay) * 24);
        if (dayHours <= 0) break;
        const double start = EpochOf(day, 0, 0, 0.0);
        const std::int64_t first =
            static_cast<std::int64_t>(std::llround((start - EpochOf(kFirstDay, 0, 0, 0.0)) / kDelta));
        for (int c = 0; c < 3; ++c) {
            const std::string chan = std::string("BH") + cmps[c];
            const std::string dir = home + Format("%d/XQ/%s/%s.D/", kYear, station.c_str(), chan.c_str());
            samplefiles::MakeDirs(dir);
            const std::string path = dir + Format("XQ.%s.00.%s.D.%d.%03d", station.c_str(), chan.c_str(), kYear, day);
            std::vector<std::int32_t> samples(static_cast<std::size_t>(dayHours) * kPerHour);
            for (std::size_t i = 0; i < samples.size(); ++i)
                samples[i] = static_cast<std::int32_t>(
                    Sample(first + static_cast<std::int64_t>(i), c, start + static_cast<double>(i) * kDelta));
            if (!samplefiles::WriteSteim2(path, {"XQ", station, "00", chan}, ms_time2hptime(kYear, day, 0, 0, 0, 0),
                                          1.0 / kDelta, samples)) {
                std::fprintf(stderr, "mkarchive: %s can not be written\n", path.c_str());
                return 1;
            }
        }
    }
#endif
    for (int day = kFirstDay; !sds && day < kFirstDay + 2; ++day) {
        CUserTime date;
        date.SetTime(kYear, 0, day, 0, 0, 0, 0);
        const std::string dayDir =
            segy    ? home + "R" + std::to_string(day) + ".01/"
            : mseed ? home + Format("D%02d%02d%02d/", kYear % 100, date.tmCal.tm_mon, date.tmCal.tm_mday)
                    : home;
        samplefiles::MakeDirs(dayDir);
        for (int hour = 0; hour < 24 && (day - kFirstDay) * 24 + hour < hours; ++hour) {
            const double start = EpochOf(day, hour, 0, 0.0);
            const std::int64_t first =
                static_cast<std::int64_t>(std::llround((start - EpochOf(kFirstDay, 0, 0, 0.0)) / kDelta));
            for (int c = 0; c < 3; ++c) {
                char name[64];
                if (mseed) {
#ifdef QUARVEL_HAVE_MSEED
                    // The hour is the name's fourth character: 0-9, then A (10) to N (23).
                    std::snprintf(name, sizeof name, "%X%02d%c.BH%c", date.tmCal.tm_mon, date.tmCal.tm_mday,
                                  hour < 10 ? '0' + hour : 'A' + hour - 10, cmps[c]);
                    std::vector<std::int32_t> samples(kPerHour);
                    for (int i = 0; i < kPerHour; ++i)
                        samples[static_cast<std::size_t>(i)] =
                            static_cast<std::int32_t>(Sample(first + i, c, start + i * kDelta));
                    if (!samplefiles::WriteSteim2(dayDir + name, {"XQ", station, "00", std::string("BH") + cmps[c]},
                                                  ms_time2hptime(kYear, day, hour, 0, 0, 0), 1.0 / kDelta, samples)) {
                        std::fprintf(stderr, "mkarchive: %s%s can not be written\n", dayDir.c_str(), name);
                        return 1;
                    }
#endif
                } else if (segy) {
                    std::snprintf(name, sizeof name, "%02d.%03d.%02d.00.00.9017.%c", kYear % 100, day, hour, cmps[c]);
                    samplefiles::SegySpec s;
                    s.year = kYear;
                    s.day = day;
                    s.hour = hour;
                    s.deltaUs = 10000;
                    s.scale = 2.0F;
                    s.gain = 4;
                    s.samples.resize(kPerHour);
                    for (int i = 0; i < kPerHour; ++i)
                        s.samples[static_cast<std::size_t>(i)] =
                            static_cast<std::int32_t>(2.0F * Sample(first + i, c, start + i * kDelta));
                    samplefiles::WriteSegy(dayDir + name, s);
                } else {
                    std::snprintf(name, sizeof name, "%04d.%03d.%02d.00.00.%s.%c.sac", kYear, day, hour,
                                  station.c_str(), cmps[c]);
                    samplefiles::SacSpec s;
                    s.year = kYear;
                    s.jday = day;
                    s.hour = hour;
                    s.delta = static_cast<float>(kDelta);
                    s.kstnm = station;
                    s.kcmpnm = std::string("BH") + cmps[c];
                    s.samples.resize(kPerHour);
                    for (int i = 0; i < kPerHour; ++i)
                        s.samples[static_cast<std::size_t>(i)] = Sample(first + i, c, start + i * kDelta);
                    samplefiles::WriteSac(dayDir + name, s);
                }
            }
        }
    }
    if (segy) {
        samplefiles::WriteText(home + "2004123.9017.log", "RT130 9017 state of health, day 123\n");
        samplefiles::WriteText(home + "2004123.9017.err", "RT130 9017: no errors, day 123\n");
    }

    std::string events =
        "# window: year day hh mm ss len(min) mag depth-class | origin: year day hh mm ss | lat lon depth az baz "
        "dist gcarc \"region\" phases\n";
    for (const Quake& q : kQuakes) {
        const double p = EpochOf(q.jday, q.hour, q.minute, q.second) + q.pDelay - 60.0;
        CUserTime w;
        w.SetTime(1970, 1, 1, 0, 0, 0, 0);
        w = w + std::floor(p);
        char line[512];
        std::snprintf(
            line, sizeof line,
            "%d %d %d %d %.1f %d %.1f %.1f %d %d %d %d %.2f %.2f %.2f %.1f %.1f %.1f %.1f %.2f \"%s\" P %.2f S %.2f\n",
            w.tmCal.tm_year, w.tmCal.tm_yday, w.tmCal.tm_hour, w.tmCal.tm_min, static_cast<double>(w.tmCal.tm_sec), 30,
            static_cast<double>(q.mag), 1.0, kYear, q.jday, q.hour, q.minute, q.second, static_cast<double>(q.lat),
            static_cast<double>(q.lon), static_cast<double>(q.depth), static_cast<double>(q.az),
            static_cast<double>(q.baz), static_cast<double>(q.dist), static_cast<double>(q.gcarc), q.region, q.pDelay,
            q.pDelay * 1.8);
        events += line;
    }
    samplefiles::WriteText(root + "/events.lst", events);
    samplefiles::WriteText(root + "/vexa.stn",
                           "# net sta lat lon elev remark\nXQ QRV0 35.100 105.000 1500.0 test site\n"
                           "XQ QRV1 35.412 104.873 1843.0 synthetic broadband, vault\n"
                           "XQ QRV2 35.630 104.512 1791.0 synthetic broadband, borehole\n"
                           "XQ QRV3 35.208 105.331 1702.0 synthetic short period, hut\n"
                           "XQ QRV4 35.377 105.060 1655.0 synthetic broadband, SDS archive\n");
    // The sample stations' sensors as a data centre would describe them, some not aligned to north.
    std::vector<samplefiles::XmlChannel> channels;
    const struct {
        const char* sta;
        const char* lat;
        const char* lon;
        const char* elev;
        const char* depth;
        const char* zdip;
        double north;
    } kSensors[] = {{"QRV0", "35.100", "105.000", "1500.0", "0", "-90", 0},
                    {"QRV1", "35.412", "104.873", "1843.0", "0", "-90", 0},
                    {"QRV2", "35.630", "104.512", "1791.0", "120", "-87", 7},
                    {"QRV3", "35.208", "105.331", "1702.0", "0", "-90", 352},
                    {"QRV4", "35.377", "105.060", "1655.0", "0", "-90", 0}};
    for (const auto& k : kSensors) {
        for (const char comp : {'Z', 'N', 'E'}) {
            samplefiles::XmlChannel c;
            c.net = "XQ";
            c.sta = k.sta;
            c.code = std::string("BH") + comp;
            c.lat = k.lat;
            c.lon = k.lon;
            c.elev = k.elev;
            c.depth = k.depth;
            c.dip = comp == 'Z' ? k.zdip : "0";
            const double az = comp == 'Z' ? 0.0 : std::fmod(k.north + (comp == 'E' ? 90.0 : 0.0), 360.0);
            c.azimuth = std::to_string(az);
            channels.push_back(c);
        }
    }
    samplefiles::WriteText(root + "/inventory.xml", samplefiles::StationXmlText(channels));
    std::printf("wrote a %s archive for station %s under %s\n",
                segy    ? "SEG-Y"
                : sds   ? "SDS"
                : mseed ? "mini-SEED"
                        : "SAC",
                station.c_str(), root.c_str());
    return 0;
}
