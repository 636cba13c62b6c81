// quarvel-network: runs quarvel for every station of a table, on GNU parallel or Slurm, each
// station in its own working folder, and sums up how each run ended.
#include "base/CommandLine.h"
#include "base/GapPolicy.h"
#include "network/Runner.h"

#include <getopt.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

// Turns a command line into a network::RunOptions and hands it to network::Run, whose result
// becomes the exit status. ParseOptions reads the options in any order, then the table and station
// indices, and checks last which options go together, so a bad combination is refused before a
// station is started. Most values are kept as the text the user gave; numbers are checked first by
// PositiveNumber. Errors pass through Usage or the cli helpers, whose status main returns at once.
const char* const kUsage =
    "Usage: quarvel-network [--jobs N] [--hosts FILE] [--slurm [--max-running M]] [--resume]\n"
    "                       [--wait-locked] [--inventory FILE.xml [--select LOC.BI]]\n"
    "                       [--process \"ARGS\"] [--gaps POLICY] [--max-gap SECONDS]\n"
    "                       [--min-coverage PERCENT] [--export FORMAT [--export-options \"ARGS\"]]\n"
    "                       [--psd \"ARGS\"]\n"
    "                       --stations FILE --out ROOT TABLE\n"
    "Runs quarvel for every station of TABLE (lines: station format home events [stream]\n"
    "or, for SDS, station sds root events channels),\n"
    "each in its own folder ROOT/STATION/ with its traces in ROOT/STATION/sac/.\n"
    "\n"
    "  --jobs N          stations run at once by GNU parallel (default: the number of cores)\n"
    "  --hosts FILE      ssh hosts for GNU parallel (--sshloginfile); they share the file system\n"
    "  --slurm           submit the stations as a Slurm job array and wait for it\n"
    "  --max-running M   at most M array tasks at once (Slurm's %M throttle)\n"
    "  --resume          run again only the stations that did not complete\n"
    "  --wait-locked     wait for a station that another run is writing, instead of\n"
    "                    reporting it as running elsewhere\n"
    "  --inventory FILE  stamp each station's traces from this StationXML after its cut\n"
    "  --select LOC.BI   the channel set to stamp from (quarvel-process --select)\n"
    "  --process \"ARGS\"  run quarvel-process ARGS on each station's traces after its cut\n"
    "  --gaps POLICY, --max-gap SECONDS, --min-coverage PERCENT\n"
    "                    what gaps become, handed to every quarvel (see quarvel(1))\n"
    "  --export FORMAT   once every station completed, quarvel-export --to FORMAT (mseed,\n"
    "                    asdf, sac) of the run's last traces into ROOT/export/FORMAT\n"
    "  --export-options \"ARGS\"  further quarvel-export options (--per station, --tag ...)\n"
    "  --psd \"ARGS\"      run quarvel-psd ARGS (--from, --to, --length, --overlap, --picture)\n"
    "                    on each station's archive with the --inventory, into ROOT/STATION/psd\n"
    "  --stations FILE   station list handed to every quarvel\n"
    "  --out ROOT        root folder of the stations' folders\n"
    "  --help, --version\n"
    "\n"
    "Exit status: 0 when every station completed, 1 when one did not, 2 for a bad command\n"
    "line or table.\n";

// Returns the status so that a caller can report and leave in one statement. ParseOptions passes
// it on to main, which stops only for a value of 0 or more.
int Usage(const std::string& why) { return cli::UsageError("quarvel-network", why, kUsage); }

// Takes a whole decimal number from 1 to 100000 and leaves value untouched otherwise. "12x" fails
// because strtol stops at the x, and an empty text fails by its own test. errno is cleared first
// because strtol sets it on overflow but does not reset it on success. The upper bound also makes
// the cast to int lossless.
bool PositiveNumber(const std::string& text, int& value) {
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || v < 1 || v > 100000) return false;
    value = static_cast<int>(v);
    return true;
}

