// quarvel-events: writes a station's event list from an FDSN text catalogue, with distances
// and azimuths on the WGS84 ellipsoid and predicted phase arrivals; or turns an FDSN station
// text file into a station list.
#include "base/CommandLine.h"
#include "base/mystd.h"
#include "base/EventRecord.h"
#include "events/EventList.h"
#include "traveltime/TravelTime.h"

#include <getopt.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

const char* const kUsage =
    "Usage: quarvel-events --station NAME [--network NET] --stations FILE [--before SEC] [--length MIN]\n"
    "                      [--phases LIST] [--model M] [--relative-to PHASE|@PHASE]\n"
    "                      [--picks] [--jitter SECONDS [--seed N]]\n"
    "                      [--min-mag M] [--max-mag M] [--min-dist DEG] [--max-dist DEG] CATALOGUE\n"
    "       quarvel-events --write-stations FDSNFILE\n"
    "Writes the event list of one station from a QuakeML or FDSN text catalogue to standard\n"
    "output. FILE is a quarvel station list, FDSN station text or StationXML.\n"
    "\n"
    "  --station NAME      the station's code\n"
    "  --network NET       the station's network, where the code is in more than one\n"
    "  --stations FILE     station list, FDSN station text (level=station) or StationXML\n"
    "  --before SEC        window start before the origin time, or before the arrival of\n"
    "                      --relative-to (default 60)\n"
    "  --length MIN        window length in minutes (default 30)\n"
    "  --phases LIST       predicted arrivals written as the line's phases, at most ten\n"
    "                      (default firstP,firstS; none for no phases); see quarvel-times(1)\n"
    "  --model M           Earth model: ak135 (default), iasp91, a .tvel file or FILE+ak135\n"
    "  --relative-to PHASE place each window around the phase's first arrival; events\n"
    "                      without one at the station are left out; @PHASE (@P, @Sg)\n"
    "                      around the station's observed pick of it (QuakeML), the\n"
    "                      predicted arrival where it has none (said per event)\n"
    "  --picks             the station's observed picks (QuakeML) as marks @PHASE after\n"
    "                      the predicted phases, one a phase (manual before automatic)\n"
    "  --jitter SECONDS    move each window by a random offset within +-SECONDS\n"
    "  --seed N            the offsets' seed (default 0): the same for the same events\n"
    "  --min-mag, --max-mag M     magnitude range\n"
    "  --min-dist, --max-dist DEG great-circle distance range, degrees\n"
    "  --write-stations FDSNFILE  write a station list from FDSN station text or StationXML\n"
    "  --help, --version\n";

// Usage is for a command line of the wrong shape and hands on the usage text; Refuse is for a
// value that cannot be used and gives the reason alone.
int Usage(const std::string& why) { return cli::UsageError("quarvel-events", why, kUsage); }
int Refuse(const std::string& why) { return cli::ValueError("quarvel-events", why); }

