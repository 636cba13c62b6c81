// quarvel-times: predicted arrival times of seismic phases in a standard Earth model.
#include "base/CommandLine.h"
#include "base/mystd.h"
#include "traveltime/TravelTime.h"

#include <getopt.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

// Longest line taken from standard input. A line that ReadBoundedLine flags as longer is rejected
// in main, even if the part that was kept would parse.
constexpr std::size_t kMaxLine = 4096;

const char* const kUsage =
    "Usage: quarvel-times [--model M] [--phases LIST] [--max-diffraction DEG] --depth KM DIST...\n"
    "       quarvel-times [--model M] [--phases LIST] [--max-diffraction DEG] -\n"
    "Prints every arrival of the phases at each distance (degrees) from a source KM deep,\n"
    "or for each 'DEPTH DIST' line of standard input (with -), one arrival a line:\n"
    "DIST DEPTH PHASE TIME RAYPARAM (degrees, km, seconds after the origin, s/deg).\n"
    "\n"
    "  --model M      ak135 (default), iasp91, a .tvel model file reaching the centre, or\n"
    "                 FILE+ak135 (FILE+iasp91): a regional FILE over the standard model\n"
    "  --phases LIST  comma-separated phases (default firstP,firstS), named as TauP names\n"
    "                 them: p P s S Pdiff Sdiff PcP ScS ScP PKIKP PKiKP PKPab PKPbc SKS\n"
    "                 SKKS SKIKS SKP PP SS pP sP sS, PKKP PcPPcP PS pPKIKP sSKS...;\n"
    "                 firstP (earliest of p, P, Pdiff), firstS (earliest of s, S, Sdiff)\n"
    "  --max-diffraction DEG  Pdiff and Sdiff at most DEG beyond the ray grazing the\n"
    "                 core (default 60)\n"
    "  --depth KM     source depth\n"
    "  --help, --version\n";

// What the command line asks for, with the values that hold when an option is absent. The depth is
// optional because 0 km is a valid depth, so no number could stand for a missing one.
struct Options {
    std::string model = "ak135";
    std::vector<std::string> phases{"firstP", "firstS"};
    std::optional<double> depth;
    double maxDiffraction = 60.0;
    std::vector<double> distances;
    bool fromInput = false;
};

int Usage(const std::string& why) { return cli::UsageError("quarvel-times", why, kUsage); }

// Returns -1 when main should go on, otherwise the exit status main returns at once. After -1
// either fromInput is set and no depth or distance is stored, or there is a depth and at least one
// distance within 0 to 180.
int ParseOptions(int argc, char** argv, Options& o) {
    enum { kModel = 1, kPhases, kDepth, kMaxDiffraction };
    static const option kOptions[] = {
        {"model", required_argument, nullptr, kModel},
        {"phases", required_argument, nullptr, kPhases},
        {"max-diffraction", required_argument, nullptr, kMaxDiffraction},
        {"depth", required_argument, nullptr, kDepth},
        {"help", no_argument, nullptr, cli::kHelp},
        {"version", no_argument, nullptr, cli::kVersion},
        {nullptr, 0, nullptr, 0},
    };
    // Silences getopt's own messages. The ':' in the option string makes a missing argument come
    // back as ':' instead of '?', and both reach cli::Common through the default case.
    opterr = 0;
    int c = 0;
    // "+" stops at the first operand, so that a negative-looking distance is an operand error.
    while ((c = getopt_long(argc, argv, "+:", kOptions, nullptr)) != -1) {
        switch (c) {
            case kModel:
                o.model = optarg;
                break;
            case kPhases: {
                std::string error;
                // The parsed list replaces the default phases, since ParsePhaseList clears the
                // vector before filling it.
                if (!traveltime::ParsePhaseList(optarg, o.phases, error)) return Usage(error);
                break;
            }
            case kMaxDiffraction: {
                double d = 0;
                if (!ParseReal(optarg, d) || d < 0 || d > 360) return Usage("--max-diffraction needs 0 to 360 degrees");
                o.maxDiffraction = d;
                break;
            }
            case kDepth: {
                double d = 0;
                if (!ParseReal(optarg, d)) return Usage("--depth needs a number");
                // No range check here: the deepest usable source depends on the model, which is
                // loaded later, so SetDepth decides.
                o.depth = d;
                break;
            }
            default:
                return cli::Common(c, argv, "quarvel-times", kUsage);
        }
    }
    // getopt_long leaves a lone "-" as an operand and stops at it, so options have to come before
    // it. Anything after it, even an option, is refused as a distance.
    if (optind < argc && std::string(argv[optind]) == "-") {
        if (optind + 1 != argc) return Usage("- takes no distances");
        if (o.depth) return Usage("with -, depths come from standard input");
        o.fromInput = true;
        return -1;
    }
    if (!o.depth) return Usage("--depth is needed (or - to read DEPTH DIST lines)");
    if (optind == argc) return Usage("give at least one distance");
    // The distances are all checked before the model is loaded, so one bad value ends the run with
    // nothing printed.
    for (int i = optind; i < argc; ++i) {
        double d = 0;
        if (!ParseReal(argv[i], d) || d < 0 || d > 180)
            return Usage(std::string("a distance is 0 to 180 degrees, not \"") + argv[i] + "\"");
        o.distances.push_back(d);
    }
    return -1;
}

