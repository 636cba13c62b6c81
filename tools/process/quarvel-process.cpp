// quarvel-process: parses its options and hands them to processing::ProcessTraces. It makes cut
// traces science-ready: stamps each trace with its sensor's place,
// orientation and codes from a StationXML inventory, writes SAC pole-zero files, detrends,
// tapers, removes the instrument response, filters, resamples and rotates the components, in
// that order always (processing/Plan.h).
#include "base/CommandLine.h"
#include "base/mystd.h"
#include "processing/Processor.h"

#include <getopt.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Two places pass this text on: Usage for a bad command line and cli::Common for --help and the
// rest. Of the defaults it quotes, only the 4 poles of --corners are set in ParseOptions. The
// water level and the removal's taper keep whatever RemovalOptions starts with, so a change there
// has to be copied here.
const char* const kUsage =
    "Usage: quarvel-process [--inventory FILE.xml [--select LOC.BI] [--pz DIR]]\n"
    "                       [--detrend demean|linear] [--taper FRACTION]\n"
    "                       [--remove-response DISP|VEL|ACC [--pre-filt F1,F2,F3,F4]\n"
    "                        [--water-level DB] [--response-taper FRACTION]]\n"
    "                       [--bandpass F1,F2 | --lowpass F | --highpass F\n"
    "                        [--corners N] [--zerophase]] [--resample HZ]\n"
    "                       [--rotate ZNE|RTZ|LQT [--incidence DEG]] [--out DIR]\n"
    "                       TRACE.sac... | ROOT\n"
    "       quarvel-process --inventory FILE.xml --pz DIR   (every channel epoch's pole-zero file)\n"
    "Runs the steps asked over each trace, always in this order: stamp the header with its\n"
    "channel epoch from a StationXML inventory (STLA, STLO, STEL, STDP, CMPAZ, CMPINC,\n"
    "KNETWK, KHOLE, KCMPNM), detrend, taper, remove the instrument response, filter,\n"
    "resample, rotate. Each step marks the header (KUSER1, USER6-9), so a second run with\n"
    "the same options changes nothing. A folder (a network run's ROOT) means every .sac\n"
    "trace under it.\n"
    "\n"
    "  --inventory FILE    StationXML (1.0, 1.1, 1.2) of the traces' stations\n"
    "  --select LOC.BI     the location and band/instrument codes to use (00.BH, BH)\n"
    "  --pz DIR            write a SAC pole-zero file for each channel epoch used\n"
    "  --detrend KIND      remove the mean (demean) or the least-squares line (linear)\n"
    "  --taper FRACTION    cosine (Hann) taper over FRACTION at each end (0: none)\n"
    "  --remove-response U counts to ground displacement (m), velocity (m/s) or\n"
    "                      acceleration (m/s^2); needs --inventory\n"
    "  --pre-filt F1,F2,F3,F4  cosine pre-filter, flat from F2 to F3 Hz (default none)\n"
    "  --water-level DB    the response is held at most DB below its peak (default 60)\n"
    "  --response-taper FRACTION  the removal's own taper, over FRACTION of the trace split\n"
    "                      over both ends, as ObsPy's taper_fraction (default 0.05; 0: none)\n"
    "  --bandpass F1,F2    Butterworth band-pass from F1 to F2 Hz\n"
    "  --lowpass F, --highpass F   Butterworth low-pass or high-pass at F Hz\n"
    "  --corners N         the filter's poles (default 4)\n"
    "  --zerophase         run the filter forward and backward: no phase shift\n"
    "  --resample HZ       to HZ samples a second, anti-aliased, the first sample kept in time\n"
    "  --rotate MODE       ZNE from any three orientations; RTZ radial, transverse, vertical;\n"
    "                      LQT along the incoming P ray\n"
    "  --incidence DEG     LQT: the P incidence (default: from ak135 at GCARC and EVDP)\n"
    "  --out DIR           write the traces there (same names) instead of in place\n"
    "  --check             judge the options only, with no traces (status 0 or 2)\n"
    "  --help, --version\n"
    "\n"
    "Exit status: 0 when every trace was processed, 1 when one was not, 2 for a bad command\n"
    "line or an inventory that can not be read.\n";

// For a command line whose shape is wrong, such as missing traces; the usage text goes along.
// Refuse is for one option whose value or company is wrong, and it passes no usage text.
int Usage(const std::string& why) { return cli::UsageError("quarvel-process", why, kUsage); }
int Refuse(const std::string& why) { return cli::ValueError("quarvel-process", why); }

