// quarvel-events: writes a station's event list from an FDSN text catalogue, with distances
// and azimuths on the WGS84 ellipsoid and predicted phase arrivals; or turns an FDSN station
// text file into a station list.
#include "base/CommandLine.h"
#include "base/Handles.h"
#include "base/Station.h"
#include "base/UserTime.h"
#include "base/mystd.h"
#include "driver/Event.h"
#include "traveltime/TravelTime.h"

#include <GeographicLib/Geodesic.hpp>
#include <getopt.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kMaxLine = 65535;

const char* const kUsage =
    "Usage: quarvel-events --station NAME [--network NET] --stations FILE [--before SEC] [--length MIN]\n"
    "                      [--phases LIST] [--model M] [--relative-to PHASE]\n"
    "                      [--min-mag M] [--max-mag M] [--min-dist DEG] [--max-dist DEG] CATALOGUE\n"
    "       quarvel-events --write-stations FDSNFILE\n"
    "Writes the event list of one station from an FDSN text catalogue (format=text) to\n"
    "standard output. FILE is a quarvel station list or an FDSN station text file.\n"
    "\n"
    "  --station NAME      the station's code\n"
    "  --network NET       the station's network, where the code is in more than one\n"
    "  --stations FILE     station list, or FDSN station text (level=station)\n"
    "  --before SEC        window start before the origin time, or before the arrival of\n"
    "                      --relative-to (default 60)\n"
    "  --length MIN        window length in minutes (default 30)\n"
    "  --phases LIST       predicted arrivals written as the line's phases, at most ten\n"
    "                      (default firstP,firstS; none for no phases); see quarvel-times(1)\n"
    "  --model M           Earth model: ak135 (default), iasp91 or a .tvel file\n"
    "  --relative-to PHASE place each window around the phase's first arrival; events\n"
    "                      without one at the station are left out\n"
    "  --min-mag, --max-mag M     magnitude range\n"
    "  --min-dist, --max-dist DEG great-circle distance range, degrees\n"
    "  --write-stations FDSNFILE  write a station list from FDSN station text instead\n"
    "  --help, --version\n";

std::vector<std::string> SplitBars(const std::string& line) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        const auto bar = line.find('|', start);
        out.push_back(line.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
        if (bar == std::string::npos) return out;
        start = bar + 1;
    }
}

// ISO 8601 as the services write it: YYYY-MM-DDTHH:MM:SS[.fraction][Z].
std::optional<CUserTime> ParseTime(const std::string& text) {
    const std::string t = Stripped(text);
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, used = 0;
    char sep = 0;
    if (std::sscanf(t.c_str(), "%4d-%2d-%2d%c%2d:%2d:%2d%n", &y, &mo, &d, &sep, &h, &mi, &s, &used) != 7)
        return std::nullopt;
    if (sep != 'T' && sep != ' ') return std::nullopt;
    std::string rest = t.substr(static_cast<std::size_t>(used));
    double frac = 0.0;
    if (!rest.empty() && rest[0] == '.') {
        std::size_t digits = 1;
        while (digits < rest.size() && std::isdigit(static_cast<unsigned char>(rest[digits])))
            ++digits;
        if (digits == 1) return std::nullopt;
        std::string number = "0";
        number.append(rest, 0, digits);
        frac = std::strtod(number.c_str(), nullptr);
        rest = rest.substr(digits);
    }
    if (rest == "Z") rest.clear();
    if (!rest.empty()) return std::nullopt;
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (y < 1 || y > 9999 || mo < 1 || mo > 12 || d < 1 || h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 60)
        return std::nullopt;
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    if (d > kDays[mo - 1] + (mo == 2 && leap ? 1 : 0)) return std::nullopt;  // 31 February
    CUserTime out;
    out.SetTime(y, mo, d, h, mi, static_cast<double>(s) + frac);
    return out;
}

// One epoch of a station: where it stood from `start` until `end` (open when unset).
struct Epoch {
    std::string net, sta, site;
    double lat = 0, lon = 0, elev = 0;
    std::optional<CUserTime> start, end;
};

