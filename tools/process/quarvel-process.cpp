// quarvel-process: makes cut traces science-ready from station metadata: stamps each trace
// with its sensor's place, orientation and codes from a StationXML inventory, and writes
// SAC pole-zero files.
#include "base/CommandLine.h"
#include "base/Handles.h"
#include "base/mystd.h"
#include "driver/Network.h"
#include "metadata/Inventory.h"
#include "metadata/PoleZeroFile.h"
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
#include <set>
#include <string>
#include <vector>

namespace {

const char* const kUsage =
    "Usage: quarvel-process --inventory FILE.xml [--select LOC.BI] [--pz DIR] [--out DIR]\n"
    "                       TRACE.sac... | ROOT\n"
    "Stamps each trace's header with its channel epoch from a StationXML inventory: the\n"
    "sensor's place (STLA, STLO, STEL, STDP), orientation (CMPAZ, CMPINC) and codes (KNETWK,\n"
    "KHOLE, KCMPNM). A folder (a network run's ROOT) means every .sac trace under it.\n"
    "\n"
    "  --inventory FILE  StationXML (1.0, 1.1, 1.2) of the traces' stations\n"
    "  --select LOC.BI   the location and band/instrument codes to use (00.BH, BH)\n"
    "  --pz DIR          write a SAC pole-zero file for each channel epoch used\n"
    "  --out DIR         write the traces there (same names) instead of in place\n"
    "  --help, --version\n"
    "\n"
    "Exit status: 0 when every trace was processed, 1 when one was not, 2 for a bad command\n"
    "line or an inventory that can not be read.\n";

struct Options {
    std::string inventory;
    std::string select;
    processing::Selection selection;
    std::string pzDir;
    std::string outDir;
    std::vector<std::string> inputs;
};

int Usage(const std::string& why) { return cli::UsageError("quarvel-process", why, kUsage); }

int ParseOptions(int argc, char** argv, Options& o) {
    enum { kInventory = 1, kSelect, kPz, kOut };
    static const option kOptions[] = {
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
            default:
                return cli::Common(c, argv, "quarvel-process", kUsage);
        }
    }
    for (int a = optind; a < argc; ++a)
        o.inputs.emplace_back(argv[a]);
    if (o.inventory.empty()) return Usage("--inventory FILE.xml is needed");
    if (o.inputs.empty()) return Usage("give the traces or a ROOT folder");
    return -1;
}

bool IsDirectory(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Every .sac file under a folder, with its path relative to the folder, in name order.
void CollectTraces(const std::string& dir, const std::string& rel, std::vector<std::pair<std::string, std::string>>& out) {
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

std::string DirOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

class Processor {
public:
    explicit Processor(const Options& o) : o_(o) {}

    bool LoadInventory() {
        metadata::Messages messages;
        const bool ok = metadata::ReadStationXml(o_.inventory, inventory_, messages);
        for (const std::string& m : messages)
            std::fprintf(stderr, "quarvel-process: %s\n", m.c_str());
        return ok;
    }

    // One trace: false when it was left untouched for a reason that is named.
    bool Process(const std::string& path, const std::string& rel) {
        std::string why;
        std::optional<processing::SacTrace> trace = processing::SacTrace::Read(path, why);
        if (!trace) return Fail(path, why);
        const processing::SacTrace before = *trace;
        const processing::ChannelRef ref = processing::FindChannel(inventory_, *trace, o_.selection, why);
        if (ref.channel == nullptr) return Fail(path, why);
        if (!processing::StampHeader(ref, *trace, why)) return Fail(path, why);
        if (!o_.pzDir.empty()) WritePoleZeros(ref);
        const std::string to = o_.outDir.empty() ? path : o_.outDir + "/" + rel;
        const bool same = to == path && std::memcmp(&before.head, &trace->head, sizeof(SacHeader)) == 0 &&
                          before.data == trace->data;
        if (same) return true;  // a second run changes no byte
        if (!o_.outDir.empty() && !MakeDirs(DirOf(to))) return Fail(path, "the folder of " + to + " can not be made");
        if (!trace->Write(to, why)) return Fail(path, to + " " + why);
        return true;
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
        const std::string path =
            o_.pzDir + "/" + metadata::PoleZeroFileName(ref.network->code, ref.station->code, ch);
        const std::string text = metadata::PoleZeroFileText(ref.network->code, ref.station->code, ch, *pz);
        if (network::ReadSmallFile(path, 1U << 20) == text) return;
        if (!WriteFileAtomically(path, text))
            std::fprintf(stderr, "quarvel-process: %s can not be written\n", path.c_str());
    }

    // The product of the stage gains against the stated total sensitivity.
    void CheckSensitivity(const processing::ChannelRef& ref) {
        const metadata::Response& r = ref.channel->response;
        const std::optional<double> gains = r.StageGainProduct();
        if (!gains || !r.sensitivity || r.sensitivity->value == 0.0) return;
        const double ratio = *gains / r.sensitivity->value;
        if (std::fabs(ratio - 1.0) > 0.05)
            std::fprintf(stderr,
                         "quarvel-process: warning: channel %s: the stage gains give %g, %.1f %% from its "
                         "InstrumentSensitivity %g\n",
                         ref.Name().c_str(), *gains, 100.0 * (ratio - 1.0), r.sensitivity->value);
    }

    const Options& o_;
    metadata::Inventory inventory_;
    std::set<const metadata::Channel*> written_;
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
    int done = 0;
    for (const auto& [path, rel] : traces)
        done += p.Process(path, rel) ? 1 : 0;
    std::fprintf(stderr, "quarvel-process: %d of %zu traces processed\n", done, traces.size());
    return p.failures() == 0 ? 0 : 1;
}