// Fills o and returns -1 when the run should go on; any other result is the exit status main ends
// with. Values are judged as they are met, but what one option needs of another is judged after
// the loop, so the options may come in any order.
int ParseOptions(int argc, char** argv, processing::ProcessOptions& o) {
    // getopt_long hands these back as its result. Starting at 1 and staying small keeps them apart
    // from its own -1 (end), ':' (58, argument missing) and '?' (63, option unknown).
    enum {
        kInventory = 1,
        kSelect,
        kPz,
        kOut,
        kRemove,
        kPreFilt,
        kWater,
        kResponseTaper,
        kTaper,
        kRotate,
        kIncidence,
        kDetrend,
        kBandpass,
        kLowpass,
        kHighpass,
        kCorners,
        kZerophase,
        kResample,
        kCheck
    };
    bool check = false;
    // Stays empty until one of the three filter options is met. The poles and the zero-phase flag
    // wait in variables of their own, because --corners may come before the filter it belongs to.
    std::optional<processing::FilterSpec> filter;
    std::string preFilt, waterLevel, incidence, responseTaper;  // as given, for the messages
    int corners = 4;
    bool cornersGiven = false, zerophase = false;
    // Gathers what --remove-response, --pre-filt, --water-level and --response-taper give. It
    // reaches o.steps only when `remove` is set, so the last three can not start a removal by
    // themselves.
    processing::RemovalOptions removal;
    bool remove = false;
    static const option kOptions[] = {
        {"remove-response", required_argument, nullptr, kRemove},
        {"pre-filt", required_argument, nullptr, kPreFilt},
        {"water-level", required_argument, nullptr, kWater},
        {"response-taper", required_argument, nullptr, kResponseTaper},
        {"taper", required_argument, nullptr, kTaper},
        {"rotate", required_argument, nullptr, kRotate},
        {"incidence", required_argument, nullptr, kIncidence},
        {"detrend", required_argument, nullptr, kDetrend},
        {"bandpass", required_argument, nullptr, kBandpass},
        {"lowpass", required_argument, nullptr, kLowpass},
        {"highpass", required_argument, nullptr, kHighpass},
        {"corners", required_argument, nullptr, kCorners},
        {"zerophase", no_argument, nullptr, kZerophase},
        {"resample", required_argument, nullptr, kResample},
        {"check", no_argument, nullptr, kCheck},
        {"inventory", required_argument, nullptr, kInventory},
        {"select", required_argument, nullptr, kSelect},
        {"pz", required_argument, nullptr, kPz},
        {"out", required_argument, nullptr, kOut},
        {"help", no_argument, nullptr, cli::kHelp},
        {"version", no_argument, nullptr, cli::kVersion},
        {nullptr, 0, nullptr, 0},
    };
    // Silences getopt's own messages; the wording of errors is left to cli::Common.
    opterr = 0;
    int c = 0;
    // There are no short options. The lone colon makes getopt_long return ':' for a missing
    // argument instead of '?', so the two errors can be told apart.
    while ((c = getopt_long(argc, argv, ":", kOptions, nullptr)) != -1) {
        switch (c) {
            case kInventory:
                o.inventory = optarg;
                break;
            case kSelect:
                o.select = optarg;
                // The parsed form goes to o.selection, while the text is kept for messages and for
                // the later test that an inventory was given too.
                if (!processing::Selection::Parse(o.select, o.selection))
                    return Refuse("--select " + o.select + ": give LOC.BI or BI, e.g. 00.BH");
                break;
            case kPz:
                o.pzDir = optarg;
                break;
            case kOut:
                o.outDir = optarg;
                break;
            case kRemove: {
                const std::string u = optarg;
                remove = true;
                if (u == "DISP") {
                    removal.unit = processing::GroundUnit::Disp;
                } else if (u == "VEL") {
                    removal.unit = processing::GroundUnit::Vel;
                } else if (u == "ACC") {
                    removal.unit = processing::GroundUnit::Acc;
                } else {
                    return Refuse("--remove-response " + u + ": give DISP, VEL or ACC");
                }
                break;
            }
            case kPreFilt: {
                preFilt = optarg;
                std::array<double, 4> f{};
                std::string text = optarg;
                // With the commas turned into blanks one scan format reads the list:
                // "0.01,0.02,8,10" becomes "0.01 0.02 8 10". A list typed with blanks inside
                // quotes therefore passes as well.
                std::replace(text.begin(), text.end(), ',', ' ');
                char extra = 0;
                // The trailing %c catches anything after the fourth number: "1,2,3,4,5" converts
                // five items, not four, and is refused. The comparisons are put inside a negation
                // so that a NaN, which sscanf accepts, fails them. An infinite F4 would still pass
                // as rising, hence isfinite.
                if (std::sscanf(text.c_str(), "%lf %lf %lf %lf %c", &f[0], &f[1], &f[2], &f[3], &extra) != 4 ||
                    !(f[0] >= 0 && f[0] < f[1] && f[1] < f[2] && f[2] < f[3] && std::isfinite(f[3])))
                    return Refuse("--pre-filt " + std::string(optarg) +
                                  ": give four rising frequencies F1,F2,F3,F4 in Hz");
                removal.preFilter = f;
                break;
            }
            case kResponseTaper: {
                double v = 0;
                responseTaper = optarg;
                // This fraction is shared between both ends, so 1 is the limit, where --taper
                // stops at 0.5 for each end. On 1000 samples, 0.05 here means 25 samples at each
                // end, and --taper 0.05 means 50.
                if (!ParseReal(optarg, v) || v < 0 || v > 1)
                    return Refuse(std::string("--response-taper ") + optarg + ": give a fraction from 0 to 1");
                removal.taper = v;
                break;
            }
            case kWater:
            case kTaper:
            case kIncidence: {
                double v = 0;
                const char* name = c == kWater ? "--water-level" : c == kTaper ? "--taper" : "--incidence";
                // These three share the number parsing and part below, each with its own range.
                // The text of --water-level and --incidence is also kept, since a later refusal
                // quotes it as typed.
                if (!ParseReal(optarg, v)) return Refuse(std::string(name) + " " + optarg + " is not a number");
                if (c == kWater) waterLevel = optarg;
                if (c == kIncidence) incidence = optarg;
                if (c == kWater) {
                    if (v < 0 || v > 400) return Refuse(std::string("--water-level ") + optarg + ": give 0 to 400 dB");
                    removal.waterLevelDb = v;
                } else if (c == kTaper) {
                    // The fraction counts for each end, so at 0.5 the two tapers meet in the
                    // middle of the trace; more would make them overlap.
                    if (v < 0 || v > 0.5)
                        return Refuse(std::string("--taper ") + optarg + ": give a fraction from 0 to 0.5");
                    // Zero is a valid value but sets no step, so it does not count as work asked
                    // for.
                    if (v > 0) o.steps.taper = v;
                } else {
                    if (v < 0 || v > 90) return Refuse(std::string("--incidence ") + optarg + ": give 0 to 90 degrees");
                    o.incidence = v;
                }
                break;
            }
            case kDetrend: {
                const std::string k = optarg;
                if (k == "demean") {
                    o.steps.detrend = processing::DetrendKind::Demean;
                } else if (k == "linear") {
                    o.steps.detrend = processing::DetrendKind::Linear;
                } else {
                    return Refuse("--detrend takes demean or linear, not " + k);
                }
                break;
            }
            case kBandpass:
            case kLowpass:
            case kHighpass: {
                // A second filter option is refused even when it repeats the first. Most other
                // options simply let the last one given win.
                if (filter) return Refuse("give one of --bandpass, --lowpass and --highpass");
                processing::FilterSpec f;
                const std::string text = optarg;
                if (c == kBandpass) {
                    f.kind = processing::FilterKind::Bandpass;
                    const auto comma = text.find(',');
                    // The text is split at its first comma: "0.5,2" gives low 0.5 and high 2.
                    // Everything after that comma is parsed as one number. The low corner must be
                    // above 0, and equal corners are refused.
                    if (comma == std::string::npos || !ParseReal(text.substr(0, comma), f.low) ||
                        !ParseReal(text.substr(comma + 1), f.high) || !(f.low > 0 && f.low < f.high))
                        return Refuse("--bandpass takes two rising positive corners F1,F2 in Hz, not " + text);
                } else {
                    double v = 0;
                    if (!ParseReal(text, v) || !(v > 0))
                        return Refuse(std::string(c == kLowpass ? "--lowpass" : "--highpass") +
                                      " takes a positive corner in Hz, not " + text);
                    // A low-pass keeps what lies below its corner, so the corner is the upper edge
                    // of the band and goes to f.high; a high-pass puts its corner in f.low. The
                    // other edge keeps the value FilterSpec starts with.
                    f.kind = c == kLowpass ? processing::FilterKind::Lowpass : processing::FilterKind::Highpass;
                    (c == kLowpass ? f.high : f.low) = v;
                }
                filter = f;
                break;
            }
            case kCorners: {
                double v = 0;
                // The number is read as a real, so a value such as 2.5 is caught by the floor test
                // rather than cut to 2. The range is checked before the cast, which therefore
                // always fits an int.
                if (!ParseReal(optarg, v) || v != std::floor(v) || v < 1 || v > 20)
                    return Refuse(std::string("--corners takes a whole number from 1 to 20, not ") + optarg);
                corners = static_cast<int>(v);
                cornersGiven = true;
                break;
            }
            case kZerophase:
                zerophase = true;
                break;
            case kCheck:
                check = true;
                break;
            case kResample: {
                double v = 0;
                if (!ParseReal(optarg, v) || !(v > 0) || v > 1e6)
                    return Refuse(std::string("--resample takes a positive rate in Hz, not ") + optarg);
                o.steps.resample = v;
                break;
            }
            case kRotate: {
                const std::string m = optarg;
                if (m == "ZNE") {
                    o.rotate = processing::RotateMode::Zne;
                } else if (m == "RTZ") {
                    o.rotate = processing::RotateMode::Rtz;
                } else if (m == "LQT") {
                    o.rotate = processing::RotateMode::Lqt;
                } else {
                    return Refuse("--rotate " + m + ": give ZNE, RTZ or LQT");
                }
                break;
            }
            // Help, version, an unknown option and a missing argument all end up here, and each
            // ends the program with the status cli::Common gives.
            default:
                return cli::Common(c, argv, "quarvel-process", kUsage);
        }
    }
    // getopt_long has moved the options to the front by now, so from optind on there are only
    // traces or folders, in the order they were typed.
    for (int a = optind; a < argc; ++a)
        o.inputs.emplace_back(argv[a]);
    // From here on o.steps.removal tells whether a removal was asked for, and the checks below
    // rely on it.
    if (remove) o.steps.removal = removal;
    // When both options are given without a filter, the message names --corners.
    if ((cornersGiven || zerophase) && !filter)
        return Refuse(std::string(cornersGiven ? "--corners" : "--zerophase") +
                      " goes with --bandpass, --lowpass or --highpass");
    // The poles are set even when --corners was not given, so the default of 4 comes from here and
    // not from FilterSpec.
    if (filter) {
        filter->corners = corners;
        filter->zerophase = zerophase;
        o.steps.filter = filter;
    }
    // Options without the one they belong to.
    if (o.steps.removal && o.inventory.empty()) return Refuse("--remove-response needs --inventory FILE.xml");
    // An inventory alone is enough to go on, since stamping the headers is work in itself. Without
    // one, some step or a rotation must be asked for.
    if (o.inventory.empty() && !o.rotate && !o.steps.Any())
        return Usage("give --inventory FILE.xml or a step (--detrend, --taper, a filter, --resample, --rotate)");
    // Still reachable after the check above: "--rotate ZNE --select BH" has work to do but no
    // inventory to select from.
    if (o.inventory.empty() && !o.select.empty()) return Refuse("--select " + o.select + " goes with --inventory");
    if (o.inventory.empty() && !o.pzDir.empty()) return Refuse("--pz " + o.pzDir + " goes with --inventory");
    if (!remove && !preFilt.empty()) return Refuse("--pre-filt " + preFilt + " goes with --remove-response");
    if (!remove && !waterLevel.empty()) return Refuse("--water-level " + waterLevel + " goes with --remove-response");
    if (!remove && !responseTaper.empty())
        return Refuse("--response-taper " + responseTaper + " goes with --remove-response");
    // An empty optional compares unequal to Lqt, so this refuses --incidence both with another
    // rotation and with no --rotate at all.
    if (o.incidence && o.rotate != processing::RotateMode::Lqt)
        return Refuse("--incidence " + incidence + " goes with --rotate LQT");
    // --check: the options are judged, nothing is read or written.
    if (check) return o.inputs.empty() ? 0 : Usage("--check takes no traces");
    // --inventory with --pz alone: the pole-zero files of the whole inventory.
    if (o.inputs.empty() && !(o.pzDir.empty() || o.steps.Any() || o.rotate)) return -1;
    // Reached without traces in every case but --pz alone. Adding a step or a rotation to --pz
    // makes traces necessary, as in "--inventory F --pz D --detrend linear".
    if (o.inputs.empty()) return Usage("give the traces or a ROOT folder");
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    processing::ProcessOptions o;
    if (const int status = ParseOptions(argc, argv, o); status >= 0) return status;
    // Messages go to standard error, each with the program's name in front.
    const int failures = processing::ProcessTraces(
        o, [](const std::string& line) { std::fprintf(stderr, "quarvel-process: %s\n", line.c_str()); });
    // A negative result is not a count of failures; it ends with the same status as a bad command
    // line.
    if (failures < 0) return cli::kUsageStatus;
    // The count is folded to 1 because a shell sees only the low eight bits of an exit status: 256
    // failures returned as they are would read as success.
    return failures == 0 ? 0 : 1;
}
