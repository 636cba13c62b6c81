// quarvel-events: geodesics against an independent computation, lines that quarvel reads
// back field by field, filters, malformed lines and FDSN station epochs.
#include "base/Station.h"
#include "base/mystd.h"
#include "tests/support/Quarvel.h"
#include "tools/common/StationXmlWriter.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <map>
#include <sstream>

namespace {

// Runs the built command-line programs from this directory as separate processes, each in its own
// temporary folder, and judges them by exit status, standard output and standard error. A test
// writes a station list and a catalogue, runs quarvel-events through Events(), and turns the
// printed event list into Line values with Parse(). Expected distances and azimuths come from
// Vincenty(). Two of the tests also feed the printed list to quarvel itself through
// CutFromSacArchive() and compare the SAC header of the cut with the parsed line.
const std::string kBin = QUARVEL_BIN_DIR;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Vincenty's inverse on WGS84: an independent check of the geodesics. sigma is the arc on
// the auxiliary sphere, as GeographicLib's a12.
struct Geo {
    double km, az, baz, deg;
};
// Takes degrees and solves from the first point to the second: az is the direction at point 1
// towards point 2, baz the direction at point 2 back towards point 1, both clockwise from north.
// The points must differ, because the sine of the arc between them is a divisor.
Geo Vincenty(double lat1, double lon1, double lat2, double lon2) {
    const double a = 6378137.0, f = 1 / 298.257223563, b = a * (1 - f), r = M_PI / 180;
    const double L = (lon2 - lon1) * r;
    // Reduced latitudes put both points on the auxiliary sphere, where the iteration below can use
    // plain spherical trigonometry.
    const double U1 = std::atan((1 - f) * std::tan(lat1 * r)), U2 = std::atan((1 - f) * std::tan(lat2 * r));
    const double sU1 = std::sin(U1), cU1 = std::cos(U1), sU2 = std::sin(U2), cU2 = std::cos(U2);
    // These live outside the loop because the series after it need the values of the last pass.
    // lambda starts at the true longitude difference, which is what it would be on a sphere.
    double lambda = L, sigma = 0, sS = 0, cS = 0, c2a = 0, c2m = 0;
    // Each pass corrects lambda for the flattening and stops once it moves by less than 1e-13
    // radians, under a micrometre on the ground. The cap of 200 passes guarantees an end for pairs
    // that converge slowly.
    for (int i = 0; i < 200; ++i) {
        const double sl = std::sin(lambda), cl = std::cos(lambda);
        sS = std::hypot(cU2 * sl, cU1 * sU2 - sU1 * cU2 * cl);
        cS = sU1 * sU2 + cU1 * cU2 * cl;
        sigma = std::atan2(sS, cS);
        const double sa = cU1 * cU2 * sl / sS;
        c2a = 1 - sa * sa;
        // c2a is 0 when the geodesic runs along the equator. The quotient would then be undefined,
        // and its term drops out of the correction, so 0 stands in for it.
        c2m = c2a != 0 ? cS - 2 * sU1 * sU2 / c2a : 0;
        const double C = f / 16 * c2a * (4 + f * (4 - 3 * c2a));
        const double next = L + (1 - C) * f * sa * (sigma + C * sS * (c2m + C * cS * (-1 + 2 * c2m * c2m)));
        const bool done = std::fabs(next - lambda) < 1e-13;
        lambda = next;
        if (done) break;
    }
    const double u2 = c2a * (a * a - b * b) / (b * b);
    // A scales the arc to a length on the ellipsoid and B feeds the small arc correction dS. Both
    // are series in u2, which is 0 for a geodesic along the equator, leaving A = 1 and B = 0.
    const double A = 1 + u2 / 16384 * (4096 + u2 * (-768 + u2 * (320 - 175 * u2)));
    const double B = u2 / 1024 * (256 + u2 * (-128 + u2 * (74 - 47 * u2)));
    const double dS =
        B * sS * (c2m + B / 4 * (cS * (-1 + 2 * c2m * c2m) - B / 6 * c2m * (-3 + 4 * sS * sS) * (-3 + 4 * c2m * c2m)));
    // Taken again because lambda was updated after the last sine and cosine in the loop.
    const double sl = std::sin(lambda), cl = std::cos(lambda);
    const double a1 = std::atan2(cU2 * sl, cU1 * sU2 - sU1 * cU2 * cl) / r;
    const double a2 = std::atan2(cU1 * sl, -sU1 * cU2 + cU1 * sU2 * cl) / r;
    // atan2 gives -180 to 180 degrees, and adding 360 before fmod brings this into 0 to 360. a2 is
    // the direction of travel on arrival, so a further 180 turns it back towards the start. For
    // Flinders Peak to Buninyong, a1 = -53.132 becomes 306.868, and a2 = -52.826 becomes 487.174
    // and then 127.174.
    return {b * A * (sigma - dS) / 1000, std::fmod(a1 + 360, 360), std::fmod(a2 + 180 + 360, 360), sigma / r};
}

const char* kHeader =
    "#EventID | Time | Latitude | Longitude | Depth/km | Author | Catalog | Contributor | ContributorID | MagType | "
    "Magnitude | MagAuthor | EventLocationName\n";

// The program runs with the temporary folder as its working directory, which is why the tests pass
// bare file names. Standard output and standard error stay apart, so the output can be parsed or
// written to a file without the messages.
fx::RunResult Events(const fx::TempDir& d, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {kBin + "/quarvel-events"};
    argv.insert(argv.end(), args.begin(), args.end());
    return fx::RunSeparate(argv, d.path(), "");
}

// One event of the list, with members in the order Parse() scans them: the start of the window,
// its length in minutes, the magnitude, the origin time, the place and depth, then azimuth, back
// azimuth and distance in kilometres and degrees. Days are days of the year, so there is no month.
struct Line {
    int wy, wd, wh, wm, len, oy, od, oh, om;
    double ws, mag, x2, os, lat, lon, dep, az, baz, km, deg;
    std::string region;
};
// Skips blank lines and lines starting with '#', and keeps the rest in their printed order. A line
// that does not scan fully fails the test but is still returned, with zeros in the numbers that
// were not reached, so the counts checked by callers stay meaningful.
std::vector<Line> Parse(const std::string& out) {
    std::vector<Line> lines;
    std::istringstream in(out);
    std::string text;
    while (std::getline(in, text)) {
        if (text.empty() || text[0] == '#') continue;
        Line l{};
        char region[256] = "";
        // 21 conversions are 20 numbers and the region. The width 255 leaves room for the
        // terminating zero in region[256]. The region needs at least one character between its
        // quotes to count, and anything after the closing quote, such as predicted phases, is left
        // unread.
        const int n = std::sscanf(
            text.c_str(), "%d %d %d %d %lf %d %lf %lf %d %d %d %d %lf %lf %lf %lf %lf %lf %lf %lf \"%255[^\"]\"", &l.wy,
            &l.wd, &l.wh, &l.wm, &l.ws, &l.len, &l.mag, &l.x2, &l.oy, &l.od, &l.oh, &l.om, &l.os, &l.lat, &l.lon,
            &l.dep, &l.az, &l.baz, &l.km, &l.deg, region);
        EXPECT_EQ(n, 21) << text;
        l.region = region;
        lines.push_back(l);
    }
    return lines;
}

// Cuts the event list in q's folder out of a SAC archive of one file from 10:00 of day 123
// at 20 Hz, and reads the Z trace of the event at 10:05:30.
void CutFromSacArchive(const fx::QuarvelRun& q, std::size_t samples, fx::SacFile& f) {
    fx::MakeDirs(q / "arch");
    fx::SacSpec s;
    s.hour = 10;
    s.delta = 0.05F;
    s.samples = fx::Signal(samples, 0.05, 0, 100, 1);
    // The name carries the start time, station and component, and has to agree with the hour set
    // in the spec.
    fx::WriteSac(q / "arch/2004.123.10.00.00.ABC.Z.sac", s);
    const fx::RunResult cut = q.Run({"ABC", "", "2", "arch", "out", "events.lst", "dist"});
    ASSERT_EQ(cut.status, 1) << cut.out;
    // The cut is named after the origin time in whole seconds, not after the start of the window,
    // in a folder of two-digit year and day: 2 May 2004 is day 123, hence 04123. A failed
    // assertion here only leaves this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE before
    // they use f.
    f = fx::ReadSac(q / "out/04123/2004.123.10.05.30.ABC.Z.sac");
    ASSERT_TRUE(f.ok) << cut.out;
}

TEST(EventsFromCatalogue, DistancesAndAzimuthsAgreeWithAnIndependentComputation) {
    fx::TempDir d;
    // Buninyong, and events from Flinders Peak (the classic test line: 54972.271 m, 306 52 05.37,
    // reverse 127 10 25.07) to the far side of the Earth.
    fx::WriteText(d / "st.stn", "AU BUNY -37.65282114 143.92649554 100 Buninyong\n");
    // The third event lies across the date line from the station. Its longitude difference is
    // 322.4 degrees and needs no reduction in Vincenty(), because lambda enters the geometry
    // through its sine and cosine. The last event is only a few kilometres away.
    const double events[][2] = {{-37.95103342, 144.42486789},
                                {38.2963, 142.498},
                                {-17.95, -178.48},
                                {64.1, -21.9},
                                {0.0, -60.0},
                                {-37.6, 143.9}};
    std::string cat = kHeader;
    // The month is a literal 0 followed by i + 1, so the events get months 01 to 06. The pattern
    // holds for up to nine events.
    for (std::size_t i = 0; i < std::size(events); ++i)
        cat += Format("e%zu|2010-0%zu-02T03:04:05.25|%.8f|%.8f|10|a|b|c|d|Mw|6.%zu|x|Region %zu\n", i, i + 1,
                      events[i][0], events[i][1], i, i);
    fx::WriteText(d / "cat.txt", cat);
    const fx::RunResult r = Events(d, {"--station", "BUNY", "--stations", "st.stn", "cat.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<Line> lines = Parse(r.out);
    // Must hold before the loop, which pairs line i with event i.
    ASSERT_EQ(lines.size(), std::size(events));
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(i);
        // The station list is read as quarvel reads it: in single precision.
        const Geo g = Vincenty(events[i][0], events[i][1], static_cast<double>(-37.65282114F),
                               static_cast<double>(143.92649554F));
        // The tolerances are just over one unit in the third decimal for kilometres and azimuths,
        // and in the fourth for degrees.
        EXPECT_NEAR(lines[i].km, g.km, 0.0011);
        EXPECT_NEAR(lines[i].az, g.az, 0.0011);
        EXPECT_NEAR(lines[i].baz, g.baz, 0.0011);
        EXPECT_NEAR(lines[i].deg, g.deg, 0.00011);
    }
    // The published values of the classic line check Vincenty() as well as the program. Rounding
    // the station's longitude to single precision can move it by up to 7.6e-6 degrees, about 0.7 m
    // at this latitude, which the tolerance of 1.1 m has to absorb.
    EXPECT_NEAR(lines[0].km, 54.972271, 0.0011);
    EXPECT_NEAR(lines[0].az, 306 + 52 / 60.0 + 5.37 / 3600, 0.0011);
    EXPECT_NEAR(lines[0].baz, 127 + 10 / 60.0 + 25.07 / 3600, 0.0011);
}

// Follows one event all the way: catalogue line, printed event list, a cut made by quarvel from
// that list, then the SAC header and the distance file. The region name holds quotes and commas
// and is longer than 127 characters, to test how it is quoted and shortened.
TEST(EventsFromCatalogue, QuarvelReadsEveryFieldBack) {
    fx::QuarvelRun q;
    fx::WriteText(q / "vexa.stn", "XX ABC 35.5 104.25 1843 vault\n");
    fx::WriteText(q / "cat.txt",
                  std::string(kHeader) +
                      "id1|2004-05-02T10:05:30.250Z|38.32|142.37|24.5|a|b|c|d|Mw|7.2|x|NEAR \"EAST\" COAST OF "
                      "HONSHU, JAPAN, A REGION NAME LONG ENOUGH TO BE CUT AT THE LENGTH THE EVENT LIST READER "
                      "KEEPS, WHICH IS ONE HUNDRED AND TWENTY-SEVEN\n");
    const fx::RunResult r =
        Events(q.dir(), {"--station", "ABC", "--stations", "vexa.stn", "--before", "90.5", "--length", "3", "cat.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    fx::WriteText(q / "events.lst", r.out);
    const Line l = Parse(r.out).at(0);
    // Parse() ends the name at the first quote, so the full 127 characters also show that the
    // quotes around EAST are gone. Had they been kept, the name would have ended after "NEAR ", 5
    // characters long.
    EXPECT_EQ(l.region.size(), 127U);
    EXPECT_EQ(l.region.find('"'), std::string::npos);
    // 5 min 30.25 s less 90.5 s is 239.75 s, or 3 min 59.75 s, so the subtraction has to borrow
    // from the minutes.
    EXPECT_EQ(l.wm, 3);
    EXPECT_DOUBLE_EQ(l.ws, 59.75);  // 10:05:30.25 - 90.5 s

    fx::SacFile f;
    // 12000 samples at 20 Hz last ten minutes, to 10:10, and hold the whole window from
    // 10:03:59.75 to 10:06:59.75.
    ASSERT_NO_FATAL_FAILURE(CutFromSacArchive(q, 12000, f));
    const SacHeader& h = f.head;
    // The event name is the origin time without separators: 2004, day 123, 10, 05, 30 and 250
    // milliseconds.
    EXPECT_EQ(std::string(h.k + sac::KEVNM.offset, 16), "2004123100530250");
    // SAC keeps these in single precision. Rounding the printed number to float first allows an
    // exact comparison.
    EXPECT_EQ(h.f[sac::EVLA], static_cast<float>(l.lat));
    EXPECT_EQ(h.f[sac::EVLO], static_cast<float>(l.lon));
    EXPECT_EQ(h.f[sac::EVDP], static_cast<float>(l.dep));
    EXPECT_EQ(h.f[sac::AZ], static_cast<float>(l.az));
    EXPECT_EQ(h.f[sac::BAZ], static_cast<float>(l.baz));
    EXPECT_EQ(h.f[sac::DIST], static_cast<float>(l.km));
    EXPECT_EQ(h.f[sac::GCARC], static_cast<float>(l.deg));
    // The window opens 90.5 s before the origin, so O is 90.5 s plus the one interval before.
    EXPECT_NEAR(h.f[sac::O], 90.55, 1e-3);
    // Three minutes and the one extra interval in front are 180.05 s, which is 3601 intervals or
    // 3602 samples.
    EXPECT_NEAR((h.i[sac::NPTS] - 1) * 0.05, 180.05, 1e-3);
    const std::string dist = fx::ReadText(q / "dist/DIST-files/events.dist");
    EXPECT_TRUE(Has(dist, " 7.2 0.0 ")) << dist;
    EXPECT_TRUE(Has(dist, l.region)) << dist;
}

TEST(EventsFromCatalogue, FiltersAndMalformedLines) {
    fx::TempDir d;
    // With the station at 0, 0 and the well-formed events on the equator, the distance in degrees
    // is close to the event's longitude, so the distance limits can be checked by eye.
    fx::WriteText(d / "st.stn", "XX ABC 0 0 0 site\n");
    fx::WriteText(d / "cat.txt", std::string(kHeader) +
                                     "a|2010-01-01T00:00:00|0|10|10|a|b|c|d|Mw|5.0|x|near\n"         // 10 deg
                                     "b|2010-01-01T00:00:00|0|50|10|a|b|c|d|Mw|6.0|x|far\n"          // 50 deg
                                     "c|2010-13-01T00:00:00|0|50|10|a|b|c|d|Mw|6.0|x|bad month\n"    // line 4
                                     "d|2010-01-01T00:00:00|0|30\n"                                  // line 5
                                     "e|2010-01-01T00:00:00|0|30|10|a|b|c|d|Mw||x|no magnitude\n"    // 30 deg
                                     "f|2010-01-01T00:00:00|x|30|10|a|b|c|d|Mw|5|x|bad latitude\n"   // line 7
                                     "g|2010-01-01T00:00:00|0|70|10|a|b|c|d|Mw|7.5|x|farther\n"      // 70 deg
                                     "h|2010-02-31T00:00:00|0|30|10|a|b|c|d|Mw|6.0|x|31 February\n"  // line 9
                                     "i|2011-02-29T00:00:00|0|30|10|a|b|c|d|Mw|6.0|x|not leap\n"     // line 10
                                     "j|2012-02-29T00:00:00|0|30|10|a|b|c|d|Mw|2.0|x|leap day\n");   // 30 deg
    struct Case {
        std::vector<std::string> filter;
        std::vector<std::string> regions;
        std::string said;  // why the others were left out
    };
    // Without a filter the five well-formed events are written. A minimum of 5.5 drops near (5.0),
    // leap day (2.0) and the event without a magnitude. A maximum of 6 keeps far at exactly 6.0,
    // so the limit is inclusive, and again drops the event without a magnitude. Distances from 20
    // to 60 drop the events at 10 and 70 degrees.
    const Case cases[] = {
        {{}, {"near", "far", "no magnitude", "farther", "leap day"}, "5 events written for ABC, 5 malformed lines"},
        {{"--min-mag", "5.5"},
         {"far", "farther"},
         "3 events left out: outside the magnitude range (or no magnitude)\n"},
        {{"--max-mag", "6"}, {"near", "far", "leap day"}, "2 events left out: outside the magnitude range"},
        {{"--min-dist", "20", "--max-dist", "60"},
         {"far", "no magnitude", "leap day"},
         "2 events left out: outside the distance range\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"--station", "ABC", "--stations", "st.stn"};
        args.insert(args.end(), c.filter.begin(), c.filter.end());
        args.emplace_back("cat.txt");
        const fx::RunResult r = Events(d, args);
        // Malformed lines do not make the run fail as long as the catalogue can be read. They are
        // reported on standard error whatever filter is given.
        EXPECT_EQ(r.status, 0);
        std::vector<std::string> regions;
        for (const Line& l : Parse(r.out))
            regions.push_back(l.region);
        EXPECT_EQ(regions, c.regions);
        EXPECT_TRUE(Has(r.err, c.said)) << r.err;
        for (const char* n :
             {"line 4 of cat.txt", "line 5 of cat.txt", "line 7 of cat.txt", "line 9 of cat.txt", "line 10 of cat.txt"})
            EXPECT_TRUE(Has(r.err, n)) << r.err;
    }
    // A full disk: the failed write ends the run with a message and status 1.
    if (access("/dev/full", W_OK) == 0) {
        // Both kinds of output are tried, the event list and the station list.
        for (const char* what : {"cat.txt", "--write-stations"}) {
            const std::string cmd = kBin + "/quarvel-events " +
                                    (std::string(what) == "cat.txt" ? "--station ABC --stations st.stn cat.txt"
                                                                    : "--write-stations fdsn.txt");
            fx::WriteText(d / "fdsn.txt",
                          "#Network|Station|Latitude|Longitude|Elevation|SiteName|StartTime|EndTime\n"
                          "XX|ABC|0|0|0|site|2000-01-01T00:00:00|\n");
            // A shell is needed for the redirection, and exec replaces it with the program, so the
            // status is the program's own.
            const fx::RunResult full = fx::RunSeparate({"/bin/sh", "-c", "exec " + cmd + " >/dev/full"}, d.path(), "");
            EXPECT_EQ(full.status, 1) << what;
            EXPECT_TRUE(Has(full.err, "could not be written to standard output")) << full.err;
        }
    }
    // A document that is no catalogue is refused in one line naming what it is, not read a
    // line at a time as malformed events.
    fx::WriteText(d / "inv.xml", samplefiles::StationXmlText({samplefiles::XmlChannel{}}));
    fx::WriteText(d / "notes.txt", "station notes\nsecond line\nthird line\n");
    for (const auto& [file, said] : std::vector<std::pair<std::string, std::string>>{
             {"inv.xml",
              "quarvel-events: inv.xml is an XML document of root <FDSNStationXML> (StationXML), neither "
              "FDSN event text nor QuakeML\n"},
             {"notes.txt",
              "quarvel-events: notes.txt is neither FDSN event text (its first line holds no field "
              "separated by '|') nor QuakeML\n"}}) {
        const fx::RunResult r = Events(d, {"--station", "ABC", "--stations", "st.stn", file});
        EXPECT_EQ(r.status, 1);
        // Compared whole, so that a second message, such as one for each line of the file, would
        // fail the test.
        EXPECT_EQ(r.err, said);
        EXPECT_EQ(r.out, "");
    }
    // An empty catalogue is named as such.
    fx::WriteText(d / "empty.txt", kHeader);
    EXPECT_TRUE(Has(Events(d, {"--station", "ABC", "--stations", "st.stn", "empty.txt"}).err,
                    "quarvel-events: empty.txt is an empty catalogue: it holds no event\n"));
    // Fields of blanks only are empty: no magnitude, no region name.
    fx::WriteText(d / "blank.txt", std::string(kHeader) + "z|2010-01-01T00:00:00|0|10|10|a|b|c|d|Mw|  |x|   \n");
    const std::vector<Line> blank = Parse(Events(d, {"--station", "ABC", "--stations", "st.stn", "blank.txt"}).out);
    ASSERT_EQ(blank.size(), 1U);
    // -12345 is SAC's mark for an undefined value, and so tells a missing magnitude from a
    // magnitude of 0.
    EXPECT_EQ(blank[0].mag, -12345.0);
    // The placeholder keeps the quoted field from being empty, which Parse() would not count as a
    // region.
    EXPECT_EQ(blank[0].region, "-");
    // Status 1 is for a request that is well formed but can not be met, here a station that the
    // list does not hold. The two calls after it, without a station list and with a length that is
    // not a whole number, are errors of usage and end with 2.
    EXPECT_EQ(Events(d, {"--station", "NONE", "--stations", "st.stn", "cat.txt"}).status, 1);
    EXPECT_EQ(Events(d, {"--station", "ABC", "cat.txt"}).status, 2);
    EXPECT_EQ(Events(d, {"--station", "ABC", "--stations", "st.stn", "--length", "2.5", "cat.txt"}).status, 2);
}

TEST(EventsFromCatalogue, StationEpochsAndAStationListQuarvelReads) {
    fx::TempDir d;
    fx::WriteText(d / "fdsn.txt",
                  "#Network | Station | Latitude | Longitude | Elevation | SiteName | StartTime | EndTime\n"
                  "XQ|QRV1|10.0|20.0|100|Old vault|2001-01-01T00:00:00|2005-01-01T00:00:00\n"
                  "XQ|QRV1|11.0|21.0|150|New vault, borehole|2005-01-01T00:00:00|\n"
                  "XQ|QRV2|12.0|22.0|200||2001-01-01T00:00:00|\n"
                  "XQ|QRV3|not a number\n");
    fx::WriteText(d / "cat.txt", std::string(kHeader) +
                                     "a|2004-06-01T00:00:00|10|20|10|a|b|c|d|Mw|5|x|then\n"
                                     "b|2006-06-01T00:00:00|10|20|10|a|b|c|d|Mw|5|x|now\n"
                                     "c|2000-06-01T00:00:00|10|20|10|a|b|c|d|Mw|5|x|before\n");
    const fx::RunResult r = Events(d, {"--station", "QRV1", "--stations", "fdsn.txt", "cat.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<Line> lines = Parse(r.out);
    ASSERT_EQ(lines.size(), 2U);  // no epoch is open in 2000
    // The event of 2004 lies exactly at the old vault, so the distance is 0. The event of 2006 has
    // the same coordinates but is measured from the new vault at 11, 21.
    EXPECT_NEAR(lines[0].km, 0.0, 1e-9);
    EXPECT_NEAR(lines[1].km, Vincenty(10, 20, 11, 21).km, 0.0011);

    const fx::RunResult list = Events(d, {"--write-stations", "fdsn.txt"});
    ASSERT_EQ(list.status, 0) << list.err;
    EXPECT_TRUE(Has(list.err, "line 5 of fdsn.txt")) << list.err;
    fx::WriteText(d / "vexa.stn", list.out);
    CStation one;
    // The list is read back with quarvel's own station reader, which shows that the written
    // columns are the ones it expects.
    ASSERT_TRUE(one.SetStationfromFile((d / "vexa.stn").c_str(), "QRV1"));
    // A station list has no epochs, and the latitude shows that the later of the two was written.
    // 11 is exact in single precision, so equality is sound.
    EXPECT_EQ(one.fLat, 11.0F);
    EXPECT_EQ(std::string(one.szNet), "XQ");
    EXPECT_EQ(std::string(one.szRemark), "New vault, borehole");
    // The empty site name must not shift or spoil the other fields of this line.
    CStation two;
    ASSERT_TRUE(two.SetStationfromFile((d / "vexa.stn").c_str(), "QRV2"));
    EXPECT_EQ(two.fLon, 22.0F);
}

// The same station code in two networks is two stations: without --network the run is
// refused, with it the named network's place is used; in FDSN text and in a station list.
TEST(EventsFromCatalogue, OneCodeInTwoNetworksNeedsTheNetwork) {
    fx::TempDir d;
    fx::WriteText(d / "fdsn.txt",
                  "#Network|Station|Latitude|Longitude|Elevation|SiteName|StartTime|EndTime\n"
                  "XQ|QRV1|10.0|20.0|100|Here|2001-01-01T00:00:00|\n"
                  "YY|QRV1|30.0|40.0|100|There|2001-01-01T00:00:00|\n"
                  "XQ|QRV2|12.0|22.0|200|Alone|2001-01-01T00:00:00|\n");
    fx::WriteText(d / "list.stn",
                  "XQ QRV1 10.0 20.0 100 Here\nYY QRV1 30.0 40.0 100 There\nXQ QRV2 12.0 22.0 200 Alone\n");
    // The event lies at the place of YY.QRV1, so the distance tells which station was used: 0 for
    // YY, and the way from 30, 40 to 10, 20 for XQ.
    fx::WriteText(d / "cat.txt", std::string(kHeader) + "a|2004-06-01T00:00:00|30|40|10|a|b|c|d|Mw|5|x|there\n");
    for (const char* stations : {"fdsn.txt", "list.stn"}) {
        SCOPED_TRACE(stations);
        const fx::RunResult both = Events(d, {"--station", "QRV1", "--stations", stations, "cat.txt"});
        EXPECT_EQ(both.status, 1);
        EXPECT_TRUE(Has(both.err, "station QRV1 is in more than one network of " + std::string(stations) +
                                      " (XQ, YY); name one with --network"))
            << both.err;
        EXPECT_EQ(both.out, "");

        const fx::RunResult yy = Events(d, {"--station", "QRV1", "--network", "YY", "--stations", stations, "cat.txt"});
        ASSERT_EQ(yy.status, 0) << yy.err;
        ASSERT_EQ(Parse(yy.out).size(), 1U);
        EXPECT_NEAR(Parse(yy.out)[0].km, 0.0, 1e-9);
        const fx::RunResult xq = Events(d, {"--station", "QRV1", "--network", "XQ", "--stations", stations, "cat.txt"});
        ASSERT_EQ(xq.status, 0) << xq.err;
        EXPECT_NEAR(Parse(xq.out)[0].km, Vincenty(10, 20, 30, 40).km, 0.0011);

        // QRV2 is in XQ alone. A network that does not hold it is an error and not a hint to be
        // ignored, while leaving the network out is fine for a code that occurs once.
        const fx::RunResult none =
            Events(d, {"--station", "QRV2", "--network", "YY", "--stations", stations, "cat.txt"});
        EXPECT_EQ(none.status, 1);
        EXPECT_TRUE(Has(none.err, "station YY.QRV2 is not in")) << none.err;
        EXPECT_EQ(Events(d, {"--station", "QRV2", "--stations", stations, "cat.txt"}).status, 0);
    }
}

// From a catalogue to cuts placed around predicted P, with P, S and PcP marked in the header.
TEST(EventsFromCatalogue, WindowsAroundPredictedPWithPhasesMarked) {
    fx::QuarvelRun q;
    fx::WriteText(q / "vexa.stn", "XX ABC 35.5 104.25 1843 vault\n");
    // The second event is about 167 degrees from the station, far beyond the distances at which
    // PcP, the reflection from the core, arrives. With the window tied to PcP it has to be left
    // out.
    fx::WriteText(q / "cat.txt", std::string(kHeader) +
                                     "id1|2004-05-02T10:05:30.250Z|38.32|142.37|24.5|a|b|c|d|Mw|7.2|x|HONSHU\n"
                                     "id2|2004-05-02T10:20:00Z|-38.0|-60.0|10|a|b|c|d|Mw|6.0|x|ARGENTINA\n");
    const fx::RunResult r =
        Events(q.dir(), {"--station", "ABC", "--stations", "vexa.stn", "--phases", "firstP,firstS,PcP", "--relative-to",
                         "PcP", "--before", "60", "--length", "3", "cat.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Has(r.err, "1 events left out: no PcP arrival at ABC")) << r.err;
    const std::vector<Line> lines = Parse(r.out);
    ASSERT_EQ(lines.size(), 1U) << r.out;
    const Line& l = lines[0];

    // The phases as quarvel-times gives them at the line's own distance and depth.
    const fx::RunResult tt = fx::RunSeparate(
        {kBin + "/quarvel-times", "--phases", "firstP,firstS,PcP", "--depth", "24.5", Format("%.4f", l.deg)},
        q.dir().path(), "");
    ASSERT_EQ(tt.status, 0) << tt.err;
    std::map<std::string, double> t;
    std::istringstream ttIn(tt.out);
    // Each row is read as two fields that are not used, the phase name, its time and one more
    // field. The names are the phases found, so firstP appears as P.
    for (std::string name, a, b, ray; ttIn >> a >> b >> name;)
        ttIn >> t[name] >> ray;
    // Checked before the times are used, because t["P"] on a missing key would insert a time of 0.
    ASSERT_TRUE(t.count("P") && t.count("S") && t.count("PcP")) << tt.out;
    // The phases follow the quoted region name in the order they were asked for, with times in
    // seconds after the origin, to the millisecond.
    EXPECT_TRUE(Has(r.out, Format("\"HONSHU\" P %.3f S %.3f PcP %.3f\n", t["P"], t["S"], t["PcP"]))) << r.out;
    // The window opens 60 s before PcP.
    const double start = (l.wh - l.oh) * 3600.0 + (l.wm - l.om) * 60.0 + l.ws - l.os;
    EXPECT_NEAR(start, t["PcP"] - 60, 1.5e-3);

    fx::WriteText(q / "events.lst", r.out);
    fx::SacFile f;
    // 72000 samples are an hour of data, because this window opens minutes after the origin and
    // not before it as in the shorter cut.
    ASSERT_NO_FATAL_FAILURE(CutFromSacArchive(q, 72000, f));
    const SacHeader& h = f.head;
    const float o = h.f[sac::O];
    EXPECT_NEAR(o, 60 - t["PcP"] + 0.05, 0.051);  // the first sample is on the archive's grid
    // Marks and origin are counted from the same reference time, so their difference is the travel
    // time itself.
    EXPECT_NEAR(h.f[sac::A] - o, t["P"], 1e-3);
    EXPECT_NEAR(h.f[sac::T0] - o, t["S"], 1e-3);
    EXPECT_NEAR(h.f[sac::T0 + 1] - o, t["PcP"], 1e-3);
    // The first phase went to A and the other two to T0 and T1, so T2 has to be left undefined.
    EXPECT_EQ(h.f[sac::T0 + 2], sac::kUndef);
    // SAC text fields are 8 characters padded with blanks and have no terminating zero, hence the
    // explicit length.
    EXPECT_EQ(std::string(h.k + sac::KA.offset, 8), "P       ");
    EXPECT_EQ(std::string(h.k + sac::KT(0).offset, 8), "S       ");
    EXPECT_EQ(std::string(h.k + sac::KT(1).offset, 8), "PcP     ");
}

// The sample archives' event lists are what quarvel-events predicts from their catalogue at
// each station (the synthetic P and S arrive at those times), the stations lie at distances
// degrees apart, and examples/ holds the sample station's lists as they are written.
TEST(EventsFromCatalogue, SampleArchivesCarryTheirOwnPredictions) {
    std::map<std::string, double> honshu;  // station: distance of the first quake, degrees
    for (const char* station : {"QRV1", "QRV2", "QRV3", "QRV4"}) {
        SCOPED_TRACE(station);
        fx::TempDir d;
        ASSERT_EQ(fx::Run({kBin + "/mkarchive", ".", "sac", station, "1"}, d.path(), "").status, 0);
        const fx::RunResult r = fx::Run({kBin + "/quarvel-events", "--station", station, "--stations", "vexa.stn",
                                         "--relative-to", "firstP", "--before", "60", "catalogue.txt"},
                                        d.path(), "");
        ASSERT_EQ(r.status, 0) << r.out;
        const std::string written = fx::ReadText(d / "events.lst");
        // Standard output, without the summary on standard error.
        std::istringstream out(r.out);
        std::string printed;
        // rfind from position 0 matches a prefix only, so just the lines that begin with the
        // program's name are dropped.
        for (std::string line; std::getline(out, line);)
            if (line.rfind("quarvel-events:", 0) != 0) printed += line + "\n";
        EXPECT_EQ(printed, written);
        std::istringstream first(written.substr(written.find('\n') + 1));
        std::string field;
        for (int i = 0; i < 19 && first >> field;)
            ++i;
        honshu[station] = std::stod(field);
        if (std::string(station) == "QRV1") {
            // The examples must equal the generated files byte for byte, so a change to what
            // mkarchive writes for QRV1 means renewing them too.
            EXPECT_EQ(fx::ReadText(QUARVEL_SOURCE_DIR "/examples/events.lst"), written);
            EXPECT_EQ(fx::ReadText(QUARVEL_SOURCE_DIR "/examples/vexa.stn"), fx::ReadText(d / "vexa.stn"));
        }
    }
    for (const auto& [a, da] : honshu)
        for (const auto& [b, db] : honshu)
            if (a < b) {
                // The condition a < b takes each pair once, six pairs for the four stations, and
                // never compares a station with itself.
                EXPECT_GT(std::fabs(da - db), 2.0) << a << " and " << b;
            }
}

}  // namespace
