// mkarchive: writes a small synthetic station archive (three components, 100 samples per
// second, hourly files over two days, a few earthquakes), its event list and station list,
// as PASSCAL SEG-Y, SAC or Steim-2 mini-SEED.
#include "base/UserTime.h"
#include "base/mystd.h"
#include "base/EventLine.h"
#include "traveltime/TravelTime.h"
#include "tools/common/SampleFiles.h"
#include "tools/common/SyntheticGround.h"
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

using namespace samplefiles;

// Builds a test archive in one straight pass: the arguments are checked, one SyntheticGround is
// set up for the chosen site, the traces are written, and the event, station and inventory texts
// follow. That one object supplies both the samples and the predicted arrivals, so the event list
// describes the same quakes that the traces carry. SDS takes a loop of its own with one file per
// channel and day, while the other kinds share an hourly loop. A bad argument ends the run with
// status 2 before any folder is made; a failed prediction or mini-SEED write ends it with 1.
int main(int argc, char** argv) {
    static const char* const kUsage = "usage: mkarchive <directory> [segy|sac|mseed|sds] [station] [hours]\n";
    if (argc >= 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        std::fputs(kUsage, stdout);
        std::fputs(
            "Writes a synthetic station archive (three components at 100 Hz, hourly files from\n"
            "2004-123 00:00 for HOURS, default 48), its event list, station list and StationXML.\n",
            stdout);
        return 0;
    }
    // An argument that looks like an option is none of these: nothing is written for it.
    for (int a = 1; a < argc; ++a)
        if (argv[a][0] == '-') {
            std::fprintf(stderr, "mkarchive: %s is no option\n%s", argv[a], kUsage);
            return 2;
        }
    if (argc < 2) {
        std::fputs(kUsage, stderr);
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
    // True for SDS as well, so code that must tell the two apart has to test sds first.
    const bool mseed = kind == "mseed" || sds;
    if (!segy && !mseed && kind != "sac") {
        std::fprintf(stderr, "mkarchive: unknown archive kind %s\n", kind.c_str());
        return 2;
    }
#ifndef QUARVEL_HAVE_MSEED
    // Decided before any folder is made, so a build without libmseed leaves nothing half written.
    // The mini-SEED branches below are compiled out in such a build and rely on this return.
    if (mseed) {
        std::fprintf(stderr, "mkarchive: built without libmseed\n");
        return 2;
    }
#endif
    // The station's place (a name not among the sample stations takes QRV1's).
    const Site* site = &kSites[1];
    for (const Site& k : kSites)
        if (station == k.sta) site = &k;
    // Read as a station list is read (single precision), for the same distances to the metre.
    SyntheticGround ground;
    // Comes before the first MakeDirs, so a failure leaves the disk untouched. The event loop near
    // the end reads ground.predicted, which has to match this site.
    if (!ground.Predict(static_cast<double>(std::strtof(site->lat, nullptr)),
                        static_cast<double>(std::strtof(site->lon, nullptr)), site->north))
        return 1;
    const std::string home = root + "/archive/";
    samplefiles::MakeDirs(home);
    // Position c in this string is also the component number given to ground.Sample, so its order
    // must stay vertical, north, east. SEG-Y names carry the channel digit instead of the letter.
    const char* cmps = segy ? "123" : "ZNE";
#ifdef QUARVEL_HAVE_MSEED
    // SDS: one Steim-2 file per channel and day, location 00.
    for (int day = kFirstDay; sds && day < kFirstDay + 2; ++day) {
        // Hours left for this day, at most 24. With hours = 30 the first day gets 24 and the
        // second min(24, 6) = 6; with hours = 20 the second day comes to -4 and the loop ends
        // before a folder is made.
        const int dayHours = std::min(24, hours - (day - kFirstDay) * 24);
        if (dayHours <= 0) break;
        const double start = EpochOf(day, 0, 0, 0.0);
        // Number of the day's first sample, counted from the start of the whole archive, so the
        // second day carries on where the first ended: 86400 s at 0.01 s is sample 8640000.
        // Rounding matters because the division may land just under the whole number, and a plain
        // cast would then be one sample early.
        const std::int64_t first =
            static_cast<std::int64_t>(std::llround((start - EpochOf(kFirstDay, 0, 0, 0.0)) / kDelta));
        for (int c = 0; c < 3; ++c) {
            const std::string chan = std::string("BH") + cmps[c];
            const std::string dir = home + Format("%d/XQ/%s/%s.D/", kYear, station.c_str(), chan.c_str());
            samplefiles::MakeDirs(dir);
            const std::string path = dir + Format("XQ.%s.00.%s.D.%d.%03d", station.c_str(), chan.c_str(), kYear, day);
            // A whole day is held in memory at once: 24 hours of 360000 samples are 8640000
            // values, about 35 MB for each channel.
            std::vector<std::int32_t> samples(static_cast<std::size_t>(dayHours) * kPerHour);
            for (std::size_t i = 0; i < samples.size(); ++i)
                samples[i] = static_cast<std::int32_t>(
                    ground.Sample(first + static_cast<std::int64_t>(i), c, start + static_cast<double>(i) * kDelta));
            if (!samplefiles::WriteSteim2(path, {"XQ", station, "00", chan}, ms_time2hptime(kYear, day, 0, 0, 0, 0),
                                          1.0 / kDelta, samples)) {
                std::fprintf(stderr, "mkarchive: %s can not be written\n", path.c_str());
                return 1;
            }
        }
    }
#endif
    // Skipped altogether for SDS, whose files are complete by now.
    for (int day = kFirstDay; !sds && day < kFirstDay + 2; ++day) {
        CUserTime date;
        // Month 0 goes with a day counted from the start of the year; the calendar month and day
        // are then read back from tmCal for the folder and file names.
        date.SetTime(kYear, 0, day, 0, 0, 0, 0);
        const std::string dayDir =
            segy    ? home + "R" + std::to_string(day) + ".01/"
            : mseed ? home + Format("D%02d%02d%02d/", kYear % 100, date.tmCal.tm_mon, date.tmCal.tm_mday)
                    : home;
        samplefiles::MakeDirs(dayDir);
        // The second condition counts hours across both days: with hours = 30 the second day stops
        // after hour 5. The day's folder is made before this test, so a run of 24 hours or fewer
        // still leaves a second day folder for SEG-Y and hourly mini-SEED.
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
                            static_cast<std::int32_t>(ground.Sample(first + i, c, start + i * kDelta));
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
                    // Scale and gain undo the doubling of the samples below: a ground value of 150
                    // is stored as 300, and 300 * 2.0 / 4 gives 150 again. Change one of the three
                    // and the amplitudes no longer agree with the other formats.
                    s.scale = 2.0F;
                    s.gain = 4;
                    s.samples.resize(kPerHour);
                    for (int i = 0; i < kPerHour; ++i)
                        s.samples[static_cast<std::size_t>(i)] =
                            static_cast<std::int32_t>(2.0F * ground.Sample(first + i, c, start + i * kDelta));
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
                        s.samples[static_cast<std::size_t>(i)] = ground.Sample(first + i, c, start + i * kDelta);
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
        // Quake and prediction are paired by index alone, so both must keep the same order.
        const Prediction& r = ground.predicted[k];
        CUserTime origin;
        origin.SetTime(kYear, 0, q.jday, q.hour, q.minute, q.second);
        catalogue += Format("q%zu|%04d-%02d-%02dT%02d:%02d:%06.3f|%.2f|%.2f|%.1f|X|X|X|%zu|Mw|%.1f|X|%s\n", k + 1,
                            kYear, origin.tmCal.tm_mon, origin.tmCal.tm_mday, q.hour, q.minute, q.second, q.lat, q.lon,
                            q.depth, k + 1, q.mag, q.region);
        EventLine line;
        // The window opens 60 s before the predicted P: an arrival 400 s after the origin gives a
        // window from 340 s on. These figures must stay in step with the options named above the
        // catalogue.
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
    // Every sample site is listed, not just the one whose traces were written.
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
            // Horizontal azimuths follow the site's own north, and the remainder keeps east below
            // a full turn: a north of 350 puts east at 440, written as 80. The vertical gets 0.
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