bool IsFdsnStationText(const std::string& path) {
    StdioHandle f(std::fopen(path.c_str(), "r"));
    if (!f) return false;
    std::string line;
    bool tooLong = false;
    if (!ReadBoundedLine(f.get(), line, kMaxLine, tooLong)) return false;
    // Some services set the header's bars apart with blanks.
    std::string bare;
    for (const char ch : line)
        if (ch != ' ' && ch != '\t' && ch != '\r') bare += ch;
    return bare == "#Network|Station|Latitude|Longitude|Elevation|SiteName|StartTime|EndTime";
}

bool ReadFdsnStations(const std::string& path, std::vector<Epoch>& out) {
    StdioHandle f(std::fopen(path.c_str(), "r"));
    if (!f) {
        std::fprintf(stderr, "quarvel-events: %s can not be opened\n", path.c_str());
        return false;
    }
    std::string line;
    bool tooLong = false;
    int lineNo = 0;
    while (ReadBoundedLine(f.get(), line, kMaxLine, tooLong)) {
        ++lineNo;
        const std::string t = Stripped(line);
        if (t.empty() || t[0] == '#') continue;
        const std::vector<std::string> fields = SplitBars(t);
        Epoch e;
        bool ok = !tooLong && fields.size() >= 8;
        if (ok) {
            e.net = Stripped(fields[0]);
            e.sta = Stripped(fields[1]);
            e.site = Stripped(fields[5]);
            ok = !e.net.empty() && !e.sta.empty() && ParseReal(fields[2], e.lat) && ParseReal(fields[3], e.lon) &&
                 ParseReal(fields[4], e.elev) && std::fabs(e.lat) <= 90 && std::fabs(e.lon) <= 360;
            e.start = ParseTime(fields[6]);
            if (!Stripped(fields[7]).empty()) {
                e.end = ParseTime(fields[7]);
                ok = ok && e.end.has_value();
            }
            ok = ok && e.start.has_value() && e.net.find(' ') == std::string::npos &&
                 e.sta.find(' ') == std::string::npos;
        }
        if (!ok) {
            std::fprintf(stderr, "quarvel-events: line %d of %s is malformed and passed over\n", lineNo, path.c_str());
            continue;
        }
        out.push_back(std::move(e));
    }
    return true;
}

// Writes the newest epoch of every station as a station-list line, in the order first seen.
int WriteStations(const std::string& path) {
    if (!IsFdsnStationText(path)) {
        std::fprintf(stderr, "quarvel-events: %s is not FDSN station text (its first line is not the header)\n",
                     path.c_str());
        return 1;
    }
    std::vector<Epoch> epochs;
    if (!ReadFdsnStations(path, epochs)) return 1;
    std::vector<std::string> order;
    std::map<std::string, Epoch> newest;
    for (const Epoch& e : epochs) {
        const std::string key = e.net + " " + e.sta;
        const auto it = newest.find(key);
        if (it == newest.end()) {
            order.push_back(key);
            newest.emplace(key, e);
        } else if (it->second.start.value() < e.start.value()) {
            it->second = e;
        }
    }
    std::printf("# net sta lat lon elev site (from %s)\n", path.c_str());
    for (const std::string& key : order) {
        const Epoch& e = newest.at(key);
        std::printf("%s %s %.6f %.6f %.1f %s\n", e.net.c_str(), e.sta.c_str(), e.lat, e.lon, e.elev,
                    e.site.empty() ? "-" : e.site.c_str());
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "quarvel-events: the station list could not be written to standard output (%s)\n",
                     std::strerror(errno));
        return 1;
    }
    return 0;
}

struct Options {
    std::string station, network, stations, catalogue, writeStations;
    double before = 60.0;
    double length = 30.0;
    std::optional<double> minMag, maxMag, minDist, maxDist;
    std::vector<std::string> phases{"firstP", "firstS"};
    std::string model = "ak135";
    std::string relativeTo;
};

int Usage(const std::string& why) { return cli::UsageError("quarvel-events", why, kUsage); }