// Prints every arrival of the phases for one source; false when the depth is not usable.
bool Print(traveltime::TravelTimes& times, const Options& o, double depth, double dist) {
    if (!times.SetDepth(depth)) return false;
    // The phases are gathered into one list before sorting, so the lines come out by time across
    // phases. Nothing merges duplicates: First names its result after the phase it found, so with
    // "firstP,P" a first arrival that is P is printed twice under that name.
    std::vector<traveltime::Arrival> all;
    for (const std::string& ph : o.phases) {
        const std::vector<traveltime::Arrival> a = times.Arrivals(ph, dist);
        all.insert(all.end(), a.begin(), a.end());
    }
    // Stable, so that arrivals with equal times keep the order of the phases in --phases.
    std::stable_sort(all.begin(), all.end(),
                     [](const traveltime::Arrival& a, const traveltime::Arrival& b) { return a.time < b.time; });
    for (const traveltime::Arrival& a : all)
        std::printf("%g %g %s %.3f %.4f\n", dist, depth, a.phase.c_str(), a.time, a.rayParam);
    // No arrival at this distance is still a success and prints nothing; false is kept for a bad
    // depth.
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (const int status = ParseOptions(argc, argv, o); status >= 0) return status;
    std::string error;
    const std::unique_ptr<traveltime::EarthModel> model = traveltime::EarthModel::Load(o.model, error);
    if (!model) {
        std::fprintf(stderr, "quarvel-times: %s\n", error.c_str());
        return 1;
    }
    // Notes go to standard error, so standard output holds arrival lines alone.
    for (const std::string& note : model->Notes())
        std::fprintf(stderr, "quarvel-times: %s\n", note.c_str());
    traveltime::TravelTimes times(*model);
    // The limit is counted from where the grazing ray lands, not from the source. If that ray
    // lands at 98 degrees, the default of 60 gives Pdiff beyond 98 and up to 158 degrees.
    times.SetMaxDiffraction(o.maxDiffraction);
    const auto badDepth = [&](double depth) {
        return Format("the depth %g km is outside 0 to %g km", depth, model->MaxSourceDepth());
    };
    // Becomes 1 once an input line is passed over and stays so, while the lines after it are still
    // answered.
    int status = 0;
    if (!o.fromInput) {
        // Tested once before the loop, so a bad depth gives one message rather than one for each
        // distance, and Print's result needs no check below.
        if (!times.SetDepth(*o.depth)) {
            std::fprintf(stderr, "quarvel-times: %s\n", badDepth(*o.depth).c_str());
            return 1;
        }
        for (const double d : o.distances)
            Print(times, o, *o.depth, d);
    } else {
        std::string line;
        bool tooLong = false;
        int lineNo = 0;
        while (ReadBoundedLine(stdin, line, kMaxLine, tooLong)) {
            // Counted before blank and '#' lines are skipped, so the number in a message matches
            // the line's place in the input.
            ++lineNo;
            const std::string t = Stripped(line);
            if (t.empty() || t[0] == '#') continue;
            double depth = 0, dist = 0;
            // Splits at the first blank: "10 45" gives the depth "10" and the distance " 45",
            // whose leading blank is passed on to ParseReal.
            const std::size_t blank = t.find_first_of(" \t");
            // The order of the tests matters: without a blank, t.substr(blank) would throw, so
            // npos is ruled out before either field is cut.
            const bool ok = !tooLong && blank != std::string::npos && ParseReal(t.substr(0, blank), depth) &&
                            ParseReal(t.substr(blank), dist) && dist >= 0 && dist <= 180;
            if (!ok) {
                std::fprintf(stderr, "quarvel-times: line %d is not 'DEPTH DIST' (km, 0 to 180 degrees): passed over\n",
                             lineNo);
                status = 1;
                continue;
            }
            // The depth's range is tested only here, through SetDepth, so a well-formed line with
            // an unusable depth gets its own message.
            if (!Print(times, o, depth, dist)) {
                std::fprintf(stderr, "quarvel-times: line %d: %s: passed over\n", lineNo, badDepth(depth).c_str());
                status = 1;
            }
        }
    }
    // Output is buffered, so a failed write may show only at the flush; ferror also catches one
    // from an earlier printf. Either outranks the status gathered so far.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "quarvel-times: standard output could not be written\n");
        return 1;
    }
    return status;
}
