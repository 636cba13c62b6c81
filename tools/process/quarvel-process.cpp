// quarvel-process: makes cut traces science-ready: stamps each trace with its sensor's place,
// orientation and codes from a StationXML inventory, writes SAC pole-zero files, detrends,
// tapers, removes the instrument response, filters, resamples and rotates the components, in
// that order always (processing/Pipeline.h).
#include "base/CommandLine.h"
#include "base/Component.h"
#include "base/Handles.h"
#include "base/mystd.h"
#include "driver/Network.h"
#include "traveltime/TravelTime.h"
#include "metadata/Inventory.h"
#include "metadata/PoleZeroFile.h"
#include "metadata/Response.h"
#include "processing/Pipeline.h"
#include "processing/RemoveResponse.h"
#include "processing/Rotate.h"
#include "processing/SacTrace.h"
#include "processing/Stamp.h"

#include <dirent.h>
#include <errno.h>
#include <getopt.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

const char* const kUsage =
    "Usage: quarvel-process [--inventory FILE.xml [--select LOC.BI] [--pz DIR]]\n"
    "                       [--detrend demean|linear] [--taper FRACTION]\n"
    "                       [--remove-response DISP|VEL|ACC [--pre-filt F1,F2,F3,F4]\n"
    "                        [--water-level DB]]\n"
    "                       [--bandpass F1,F2 | --lowpass F | --highpass F\n"
    "                        [--corners N] [--zerophase]] [--resample HZ]\n"
    "                       [--rotate ZNE|RTZ|LQT [--incidence DEG]] [--out DIR]\n"
    "                       TRACE.sac... | ROOT\n"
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
    "  --bandpass F1,F2    Butterworth band-pass from F1 to F2 Hz\n"
    "  --lowpass F, --highpass F   Butterworth low-pass or high-pass at F Hz\n"
    "  --corners N         the filter's poles (default 4)\n"
    "  --zerophase         run the filter forward and backward: no phase shift\n"
    "  --resample HZ       to HZ samples a second, anti-aliased, the first sample kept in time\n"
    "  --rotate MODE       ZNE from any three orientations; RTZ radial, transverse, vertical;\n"
    "                      LQT along the incoming P ray\n"
    "  --incidence DEG     LQT: the P incidence (default: from ak135 at GCARC and EVDP)\n"
    "  --out DIR           write the traces there (same names) instead of in place\n"
    "  --help, --version\n"
    "\n"
    "Exit status: 0 when every trace was processed, 1 when one was not, 2 for a bad command\n"
    "line or an inventory that can not be read.\n";

struct Options {
    processing::SampleStepOptions steps;
    std::optional<processing::RemovalOptions> removal;
    std::optional<processing::RotateMode> rotate;
    std::optional<double> incidence;
    std::string inventory;
    std::string select;
    processing::Selection selection;
    std::string pzDir;
    std::string outDir;
    std::vector<std::string> inputs;
};

int Usage(const std::string& why) { return cli::UsageError("quarvel-process", why, kUsage); }

