// mkarchive: writes a small synthetic station archive (three components, 100 samples per
// second, hourly files over two days, a few earthquakes), its event list and station list,
// as PASSCAL SEG-Y, SAC or Steim-2 mini-SEED.
#include "base/UserTime.h"
#include "base/mystd.h"
#include "driver/Event.h"
#include "traveltime/TravelTime.h"
#include "tools/common/SampleFiles.h"
#include "tools/common/StationXmlWriter.h"

#ifdef QUARVEL_HAVE_MSEED
#include "tools/common/MSeedWriter.h"
#endif

#include <GeographicLib/Geodesic.hpp>

#include <cmath>
#include <cstdio>
#include <iterator>
#include <memory>
#include <optional>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Quake {
    int jday, hour, minute;
    double second;
    double lat, lon, depth, mag;
    const char* region;
};

constexpr int kYear = 2004;
constexpr int kFirstDay = 123;
constexpr double kDelta = 0.01;
constexpr int kPerHour = 360000;

const Quake kQuakes[] = {
    {123, 10, 20, 30.5, 38.32, 142.37, 24.0, 6.1, "Near east coast of Honshu"},
    {123, 21, 47, 12.3, -17.95, -178.48, 598.0, 6.4, "Fiji Islands region"},
    {124, 6, 5, 44.0, 36.45, 70.69, 210.0, 5.8, "Hindu Kush region, Afghanistan"},
};

// The sample stations, at distances from the quakes that differ by degrees, and their sensors
// as a data centre would describe them (some not aligned to north).
struct Site {
    const char* sta;
    const char* lat;
    const char* lon;
    const char* elev;
    const char* depth;
    const char* zdip;
    double north;
    const char* remark;
};
const Site kSites[] = {{"QRV0", "35.100", "105.000", "1500.0", "0", "-90", 0, "test site"},
                       {"QRV1", "35.412", "104.873", "1843.0", "0", "-90", 0, "synthetic broadband, vault"},
                       {"QRV2", "29.650", "94.360", "3650.0", "120", "-87", 7, "synthetic broadband, borehole"},
                       {"QRV3", "41.770", "123.430", "52.0", "0", "-90", 352, "synthetic short period, hut"},
                       {"QRV4", "24.480", "118.090", "40.0", "0", "-90", 0, "synthetic broadband, SDS archive"}};

double EpochOf(int jday, int hour, int minute, double second) {
    CUserTime t;
    t.SetTime(kYear, 0, jday, hour, minute, 0, 0);
    return static_cast<double>(t.tEpoch) + second;
}

// What quarvel-events predicts for a quake at the station: distances and azimuths on the
// WGS84 ellipsoid, first P and S in ak135 from the quake's depth.
struct Prediction {
    double km = 0, deg = 0, az = 0, baz = 0;
    double p = 0, s = 0;  // seconds after the origin
};
std::vector<Prediction> gPredicted;  // one per quake, for the archive's station
double gNorth = 0;                   // the azimuth of the station's "north" sensor, degrees