int ParseOptions(int argc, char** argv, Options& o) {
    enum {
        kStation = 1,
        kStations,
        kBefore,
        kLength,
        kMinMag,
        kMaxMag,
        kMinDist,
        kMaxDist,
        kWrite,
        kPhases,
        kModel,
        kRelative,
        kNetwork
    };
    static const option kOptions[] = {
        {"station", required_argument, nullptr, kStation},      {"stations", required_argument, nullptr, kStations},
        {"before", required_argument, nullptr, kBefore},        {"length", required_argument, nullptr, kLength},
        {"min-mag", required_argument, nullptr, kMinMag},       {"max-mag", required_argument, nullptr, kMaxMag},
        {"min-dist", required_argument, nullptr, kMinDist},     {"max-dist", required_argument, nullptr, kMaxDist},
        {"write-stations", required_argument, nullptr, kWrite}, {"phases", required_argument, nullptr, kPhases},
        {"model", required_argument, nullptr, kModel},          {"relative-to", required_argument, nullptr, kRelative},
        {"network", required_argument, nullptr, kNetwork},      {"help", no_argument, nullptr, cli::kHelp},
        {"version", no_argument, nullptr, cli::kVersion},       {nullptr, 0, nullptr, 0},
    };
    opterr = 0;
    int c = 0;
    while ((c = getopt_long(argc, argv, ":", kOptions, nullptr)) != -1) {
        double v = 0;
        const bool number = optarg != nullptr && ParseReal(optarg, v);
        switch (c) {
            case kStation:
                o.station = optarg;
                break;
            case kStations:
                o.stations = optarg;
                break;
            case kNetwork:
                o.network = optarg;
                break;
            case kWrite:
                o.writeStations = optarg;
                break;
            case kPhases: {
                std::string error;
                if (std::string(optarg) == "none")
                    o.phases.clear();
                else if (!traveltime::ParsePhaseList(optarg, o.phases, error))
                    return Usage(error);
                if (o.phases.size() > kMaxEventPhases) return Usage("--phases takes at most ten phases");
                break;
            }
            case kModel:
                o.model = optarg;
                break;
            case kRelative:
                o.relativeTo = optarg;
                if (traveltime::PhaseId(o.relativeTo) < 0) return Usage("unknown phase \"" + o.relativeTo + "\"");
                break;
            case kBefore:
            case kLength:
            case kMinMag:
            case kMaxMag:
            case kMinDist:
            case kMaxDist:
                if (!number) return Usage(std::string(argv[optind - 1]) + " needs a number");
                if (c == kBefore) o.before = v;
                if (c == kLength) o.length = v;
                if (c == kMinMag) o.minMag = v;
                if (c == kMaxMag) o.maxMag = v;
                if (c == kMinDist) o.minDist = v;
                if (c == kMaxDist) o.maxDist = v;
                break;
            default:
                return cli::Common(c, argv, "quarvel-events", kUsage);
        }
    }
    if (!o.writeStations.empty()) return optind == argc ? -1 : Usage("--write-stations takes no catalogue");
    if (optind != argc - 1) return Usage(optind >= argc ? "the CATALOGUE is missing" : "give exactly one CATALOGUE");
    o.catalogue = argv[optind];
    if (o.station.empty() || o.stations.empty()) return Usage("--station and --stations are needed");
    // quarvel takes whole minutes of window and starts before the origin at most a year.
    if (o.length < 0 || o.length > 527040 || o.length != std::floor(o.length))
        return Usage("--length is a whole number of minutes, 0 to 527040");
    if (std::fabs(o.before) > 3.15e7) return Usage("--before is out of range");
    return -1;
}