// Returns -1 when the program should go on, else the exit status main returns at once. Single
// values are judged as they are read; ranges and pairs wait until the loop is over, so the order
// of the options does not matter.
int ParseOptions(int argc, char** argv, events::ListOptions& o) {
    // The codes run from 1 to 16, clear of the ':' and '?' that getopt_long returns for a missing
    // argument and an unknown option.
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
        kNetwork,
        kPicks,
        kJitter,
        kSeed
    };
    // The entry of nulls ends the table for getopt_long. The error message for a bad number also
    // looks option names up here, so each code must stand for one name.
    static const option kOptions[] = {
        {"station", required_argument, nullptr, kStation},
        {"stations", required_argument, nullptr, kStations},
        {"before", required_argument, nullptr, kBefore},
        {"length", required_argument, nullptr, kLength},
        {"min-mag", required_argument, nullptr, kMinMag},
        {"max-mag", required_argument, nullptr, kMaxMag},
        {"min-dist", required_argument, nullptr, kMinDist},
        {"max-dist", required_argument, nullptr, kMaxDist},
        {"write-stations", required_argument, nullptr, kWrite},
        {"phases", required_argument, nullptr, kPhases},
        {"model", required_argument, nullptr, kModel},
        {"relative-to", required_argument, nullptr, kRelative},
        {"network", required_argument, nullptr, kNetwork},
        {"picks", no_argument, nullptr, kPicks},
        {"jitter", required_argument, nullptr, kJitter},
        {"seed", required_argument, nullptr, kSeed},
        {"help", no_argument, nullptr, cli::kHelp},
        {"version", no_argument, nullptr, cli::kVersion},
        {nullptr, 0, nullptr, 0},
    };
    // Silences getopt's own messages; its error codes reach cli::Common through the default case
    // instead.
    opterr = 0;
    int c = 0;
    // The leading colon makes a missing argument come back as ':' and not as '?', so the two
    // errors can be told apart. No short options are defined.
    while ((c = getopt_long(argc, argv, ":", kOptions, nullptr)) != -1) {
        double v = 0;
        // Tried for each option with an argument, but only the numeric cases look at the result;
        // optarg is null for options such as --picks.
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
                // "none" is caught before the phase parser sees it and leaves an empty list, which
                // is how no phases are asked for.
                if (std::string(optarg) == "none")
                    o.phases.clear();
                else if (!traveltime::ParsePhaseList(optarg, o.phases, error))
                    return Refuse("--phases " + std::string(optarg) + ": " + error);
                // Checked after parsing, since one argument holds the whole list.
                if (o.phases.size() > kMaxEventPhases) return Refuse("--phases takes at most ten phases");
                break;
            }
            case kModel:
                o.model = optarg;
                break;
            case kRelative: {
                // The option is kept with its mark, so later code can still tell "@P" from "P";
                // only the check below works on the bare phase name.
                o.relativeTo = optarg;
                // "@P": the observed pick, the predicted phase where there is none.
                const std::string phase =
                    o.relativeTo.rfind(events::kObservedMark, 0) == 0 ? o.relativeTo.substr(1) : o.relativeTo;
                if (std::string why; !traveltime::IsPhase(phase, why))
                    return Refuse("--relative-to " + o.relativeTo + " is no phase: " + why);
                break;
            }
            case kPicks:
                o.picks = true;
                break;
            case kJitter:
                // Written as a negated range so that a NaN, for which both comparisons are false,
                // is refused as well. 0 and 86400 (one day) are themselves accepted.
                if (!number || !(v >= 0.0 && v <= 86400.0))
                    return Refuse(std::string("--jitter ") + optarg + " is not a number of seconds from 0 to 86400");
                o.jitter = v;
                break;
            case kSeed:
                // The limit is 2^53, up to which a double holds each whole number exactly, so the
                // cast to an integer loses nothing. A fraction such as 1.5 fails the floor test.
                if (!number || v < 0 || v != std::floor(v) || v > 9007199254740992.0)
                    return Refuse(std::string("--seed ") + optarg + " is not a whole number from 0");
                o.seed = static_cast<std::uint64_t>(v);
                break;
            case kBefore:
            case kLength:
            case kMinMag:
            case kMaxMag:
            case kMinDist:
            case kMaxDist:
                // Six options share one test for a number. Their ranges are not judged here but
                // after the loop.
                if (!number) {
                    // getopt_long gives only the code, so the name for the message is found by
                    // searching the table. The search succeeds because c came from that same
                    // table.
                    const option* o2 = std::find_if(std::begin(kOptions), std::end(kOptions),
                                                    [&](const option& x) { return x.val == c; });
                    return Refuse(std::string("--") + o2->name + " " + optarg + " is not a number");
                }
                // Just one of these six tests matches on each pass; the others leave their fields
                // alone.
                if (c == kBefore) o.before = v;
                if (c == kLength) o.length = v;
                if (c == kMinMag) o.minMag = v;
                if (c == kMaxMag) o.maxMag = v;
                if (c == kMinDist) o.minDist = v;
                if (c == kMaxDist) o.maxDist = v;
                break;
            // Help, version and both kinds of getopt error end the parsing with the status
            // cli::Common returns.
            default:
                return cli::Common(c, argv, "quarvel-events", kUsage);
        }
    }
    // This mode returns before the checks for a station, a station list and a catalogue, since it
    // needs none of them. An operand left over is an error and not ignored.
    if (!o.writeStations.empty()) return optind == argc ? -1 : Usage("--write-stations takes no catalogue");
    // optind is now the index of the first operand, so exactly one catalogue means it is argc - 1.
    if (optind != argc - 1) return Usage(optind >= argc ? "the CATALOGUE is missing" : "give exactly one CATALOGUE");
    o.catalogue = argv[optind];
    if (o.station.empty() || o.stations.empty()) return Usage("--station and --stations are needed");
    // quarvel takes whole minutes of window and starts before the origin at most a year.
    if (o.length < 1 || o.length > 527040 || o.length != std::floor(o.length))
        return Refuse(Format("--length %g is not a whole number of minutes from 1 to 527040", o.length));
    // The bound holds for both signs: 3.15e7 s is a little under 365 days. The 527040 minutes
    // above are 366 days of 1440 minutes.
    if (std::fabs(o.before) > 3.15e7) return Refuse(Format("--before %g is more than a year", o.before));
    // The distance and magnitude limits are optional values; one not given is not tested and sets
    // no bound.
    if (o.minDist && (*o.minDist < 0 || *o.minDist > 180))
        return Refuse(Format("--min-dist %g is not a distance of 0 to 180 degrees", *o.minDist));
    if (o.maxDist && (*o.maxDist < 0 || *o.maxDist > 180))
        return Refuse(Format("--max-dist %g is not a distance of 0 to 180 degrees", *o.maxDist));
    // Needs both limits. Equal ones pass, so 30 and 30 is a valid range, while 90 and 30 is
    // refused.
    if (o.minDist && o.maxDist && *o.minDist > *o.maxDist)
        return Refuse(Format("--min-dist %g is beyond --max-dist %g", *o.minDist, *o.maxDist));
    // Magnitudes are checked only against each other, with no absolute range, since small events
    // can have negative ones.
    if (o.minMag && o.maxMag && *o.minMag > *o.maxMag)
        return Refuse(Format("--min-mag %g is above --max-mag %g", *o.minMag, *o.maxMag));
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    events::ListOptions o;
    // ParseOptions has already reported the error or printed the help when it gives a status of 0
    // or more.
    if (const int status = ParseOptions(argc, argv, o); status >= 0) return status;
    // Tested first because ParseOptions lets this mode through with station and catalogue unset,
    // which WriteEvents must not be given.
    if (!o.writeStations.empty()) return events::WriteStations(o.writeStations);
    return events::WriteEvents(o);
}