int ParseOptions(int argc, char** argv, Options& o) {
    enum {
        kInventory = 1,
        kSelect,
        kPz,
        kOut,
        kRemove,
        kPreFilt,
        kWater,
        kTaper,
        kRotate,
        kIncidence,
        kDetrend,
        kBandpass,
        kLowpass,
        kHighpass,
        kCorners,
        kZerophase,
        kResample
    };
    std::optional<processing::FilterSpec> filter;
    int corners = 4;
    bool cornersGiven = false, zerophase = false;
    processing::RemovalOptions removal;
    bool remove = false;
    static const option kOptions[] = {
        {"remove-response", required_argument, nullptr, kRemove},
        {"pre-filt", required_argument, nullptr, kPreFilt},
        {"water-level", required_argument, nullptr, kWater},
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
        {"inventory", required_argument, nullptr, kInventory},
        {"select", required_argument, nullptr, kSelect},
        {"pz", required_argument, nullptr, kPz},
        {"out", required_argument, nullptr, kOut},
        {"help", no_argument, nullptr, cli::kHelp},
        {"version", no_argument, nullptr, cli::kVersion},
        {nullptr, 0, nullptr, 0},
    };
    opterr = 0;
    int c = 0;
    while ((c = getopt_long(argc, argv, ":", kOptions, nullptr)) != -1) {
        switch (c) {
            case kInventory:
                o.inventory = optarg;
                break;
            case kSelect:
                o.select = optarg;
                if (!processing::Selection::Parse(o.select, o.selection))
                    return Usage("--select takes LOC.BI or BI, e.g. 00.BH");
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
                    return Usage("--remove-response takes DISP, VEL or ACC");
                }
                break;
            }
            case kPreFilt: {
                std::array<double, 4> f{};
                std::string text = optarg;
                std::replace(text.begin(), text.end(), ',', ' ');
                char extra = 0;
                if (std::sscanf(text.c_str(), "%lf %lf %lf %lf %c", &f[0], &f[1], &f[2], &f[3], &extra) != 4 ||
                    !(f[0] >= 0 && f[0] < f[1] && f[1] < f[2] && f[2] < f[3] && std::isfinite(f[3])))
                    return Usage("--pre-filt takes four rising frequencies F1,F2,F3,F4 in Hz");
                removal.preFilter = f;
                break;
            }
            case kWater:
            case kTaper:
            case kIncidence: {
                double v = 0;
                const char* name = c == kWater ? "--water-level" : c == kTaper ? "--taper" : "--incidence";
                if (!ParseReal(optarg, v)) return Usage(std::string(name) + " needs a number, not " + optarg);
                if (c == kWater) {
                    if (v < 0 || v > 400) return Usage("--water-level takes 0 to 400 dB");
                    removal.waterLevelDb = v;
                } else if (c == kTaper) {
                    if (v < 0 || v > 0.5) return Usage("--taper takes a fraction from 0 to 0.5");
                    if (v > 0) o.steps.taper = v;
                } else {
                    if (v < 0 || v > 90) return Usage("--incidence takes 0 to 90 degrees");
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
                    return Usage("--detrend takes demean or linear, not " + k);
                }
                break;
            }
            case kBandpass:
            case kLowpass:
            case kHighpass: {
                if (filter) return Usage("give one of --bandpass, --lowpass and --highpass");
                processing::FilterSpec f;
                const std::string text = optarg;
                if (c == kBandpass) {
                    f.kind = processing::FilterKind::Bandpass;
                    const auto comma = text.find(',');
                    if (comma == std::string::npos || !ParseReal(text.substr(0, comma), f.low) ||
                        !ParseReal(text.substr(comma + 1), f.high) || !(f.low > 0 && f.low < f.high))
                        return Usage("--bandpass takes two rising positive corners F1,F2 in Hz, not " + text);
                } else {
                    double v = 0;
                    if (!ParseReal(text, v) || !(v > 0))
                        return Usage(std::string(c == kLowpass ? "--lowpass" : "--highpass") +
                                     " takes a positive corner in Hz, not " + text);
                    f.kind = c == kLowpass ? processing::FilterKind::Lowpass : processing::FilterKind::Highpass;
                    (c == kLowpass ? f.high : f.low) = v;
                }
                filter = f;
                break;
            }
            case kCorners: {
                double v = 0;
                if (!ParseReal(optarg, v) || v != std::floor(v) || v < 1 || v > 20)
                    return Usage(std::string("--corners takes a whole number from 1 to 20, not ") + optarg);
                corners = static_cast<int>(v);
                cornersGiven = true;
                break;
            }
            case kZerophase:
                zerophase = true;
                break;
            case kResample: {
                double v = 0;
                if (!ParseReal(optarg, v) || !(v > 0) || v > 1e6)
                    return Usage(std::string("--resample takes a positive rate in Hz, not ") + optarg);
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
                    return Usage("--rotate takes ZNE, RTZ or LQT");
                }
                break;
            }
            default:
                return cli::Common(c, argv, "quarvel-process", kUsage);
        }
    }
    for (int a = optind; a < argc; ++a)
        o.inputs.emplace_back(argv[a]);
    if (remove) o.removal = removal;
    if ((cornersGiven || zerophase) && !filter)
        return Usage(std::string(cornersGiven ? "--corners" : "--zerophase") +
                     " goes with --bandpass, --lowpass or --highpass");
    if (filter) {
        filter->corners = corners;
        filter->zerophase = zerophase;
        o.steps.filter = filter;
    }
    if (o.inventory.empty() && !o.rotate && !o.steps.Any())
        return Usage("give --inventory FILE.xml or a step (--detrend, --taper, a filter, --resample, --rotate)");
    if (o.removal && o.inventory.empty()) return Usage("--remove-response needs --inventory");
    if (!o.inventory.empty() || !o.pzDir.empty() || !o.select.empty()) {
        if (o.inventory.empty()) return Usage("--select and --pz go with --inventory");
    }
    if (o.inputs.empty()) return Usage("give the traces or a ROOT folder");
    return -1;
}