// Where the station stood at a time: from a station list (one place) or FDSN epochs.
class StationPlace {
public:
    bool Load(const Options& o) {
        StdioHandle probe(std::fopen(o.stations.c_str(), "r"));
        if (!probe) {
            std::fprintf(stderr, "quarvel-events: %s can not be opened\n", o.stations.c_str());
            return false;
        }
        probe.reset();
        if (IsFdsnStationText(o.stations)) {
            std::vector<Epoch> all;
            if (!ReadFdsnStations(o.stations, all)) return false;
            std::vector<std::string> nets;
            for (Epoch& e : all) {
                if (e.sta != o.station || (!o.network.empty() && e.net != o.network)) continue;
                if (std::find(nets.begin(), nets.end(), e.net) == nets.end()) nets.push_back(e.net);
                epochs_.push_back(std::move(e));
            }
            return OneNetwork(o, nets);
        }
        // Read as quarvel reads it.
        std::vector<std::string> nets = CStation::NetworksOf(o.stations.c_str(), o.station.c_str());
        if (!o.network.empty()) std::erase_if(nets, [&](const std::string& n) { return n != o.network; });
        if (!OneNetwork(o, nets)) return false;
        CStation st;
        if (!st.SetStationfromFile(o.stations.c_str(), o.station.c_str(), nets.front().c_str())) {
            std::fprintf(stderr, "quarvel-events: station %s is not in %s\n", o.station.c_str(), o.stations.c_str());
            return false;
        }
        fixed_ = true;
        lat_ = st.fLat;
        lon_ = st.fLon;
        return true;
    }
    // False when no epoch of the station is open at the time.
    bool At(const CUserTime& t, double& lat, double& lon) const {
        if (fixed_) {
            lat = lat_;
            lon = lon_;
            return true;
        }
        for (const Epoch& e : epochs_) {
            if (t < e.start.value()) continue;
            if (e.end && !(t < e.end.value())) continue;
            lat = e.lat;
            lon = e.lon;
            return true;
        }
        return false;
    }

private:
    // The same code in two networks is two stations: one must be named.
    static bool OneNetwork(const Options& o, const std::vector<std::string>& nets) {
        const std::string who = o.network.empty() ? o.station : o.network + "." + o.station;
        if (nets.empty()) {
            std::fprintf(stderr, "quarvel-events: station %s is not in %s\n", who.c_str(), o.stations.c_str());
            return false;
        }
        if (nets.size() > 1) {
            std::string list;
            for (const std::string& n : nets)
                list += (list.empty() ? "" : ", ") + n;
            std::fprintf(stderr,
                         "quarvel-events: station %s is in more than one network of %s (%s); name one with --network\n",
                         o.station.c_str(), o.stations.c_str(), list.c_str());
            return false;
        }
        return true;
    }

    bool fixed_ = false;
    double lat_ = 0, lon_ = 0;
    std::vector<Epoch> epochs_;
};