bool Predict(double stla, double stlo) {
    std::string error;
    const std::unique_ptr<traveltime::CEarthModel> model = traveltime::CEarthModel::Load("ak135", error);
    if (!model) {
        std::fprintf(stderr, "mkarchive: %s\n", error.c_str());
        return false;
    }
    traveltime::CTravelTimes times(*model);
    const GeographicLib::Geodesic& wgs84 = GeographicLib::Geodesic::WGS84();
    for (const Quake& q : kQuakes) {
        Prediction r;
        double s12 = 0, azi1 = 0, azi2 = 0;
        r.deg = wgs84.Inverse(q.lat, q.lon, stla, stlo, s12, azi1, azi2);
        r.km = s12 / 1000.0;
        r.az = std::fmod(azi1 + 360.0, 360.0);
        r.baz = std::fmod(azi2 + 180.0 + 360.0, 360.0);
        const auto p = times.SetDepth(q.depth) ? times.First("firstP", r.deg) : std::nullopt;
        const auto sw = times.SetDepth(q.depth) ? times.First("firstS", r.deg) : std::nullopt;
        if (!p || !sw) {
            std::fprintf(stderr, "mkarchive: no first P or S at %.2f degrees\n", r.deg);
            return false;
        }
        r.p = p->time;
        r.s = sw->time;
        gPredicted.push_back(r);
    }
    return true;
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
        for (std::size_t k = 0; k < std::size(kQuakes); ++k) {
            const Quake& q = kQuakes[k];
            a.push_back(EpochOf(q.jday, q.hour, q.minute, q.second) + gPredicted[k].p);
        }
        return a;
    }();
    for (std::size_t k = 0; k < arrivals.size(); ++k) {
        const Quake& q = kQuakes[k];
        const double p = t - arrivals[k];
        if (p < 0 || p > 3000) continue;
        const double s = p - (gPredicted[k].s - gPredicted[k].p);
        const double amp = std::pow(10.0, q.mag - 3.0);
        // The ground moves as the waves do: P up and along the path (radial), S mostly across
        // it (transverse) with some radial; each horizontal sensor records the motion along its
        // own azimuth, so R and T come apart when the traces are rotated.
        const double toRad = M_PI / 180.0;
        const double radial = (gPredicted[k].baz + 180.0) * toRad, sensor = (gNorth + (c == 2 ? 90.0 : 0.0)) * toRad;
        const double onR = std::cos(radial - sensor), onT = std::cos(radial + M_PI / 2 - sensor);
        const double pGain = c == 0 ? 1.0 : 0.5 * onR;
        const double sGain = c == 0 ? 0.6 : 0.5 * onR + 1.6 * onT;
        v += pGain * amp * std::exp(-p / 20.0) * std::sin(2 * M_PI * 1.1 * p);
        if (s >= 0) v += sGain * amp * std::exp(-s / 40.0) * std::sin(2 * M_PI * 0.4 * s);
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
    // The station's place (a name not among the sample stations takes QRV1's).
    const Site* site = &kSites[1];
    for (const Site& k : kSites)
        if (station == k.sta) site = &k;
    gNorth = site->north;
    // Read as a station list is read (single precision), for the same distances to the metre.
    if (!Predict(static_cast<double>(std::strtof(site->lat, nullptr)),
                 static_cast<double>(std::strtof(site->lon, nullptr))))
        return 1;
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

    // The quakes as an FDSN text catalogue, and the station's event list as quarvel-events
    // writes it from that catalogue (--relative-to firstP --before 60 --length 30).
    std::string catalogue =
        "#EventID|Time|Latitude|Longitude|Depth/km|Author|Catalog|Contributor|ContributorID|MagType|Magnitude|"
        "MagAuthor|EventLocationName\n";
    std::string events = Format(
        "# %s from catalogue.txt: window (year day hh mm ss minutes) magnitude 0 | origin (year day hh mm ss) "
        "lat lon depth(km) az baz dist(km) gcarc(deg) \"region\" [phase seconds-after-origin]...\n",
        station.c_str());
    for (std::size_t k = 0; k < std::size(kQuakes); ++k) {
        const Quake& q = kQuakes[k];
        const Prediction& r = gPredicted[k];
        CUserTime origin;
        origin.SetTime(kYear, 0, q.jday, q.hour, q.minute, q.second);
        catalogue += Format("q%zu|%04d-%02d-%02dT%02d:%02d:%06.3f|%.2f|%.2f|%.1f|X|X|X|%zu|Mw|%.1f|X|%s\n", k + 1,
                            kYear, origin.tmCal.tm_mon, origin.tmCal.tm_mday, q.hour, q.minute, q.second, q.lat, q.lon,
                            q.depth, k + 1, q.mag, q.region);
        EventLine line;
        line.windowBegin = origin + (r.p - 60.0);
        line.minutes = 30;
        line.magnitude = q.mag;
        line.origin = origin;
        line.lat = q.lat;
        line.lon = q.lon;
        line.depth = q.depth;
        line.az = r.az;
        line.baz = r.baz;
        line.km = r.km;
        line.deg = r.deg;
        line.region = q.region;
        line.phases = {{"P", r.p}, {"S", r.s}};
        events += FormatEventLine(line) + "\n";
    }
    samplefiles::WriteText(root + "/catalogue.txt", catalogue);
    samplefiles::WriteText(root + "/events.lst", events);
    std::string stations = "# net sta lat lon elev remark\n";
    for (const Site& k : kSites)
        stations += Format("XQ %s %s %s %s %s\n", k.sta, k.lat, k.lon, k.elev, k.remark);
    samplefiles::WriteText(root + "/vexa.stn", stations);
    std::vector<samplefiles::XmlChannel> channels;
    for (const Site& k : kSites) {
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