bool IsDirectory(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Every .sac file under a folder, with its path relative to the folder, in name order.
void CollectTraces(const std::string& dir, const std::string& rel,
                   std::vector<std::pair<std::string, std::string>>& out) {
    DirHandle d(opendir(dir.c_str()));
    if (!d) return;
    std::vector<std::string> names;
    while (const dirent* e = readdir(d.get())) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::string path = dir + "/" + name;
        const std::string r = rel.empty() ? name : rel + "/" + name;
        if (IsDirectory(path)) {
            CollectTraces(path, r, out);
        } else if (name.size() > 4 && name.compare(name.size() - 4, 4, ".sac") == 0) {
            out.emplace_back(path, r);
        }
    }
}

bool MakeDirs(const std::string& path) {
    std::string part;
    std::size_t pos = 0;
    while (pos != std::string::npos) {
        pos = path.find('/', pos + 1);
        part = path.substr(0, pos);
        if (!part.empty() && mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    return IsDirectory(path);
}

// Removes the temporaries of traces a run that was killed while writing left in a folder (its
// caller holds the folder's lock, so no run is writing them).
void RemoveLeftTemporaries(const std::string& dir) {
    DirHandle d(opendir(dir.c_str()));
    if (!d) return;
    while (const dirent* e = readdir(d.get())) {
        const std::string name = e->d_name;
        if (name.find(".sac.part") == std::string::npos || !IsPendingName(name)) continue;
        const std::string path = dir + "/" + name;
        if (unlink(path.c_str()) == 0)
            std::fprintf(stderr, "quarvel-process: removed %s, left by an ended run\n", path.c_str());
    }
}

std::string DirOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

class Processor {
public:
    explicit Processor(const Options& o) : o_(o) {}

    bool LoadInventory() {
        if (o_.inventory.empty()) return true;
        metadata::Messages messages;
        const bool ok = metadata::ReadStationXml(o_.inventory, inventory_, messages);
        for (const std::string& m : messages)
            std::fprintf(stderr, "quarvel-process: %s\n", m.c_str());
        return ok;
    }

    // One trace through the steps asked, in their order. False when it was left untouched for
    // a reason that is named. The traces a rotation wrote are passed over.
    bool Process(const std::string& path, const std::string& rel) {
        std::string why;
        // The samples stay in the file unless the response is to be removed.
        std::optional<processing::SacTrace> trace = processing::SacTrace::Read(path, why, false);
        if (!trace) return Fail(path, why);
        const char comp = trace->Component();
        if (trace->Text(sac::KUSER0) == processing::kRotatedMark) {
            // Written by a rotation: its vertical (or Z, N, E) takes part in the next one as it is.
            if (o_.rotate && comp != 'R' && comp != 'T' && comp != 'L' && comp != 'Q') Collect(std::move(*trace));
            return true;
        }
        const std::string to = o_.outDir.empty() ? path : o_.outDir + "/" + rel;
        const SacHeader before = trace->head;
        bool samplesChanged = false;
        // Stamp, detrend, taper, remove the response, filter, resample; rotation comes last.
        processing::ChannelRef ref;
        if (!o_.inventory.empty()) {
            ref = processing::FindChannel(inventory_, *trace, o_.selection, why);
            if (ref.channel == nullptr) return Fail(path, why);
            if (!processing::StampHeader(ref, *trace, why)) return Fail(path, why);
            if (!o_.pzDir.empty()) WritePoleZeros(ref);
        }
        processing::StepPlan plan;
        if (!processing::PlanSteps(trace->head, o_.steps, o_.removal.has_value(), plan, why)) return Fail(path, why);
        if (plan.Any()) {
            if (!trace->Load(why) || !processing::RunBeforeResponse(*trace, o_.steps, plan, why))
                return Fail(path, why);
            samplesChanged = true;
        }
        if (o_.removal && !RemoveResponse(ref, *trace, samplesChanged, why)) return Fail(path, why);
        if (plan.filter || plan.resample) {
            // The filter and the resampler need the memory the transforms kept.
            removal_.ReleasePlans();
            if (!processing::RunAfterResponse(*trace, o_.steps, plan, why)) return Fail(path, why);
        }
        trace->path = to;
        const bool same = to == path && !samplesChanged && std::memcmp(&before, &trace->head, sizeof(SacHeader)) == 0;
        if (!same) {  // a second run changes no byte
            if (!o_.outDir.empty() && !MakeDirs(DirOf(to)))
                return Fail(path, "the folder of " + to + " can not be made");
            if (!trace->Write(to, why)) return Fail(path, to + " " + why);
        }
        if (!o_.rotate) return true;
        // Held for the rotation by name only: a network's traces are not kept in memory.
        if (!trace->data.empty()) trace->SamplesNowIn(to);
        Collect(std::move(*trace));
        return true;
    }

    // Rotates every event whose three components were processed since the last call.
    void RotateAll() {
        for (auto& [key, group] : groups_) {
            // Whatever happens to the event, its files are closed before the next one.
            struct Release {
                std::vector<processing::SacTrace>& traces;
                ~Release() {
                    for (processing::SacTrace& t : traces)
                        t.ReleaseFile();
                }
            } release{group};
            std::array<const processing::SacTrace*, 3> zne{};
            for (const processing::SacTrace& t : group) {
                const int g = component::Slot(t.Component());
                if (g > 0) zne[static_cast<std::size_t>(g - 1)] = &t;
            }
            const std::string who = key.substr(key.find('|') + 1);
            if (zne[0] == nullptr || zne[1] == nullptr || zne[2] == nullptr) {
                std::fprintf(stderr, "quarvel-process: %s: a component is missing; the event is not rotated\n",
                             who.c_str());
                ++failures_;
                continue;
            }
            std::string why, note;
            double incidence = 0.0;
            if (*o_.rotate == processing::RotateMode::Lqt && !Incidence(*zne[0], incidence, why)) {
                std::fprintf(stderr, "quarvel-process: %s: %s; the event is not rotated\n", who.c_str(), why.c_str());
                ++failures_;
                continue;
            }
            const std::string& firstPath = zne[1]->path;
            auto pathOf = [&](char letter) { return NameWithComponent(firstPath, letter); };
            if (!processing::RotateEvent(zne, *o_.rotate, incidence, pathOf, why, note)) {
                std::fprintf(stderr, "quarvel-process: %s: %s; the event is not rotated\n", who.c_str(), why.c_str());
                ++failures_;
                continue;
            }
            if (!note.empty()) std::fprintf(stderr, "quarvel-process: %s: %s\n", who.c_str(), note.c_str());
        }
        groups_.clear();
    }

    int failures() const { return failures_; }

private:
    bool Fail(const std::string& path, const std::string& why) {
        std::fprintf(stderr, "quarvel-process: %s: %s; left untouched\n", path.c_str(), why.c_str());
        ++failures_;
        return false;
    }

    void WritePoleZeros(const processing::ChannelRef& ref) {
        if (!written_.insert(ref.channel).second) return;
        const metadata::Channel& ch = *ref.channel;
        std::string why;
        const std::optional<metadata::PoleZeros> pz = metadata::PoleZerosOf(ch.response, why);
        if (!pz) {
            std::fprintf(stderr, "quarvel-process: no pole-zero file for channel %s: %s\n", ref.Name().c_str(),
                         why.c_str());
            return;
        }
        CheckSensitivity(ref);
        if (!MakeDirs(o_.pzDir)) {
            std::fprintf(stderr, "quarvel-process: the folder %s can not be made\n", o_.pzDir.c_str());
            return;
        }
        const std::string path = o_.pzDir + "/" + metadata::PoleZeroFileName(ref.network->code, ref.station->code, ch);
        const std::string text = metadata::PoleZeroFileText(ref.network->code, ref.station->code, ch, *pz);
        if (network::ReadSmallFile(path, 1U << 20) == text) return;
        if (!WriteFileAtomically(path, text))
            std::fprintf(stderr, "quarvel-process: %s can not be written\n", path.c_str());
    }

    // A share to one decimal; one beyond a million per cent (a hostile document's) in
    // scientific form, so that a message stays one short line.
    static std::string Percent(double v) { return Format(std::fabs(v) < 1e6 ? "%.1f" : "%.3g", v); }

    // The stages' total sensitivity against the one the document states, at its frequency:
    // the magnitude of the stages' product there where it can be evaluated, else the product
    // of the stage gains. Once per channel epoch.
    void CheckSensitivity(const processing::ChannelRef& ref) {
        if (!checked_.insert(ref.channel).second) return;
        const metadata::Response& r = ref.channel->response;
        if (!r.sensitivity || r.sensitivity->value == 0.0) return;
        std::string why;
        std::vector<std::string> warnings;
        const std::optional<metadata::CResponse> full = metadata::CResponse::Make(r, why, warnings);
        std::optional<double> total = r.StageGainProduct();
        if (full) total = std::abs(full->At(r.sensitivity->frequency));
        if (!total) return;
        const double ratio = *total / r.sensitivity->value;
        if (std::fabs(ratio - 1.0) > 0.05)
            std::fprintf(stderr,
                         "quarvel-process: warning: channel %s: its stages give %g at %g Hz, %s %% from its "
                         "InstrumentSensitivity %g\n",
                         ref.Name().c_str(), *total, r.sensitivity->frequency, Percent(100.0 * (ratio - 1.0)).c_str(),
                         r.sensitivity->value);
    }

    // The trace's name with another component letter: "....C.sac".
    static std::string NameWithComponent(const std::string& path, char letter) {
        std::string out = path;
        if (out.size() > 6 && out.compare(out.size() - 4, 4, ".sac") == 0 && out[out.size() - 6] == '.')
            out[out.size() - 5] = letter;
        else
            out += std::string(".") + letter + ".sac";
        return out;
    }

    // Traces of one event at one station, location and band: the folder, the name without its
    // component, and the header's codes.
    void Collect(processing::SacTrace t) {
        t.ReleaseFile();
        std::string base = t.path;
        if (base.size() > 6 && base.compare(base.size() - 4, 4, ".sac") == 0) base.resize(base.size() - 6);
        const std::string k = t.Text(sac::KCMPNM);
        const std::string key = t.Text(sac::KNETWK) + "." + t.Text(sac::KHOLE) + "." +
                                (k.size() == 3 ? k.substr(0, 2) : std::string()) + "|" + base;
        groups_[key].push_back(std::move(t));
    }

    // The first P's incidence at the station: asin(p v0 / R) in ak135.
    bool Incidence(const processing::SacTrace& t, double& incidence, std::string& why) {
        if (o_.incidence) {
            incidence = *o_.incidence;
            return true;
        }
        const float gcarc = t.head.f[sac::GCARC], evdp = t.head.f[sac::EVDP];
        if (gcarc == sac::kUndef || evdp == sac::kUndef) {
            why = "its header states no GCARC or EVDP for the P incidence (give --incidence)";
            return false;
        }
        if (!model_) {
            std::string error;
            model_ = traveltime::CEarthModel::Load("ak135", error);
            if (!model_) {
                why = error;
                return false;
            }
            times_ = std::make_unique<traveltime::CTravelTimes>(*model_);
        }
        std::optional<traveltime::Arrival> p;
        if (times_->SetDepth(std::max(0.0, static_cast<double>(evdp)))) p = times_->First("firstP", gcarc);
        if (!p) {
            why = Format("ak135 has no first P at %.2f degrees from %.1f km", static_cast<double>(gcarc),
                         static_cast<double>(evdp));
            return false;
        }
        const double s = p->rayParam * 180.0 / M_PI * model_->SurfaceVelocity(true) / model_->Radius();
        incidence = std::asin(std::min(1.0, s)) * 180.0 / M_PI;
        return true;
    }

    // Counts to ground motion; the header says which.
    bool RemoveResponse(const processing::ChannelRef& ref, processing::SacTrace& t, bool& changed, std::string& why) {
        // Done by an earlier run: a second one changes nothing.
        if (processing::ResponseRemoved(t.head)) return true;
        const metadata::Channel& ch = *ref.channel;
        if (ch.sampleRate && *ch.sampleRate > 0 && std::fabs(*ch.sampleRate * t.Delta() - 1.0) > 1e-4) {
            why = Format("its interval %g s is not that of channel %s (%g Hz)", t.Delta(), ref.Name().c_str(),
                         *ch.sampleRate);
            return false;
        }
        CheckSensitivity(ref);
        auto it = responses_.find(ref.channel);
        if (it == responses_.end()) {
            std::vector<std::string> warnings;
            std::optional<metadata::CResponse> r = metadata::CResponse::Make(ch.response, why, warnings);
            for (const std::string& w : warnings)
                std::fprintf(stderr, "quarvel-process: warning: channel %s: %s\n", ref.Name().c_str(), w.c_str());
            if (!r) {
                why = "the response of channel " + ref.Name() + " can not be removed: " + why;
                responseErrors_[ref.channel] = why;
                it = responses_.emplace(ref.channel, std::nullopt).first;
            } else {
                r->SetChannel("channel " + ref.Name());
                it = responses_.emplace(ref.channel, std::move(r)).first;
            }
        }
        if (!it->second) {
            why = responseErrors_[ref.channel];
            return false;
        }
        if (!t.Load(why) || !removal_.Remove(t.data, t.Delta(), *it->second, *o_.removal, why)) return false;
        changed = true;
        static constexpr std::int32_t kIdep[] = {sac::IDISP, sac::IVEL, sac::IACC};
        t.head.i[sac::IDEP] = kIdep[static_cast<int>(o_.removal->unit)];
        t.head.f[sac::SCALE] = sac::kUndef;
        t.UpdateFromSamples();
        return true;
    }

    const Options& o_;
    metadata::Inventory inventory_;
    processing::CResponseRemoval removal_;
    std::map<const metadata::Channel*, std::optional<metadata::CResponse>> responses_;
    std::map<const metadata::Channel*, std::string> responseErrors_;
    std::map<std::string, std::vector<processing::SacTrace>> groups_;
    std::unique_ptr<traveltime::CEarthModel> model_;
    std::unique_ptr<traveltime::CTravelTimes> times_;
    std::set<const metadata::Channel*> written_;
    std::set<const metadata::Channel*> checked_;
    int failures_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (const int status = ParseOptions(argc, argv, o); status >= 0) return status;
    Processor p(o);
    if (!p.LoadInventory()) return cli::kUsageStatus;
    std::vector<std::pair<std::string, std::string>> traces;
    for (const std::string& in : o.inputs) {
        if (IsDirectory(in)) {
            CollectTraces(in, "", traces);
        } else {
            const auto slash = in.find_last_of('/');
            traces.emplace_back(in, slash == std::string::npos ? in : in.substr(slash + 1));
        }
    }
    // Folder by folder (the components of an event lie in one): each folder that is written is
    // locked while its traces are processed and its events rotated, so that two runs on one
    // station's traces never mix their steps; what an ended run left there is removed first.
    std::vector<std::pair<std::string, std::vector<std::size_t>>> folders;
    std::map<std::string, std::size_t> folderIndex;
    for (std::size_t i = 0; i < traces.size(); ++i) {
        const std::string to = o.outDir.empty() ? traces[i].first : o.outDir + "/" + traces[i].second;
        const auto [it, added] = folderIndex.emplace(DirOf(to), folders.size());
        if (added) folders.push_back({DirOf(to), {}});
        folders[it->second].second.push_back(i);
    }
    int done = 0;
    for (const auto& [dir, members] : folders) {
        FolderLock lock;
        if (!o.outDir.empty()) MakeDirs(dir);
        if (!lock.TryTake(dir) && lock.Busy()) {
            std::fprintf(stderr, "quarvel-process: %s is being processed by another run; waiting for it\n",
                         dir.c_str());
            lock.Take(dir);
        }
        RemoveLeftTemporaries(dir);
        for (const std::size_t i : members)
            done += p.Process(traces[i].first, traces[i].second) ? 1 : 0;
        if (o.rotate) p.RotateAll();
    }
    std::fprintf(stderr, "quarvel-process: %d of %zu traces processed\n", done, traces.size());
    return p.failures() == 0 ? 0 : 1;
}