int WriteEvents(const Options& o) {
    StationPlace place;
    if (!place.Load(o)) return 1;
    StdioHandle f(std::fopen(o.catalogue.c_str(), "r"));
    if (!f) {
        std::fprintf(stderr, "quarvel-events: %s can not be opened\n", o.catalogue.c_str());
        return 1;
    }
    std::unique_ptr<traveltime::CEarthModel> model;
    if (!o.phases.empty() || !o.relativeTo.empty()) {
        std::string error;
        model = traveltime::CEarthModel::Load(o.model, error);
        if (!model) {
            std::fprintf(stderr, "quarvel-events: %s\n", error.c_str());
            return 1;
        }
    }
    std::optional<traveltime::CTravelTimes> times;
    if (model) times.emplace(*model);
    int noArrival = 0;
    int tooDeep = 0;
    const GeographicLib::Geodesic& wgs84 = GeographicLib::Geodesic::WGS84();
    std::printf(
        "# %s from %s: window (year day hh mm ss minutes) magnitude 0 | origin (year day hh mm ss) "
        "lat lon depth(km) az baz dist(km) gcarc(deg) \"region\" [phase seconds-after-origin]...\n",
        o.station.c_str(), o.catalogue.c_str());
    std::string line;
    bool tooLong = false;
    int lineNo = 0;
    int written = 0;
    int malformed = 0;
    auto bad = [&](const char* why) {
        std::fprintf(stderr, "quarvel-events: line %d of %s is malformed (%s) and passed over\n", lineNo,
                     o.catalogue.c_str(), why);
        ++malformed;
    };
    while (ReadBoundedLine(f.get(), line, kMaxLine, tooLong)) {
        ++lineNo;
        if (tooLong) {
            bad("too long");
            continue;
        }
        const std::string t = Stripped(line);
        if (t.empty() || t[0] == '#') continue;
        const std::vector<std::string> fields = SplitBars(t);
        if (fields.size() < 13) {
            bad("fewer than 13 fields");
            continue;
        }
        const std::optional<CUserTime> origin = ParseTime(fields[1]);
        double lat = 0, lon = 0, depth = 0, mag = -12345.0;
        if (!origin) {
            bad("time");
            continue;
        }
        if (!ParseReal(fields[2], lat) || !ParseReal(fields[3], lon) || std::fabs(lat) > 90 || std::fabs(lon) > 360) {
            bad("position");
            continue;
        }
        if (!ParseReal(fields[4], depth)) {
            bad("depth");
            continue;
        }
        const bool hasMag = !Stripped(fields[10]).empty();
        if (hasMag && !ParseReal(fields[10], mag)) {
            bad("magnitude");
            continue;
        }
        if ((o.minMag || o.maxMag) && !hasMag) continue;
        if ((o.minMag && mag < *o.minMag) || (o.maxMag && mag > *o.maxMag)) continue;
        double stla = 0, stlo = 0;
        if (!place.At(*origin, stla, stlo)) continue;  // the station was not there then
        double s12 = 0, azi1 = 0, azi2 = 0;
        const double a12 = wgs84.Inverse(lat, lon, stla, stlo, s12, azi1, azi2);
        if ((o.minDist && a12 < *o.minDist) || (o.maxDist && a12 > *o.maxDist)) continue;
        const double az = std::fmod(azi1 + 360.0, 360.0);
        const double baz = std::fmod(azi2 + 180.0 + 360.0, 360.0);

        // Predicted arrivals from the catalogue's depth (a source above sea level starts at the
        // surface).
        EventLine out;
        double windowStart = -o.before;
        if (times) {
            const bool ok = times->SetDepth(std::max(depth, 0.0));
            if (!ok) ++tooDeep;
            if (!o.relativeTo.empty()) {
                const std::optional<traveltime::Arrival> a =
                    ok ? times->First(o.relativeTo, a12) : std::optional<traveltime::Arrival>();
                if (!a) {
                    ++noArrival;
                    continue;
                }
                windowStart += a->time;
            }
            for (const std::string& ph : ok ? o.phases : std::vector<std::string>()) {
                if (const std::optional<traveltime::Arrival> a = times->First(ph, a12))
                    out.phases.emplace_back(a->phase, a->time);
            }
        }
        out.windowBegin = *origin + windowStart;
        out.minutes = static_cast<int>(o.length);
        out.magnitude = mag;
        out.origin = *origin;
        out.lat = lat;
        out.lon = lon;
        out.depth = depth;
        out.az = az;
        out.baz = baz;
        out.km = s12 / 1000.0;
        out.deg = a12;
        out.region = Stripped(fields[12]);
        std::printf("%s\n", FormatEventLine(out).c_str());
        ++written;
    }
    std::fprintf(stderr, "quarvel-events: %d events written for %s, %d malformed lines passed over\n", written,
                 o.station.c_str(), malformed);
    if (noArrival > 0)
        std::fprintf(stderr, "quarvel-events: %d events left out: no %s arrival at %s\n", noArrival,
                     o.relativeTo.c_str(), o.station.c_str());
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "quarvel-events: the event list could not be written to standard output (%s)\n",
                     std::strerror(errno));
        return 1;
    }
    if (tooDeep > 0)
        std::fprintf(stderr, "quarvel-events: %d events deeper than the model's mantle (%g km) have no phases\n",
                     tooDeep, model->MaxSourceDepth());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (const int status = ParseOptions(argc, argv, o); status >= 0) return status;
    if (!o.writeStations.empty()) return WriteStations(o.writeStations);
    return WriteEvents(o);
}