// Parses the command line; -1 to go on, else the exit status.
int ParseOptions(int argc, char** argv, network::RunOptions& o) {
    // The values run from 1 to 19, clear of '?' and ':', which getopt_long returns for an unknown
    // option and a missing value. New entries must stay clear of those two and of cli::kHelp and
    // cli::kVersion.
    enum {
        kJobs = 1,
        kHosts,
        kSlurm,
        kMax,
        kResume,
        kWaitLocked,
        kStations,
        kOut,
        kStep,
        kStepBase,
        kExport,
        kExportOptions,
        kPsd,
        kInventory,
        kSelect,
        kProcess,
        kGaps,
        kMaxGap,
        kMinCoverage
    };
    // A null flag makes getopt_long return the last field, which the switch below selects on. The
    // entries step and step-base are accepted though the usage text does not list them.
    static const option kOptions[] = {
        {"jobs", required_argument, nullptr, kJobs},
        {"hosts", required_argument, nullptr, kHosts},
        {"slurm", no_argument, nullptr, kSlurm},
        {"max-running", required_argument, nullptr, kMax},
        {"resume", no_argument, nullptr, kResume},
        {"wait-locked", no_argument, nullptr, kWaitLocked},
        {"stations", required_argument, nullptr, kStations},
        {"out", required_argument, nullptr, kOut},
        {"step", required_argument, nullptr, kStep},
        {"step-base", required_argument, nullptr, kStepBase},
        {"export", required_argument, nullptr, kExport},
        {"export-options", required_argument, nullptr, kExportOptions},
        {"psd", required_argument, nullptr, kPsd},
        {"inventory", required_argument, nullptr, kInventory},
        {"select", required_argument, nullptr, kSelect},
        {"process", required_argument, nullptr, kProcess},
        {"gaps", required_argument, nullptr, kGaps},
        {"max-gap", required_argument, nullptr, kMaxGap},
        {"min-coverage", required_argument, nullptr, kMinCoverage},
        {"help", no_argument, nullptr, cli::kHelp},
        {"version", no_argument, nullptr, cli::kVersion},
        {nullptr, 0, nullptr, 0},
    };
    // Keeps getopt from printing its own messages. Together with the leading ':' in the option
    // string, a missing value comes back as ':' and an unknown option as '?', and both reach the
    // default branch.
    opterr = 0;
    int c = 0;
    int number = 0;
    int index = 0;
    // One policy lives through the whole loop, so each gap option is checked on top of those
    // before it. It serves only for checking; what is handed on is the text in o.gaps.
    GapPolicy policy;
    // GNU getopt_long moves operands behind the options, so options may also follow TABLE, and
    // from optind on only operands are left when the loop ends.
    while ((c = getopt_long(argc, argv, ":", kOptions, &index)) != -1) {
        switch (c) {
            case kGaps:
            case kMaxGap:
            case kMinCoverage:
                // Refused here, before any station runs, as quarvel would refuse it.
                if (const std::string why = policy.Set(kOptions[index].name, optarg); !why.empty())
                    return cli::ValueError("quarvel-network", why);
                o.gaps.emplace_back(std::string("--") + kOptions[index].name, optarg);
                break;
            case kJobs:
                // number is only a place for the parsed value; the text itself is stored, and an
                // empty o.jobs then means that the option was not given.
                if (!PositiveNumber(optarg, number)) return Usage("--jobs needs a positive number");
                o.jobs = optarg;
                break;
            case kHosts:
                o.hosts = optarg;
                break;
            case kSlurm:
                o.slurm = true;
                break;
            case kMax:
                if (!PositiveNumber(optarg, number)) return Usage("--max-running needs a positive number");
                o.maxRunning = optarg;
                break;
            case kResume:
                o.resume = true;
                break;
            case kWaitLocked:
                o.waitLocked = true;
                break;
            case kStations:
                o.stations = optarg;
                break;
            case kOut:
                o.root = optarg;
                break;
            case kStep:
                // Written straight into o.step. As 0 is refused here, the operand check further
                // down can read 0 as no step given.
                if (!PositiveNumber(optarg, o.step)) return Usage("--step needs a station index");
                break;
            case kInventory:
                o.inventory = optarg;
                break;
            case kSelect:
                o.select = optarg;
                break;
            case kProcess:
                o.process = optarg;
                break;
            case kExport:
                o.exportFormat = optarg;
                break;
            case kExportOptions:
                o.exportOptions = optarg;
                break;
            case kPsd:
                o.psd = optarg;
                break;
            case kStepBase:
                // Zero is a valid base but PositiveNumber refuses it, so it is let through by its
                // text, without a write to o.stepBase.
                if (std::strcmp(optarg, "0") != 0 && !PositiveNumber(optarg, o.stepBase))
                    return Usage("--step-base needs a station index");
                break;
            default:
                // Help, version, unknown options and missing values end up here, so this always
                // leaves the parser with the status that cli::Common gives.
                return cli::Common(c, argv, "quarvel-network", kUsage);
        }
    }
    if (optind >= argc) return Usage("the TABLE is missing");
    o.table = argv[optind];
    // A step may be given several stations, one after another: their indices follow the table.
    for (int a = optind + 1; a < argc; ++a) {
        int more = 0;
        // Further operands make sense only with --step. For "--step 3 TABLE 4 5" o.step is 3 and
        // o.moreSteps becomes 4, 5; without --step the second operand is an error.
        if (o.step == 0) return Usage("give exactly one TABLE");
        if (!PositiveNumber(argv[a], more)) return Usage("--step needs station indices");
        o.moreSteps.push_back(more);
    }
    // These checks wait until the loop is done because an option may come before the one it
    // depends on. They go by empty text, so an option given an empty value counts as not given.
    if (o.stations.empty()) return Usage("--stations FILE is needed");
    if (o.root.empty()) return Usage("--out ROOT is needed");
    if (!o.maxRunning.empty() && !o.slurm) return Usage("--max-running goes with --slurm");
    if (!o.select.empty() && o.inventory.empty()) return Usage("--select goes with --inventory");
    if (!o.exportOptions.empty() && o.exportFormat.empty()) return Usage("--export-options goes with --export");
    if (!o.psd.empty() && o.inventory.empty()) return Usage("--psd needs --inventory (the channels' responses)");
    if (o.slurm && (!o.hosts.empty() || !o.jobs.empty()))
        return Usage("--jobs and --hosts are for GNU parallel, not --slurm");
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    network::RunOptions o;
    // Parsing yields -1 to go on; 0 or more is a finished run, such as one that only printed the
    // help, or an error.
    if (const int status = ParseOptions(argc, argv, o); status >= 0) return status;
    return network::Run(std::move(o));
}
