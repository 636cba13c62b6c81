// quarvel-export: cut or processed SAC traces into the formats the next tools read (mini-SEED
// with StationXML and QuakeML beside it, ASDF, SAC), through the writers of outputs/.
#include "base/CommandLine.h"
#include "base/Component.h"
#include "base/IsoTime.h"
#include "base/Paths.h"
#include "base/mystd.h"
#include "driver/TraceRecords.h"
#include "outputs/Writer.h"
#include "sources/SacCodec.h"
#include "sources/SacTrace.h"

#include <dirent.h>
#include <getopt.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

const char* const kProgram = "quarvel-export";
const char* const kUsage =
    "Usage: quarvel-export --to mseed|asdf|seisbench|sac --out PATH [--inventory FILE.xml]\n"
    "                      [--catalogue FILE.xml] [--per event|station] [--tag TAG]\n"
    "                      [--encoding E] [--record-length BYTES] [--compress gzip[:LEVEL]]\n"
    "                      [--split TRAIN,DEV,TEST]\n"
    "                      TRACE.sac... | ROOT\n"
    "Writes cut or processed traces (files, or folders of .sac files) in another format:\n"
    "  mseed  OUT/ORIGIN/NET.STA.LOC.CHA.mseed (mini-SEED 2.4) with station.xml and\n"
    "         event.xml in each event folder\n"
    "  asdf   OUT/ORIGIN.h5 (ASDF 1.0.3): every station's waveforms, their StationXML, the\n"
    "         event's QuakeML and each processed trace's history as SEIS-PROV\n"
    "  seisbench  OUT/metadata.csv and OUT/waveforms.hdf5 (SeisBench's format): a row and a\n"
    "         three-component array for each event at each station, its observed picks\n"
    "  sac    OUT/ORIGIN/NET.STA.LOC.CHA.sac with station.xml and event.xml\n"
    "ORIGIN is the origin time as the cut traces' names carry it (yyyy.ddd.hh.mm.ss).\n"
    "\n"
    "  --to FORMAT         mseed, asdf, seisbench or sac\n"
    "  --out PATH          the folder written into\n"
    "  --inventory FILE    StationXML: its parts the traces use go with them (default: a\n"
    "                      StationXML 1.2 made from the traces' headers)\n"
    "  --catalogue FILE    QuakeML: its events of the traces go with them (default: QuakeML 1.2\n"
    "                      made from the headers, with local resource ids)\n"
    "  --per event|station one folder or file per event (default) or per station (NET.STA)\n"
    "  --tag TAG           ASDF's waveform tag, [a-z_0-9]+ (default raw_recording for counts,\n"
    "                      processed otherwise)\n"
    "  --encoding E        mini-SEED: steim1, steim2, int32, float32 or float64 (default\n"
    "                      Steim-2 for integer counts, float32 otherwise)\n"
    "  --record-length N   mini-SEED record length, a power of two from 256 to 65536 (4096)\n"
    "  --compress gzip[:LEVEL]  ASDF: gzip (level 0-9, default 3) with shuffle and checksums\n"
    "  --split T,D,E       SeisBench: the shares of events in train, dev and test\n"
    "                      (default 0.7,0.15,0.15), the same events in the same split\n"
    "  --help, --version\n"
    "\n"
    "Exit status: 0 when every trace was written, 1 when one could not be (each is named),\n"
    "2 for a bad command line.\n";

struct Options {
    // Handed whole to MakeWriter; a field whose option is not given keeps the default of
    // ExportOptions.
    outputs::ExportOptions out;
    std::string inventory, catalogue;
    std::vector<std::string> inputs;
    bool check = false;  // the options judged, nothing read or written
};

// Returns -1 to go on, else the exit status for main. Option values are first only collected as
// text, then judged after the loop, because several are valid only with one --to format and that
// may come later on the line.
int ParseOptions(int argc, char** argv, Options& o) {
    // The order is tied to the values table below: kTo to kSplit index it directly. An option with
    // an argument goes before kCheck, in the same place in both lists.
    enum { kTo = 1, kOut, kInventory, kCatalogue, kPer, kTag, kEncoding, kRecordLength, kCompress, kSplit, kCheck };
    static const option kOptions[] = {
        {"to", required_argument, nullptr, kTo},
        {"out", required_argument, nullptr, kOut},
        {"inventory", required_argument, nullptr, kInventory},
        {"catalogue", required_argument, nullptr, kCatalogue},
        {"per", required_argument, nullptr, kPer},
        {"tag", required_argument, nullptr, kTag},
        {"encoding", required_argument, nullptr, kEncoding},
        {"record-length", required_argument, nullptr, kRecordLength},
        {"compress", required_argument, nullptr, kCompress},
        {"split", required_argument, nullptr, kSplit},
        {"check", no_argument, nullptr, kCheck},
        {"help", no_argument, nullptr, cli::kHelp},
        {"version", no_argument, nullptr, cli::kVersion},
        {nullptr, 0, nullptr, 0},
    };
    std::string per, recordLength, compress, split;
    // Where each option's argument goes, indexed by its code. Codes start at 1, hence the null in
    // slot 0; --tag has code 6 and lands in values[6], o.out.tag. An option given twice keeps its
    // last value.
    std::string* const values[] = {nullptr,    &o.out.format,   &o.out.out,    &o.inventory, &o.catalogue, &per,
                                   &o.out.tag, &o.out.encoding, &recordLength, &compress,    &split};
    opterr = 0;
    int c = 0;
    while ((c = getopt_long(argc, argv, ":", kOptions, nullptr)) != -1) {
        // Takes no argument and has no slot in the table, so it must be handled before the lookup.
        if (c == kCheck) {
            o.check = true;
            continue;
        }
        // Keeps help, version and getopt's ':' and '?' from being used as an index beyond the
        // table.
        if (c < kTo || c > kSplit) return cli::Common(c, argv, kProgram, kUsage);
        *values[c] = optarg;
    }
    for (int i = optind; i < argc; ++i)
        o.inputs.emplace_back(argv[i]);
    // What is needed comes first, then the values. An option given an empty argument counts as not
    // given from here on.
    if (o.out.format.empty()) return cli::UsageError(kProgram, "--to FORMAT is needed", kUsage);
    if (o.out.out.empty()) return cli::UsageError(kProgram, "--out PATH is needed", kUsage);
    if (o.inputs.empty()) return cli::UsageError(kProgram, "give the traces or a ROOT folder", kUsage);
    const auto& formats = outputs::Formats();
    if (std::find(formats.begin(), formats.end(), o.out.format) == formats.end())
        return cli::ValueError(kProgram,
                               "--to " + o.out.format + " names no format: give mseed, asdf, seisbench or sac");
    if (!per.empty() && per != "event" && per != "station")
        return cli::ValueError(kProgram, "--per " + per + " is neither event nor station");
    // Without --per the text is empty and falls to Event, the default.
    o.out.per = per == "station" ? outputs::Per::Station : outputs::Per::Event;
    // Spelled out as ranges so that the locale has no say in what counts as a letter.
    const auto tagChar = [](char ch) { return (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_'; };
    if (!o.out.tag.empty() && !std::all_of(o.out.tag.begin(), o.out.tag.end(), tagChar))
        return cli::ValueError(kProgram, "--tag " + o.out.tag + " is no tag: lower-case letters, digits and _");
    // An option that the chosen format has no use for is refused rather than dropped silently; the
    // same goes for encoding, record length, compression and split.
    if (!o.out.tag.empty() && o.out.format != "asdf") return cli::ValueError(kProgram, "--tag goes with --to asdf");
    if (!o.out.encoding.empty() && !outputs::IsMSeedEncoding(o.out.encoding))
        return cli::ValueError(kProgram, "--encoding " + o.out.encoding +
                                             " names no encoding: give steim1, steim2, int32, float32 or float64");
    if (!o.out.encoding.empty() && o.out.format != "mseed")
        return cli::ValueError(kProgram, "--encoding goes with --to mseed");
    if (!recordLength.empty()) {
        double v = 0;
        // A power of two shares no bit with the number below it: 4096 & 4095 is 0, while 5000 &
        // 4999 is 4992. The range and whole-number tests come first, so the casts to long are
        // exact and 0 never gets this far.
        const bool power = ParseReal(recordLength, v) && v >= 256 && v <= 65536 && v == std::floor(v) &&
                           (static_cast<long>(v) & (static_cast<long>(v) - 1)) == 0;
        if (!power)
            return cli::ValueError(kProgram,
                                   "--record-length " + recordLength + " is no power of two from 256 to 65536");
        if (o.out.format != "mseed") return cli::ValueError(kProgram, "--record-length goes with --to mseed");
        o.out.recordLength = static_cast<int>(v);
    }
    if (!compress.empty()) {
        // Stays 3 for plain "gzip"; only the form "gzip:LEVEL" overwrites it, with the text after
        // the five characters of the prefix.
        double level = 3;
        const bool ok =
            compress == "gzip" || (compress.rfind("gzip:", 0) == 0 && ParseReal(compress.substr(5), level) &&
                                   level >= 0 && level <= 9 && level == std::floor(level));
        if (!ok) return cli::ValueError(kProgram, "--compress " + compress + " is not gzip or gzip:LEVEL (0 to 9)");
        if (o.out.format != "asdf") return cli::ValueError(kProgram, "--compress goes with --to asdf");
        o.out.compress = static_cast<int>(level);
    }
    if (!split.empty()) {
        std::vector<double> shares;
        // The <= lets a trailing comma yield one last empty piece instead of vanishing.
        // "0.7,0.15,0.15" is cut at 3, 8 and its end 13; from then becomes 14 and the loop stops.
        for (std::size_t from = 0; from <= split.size();) {
            const std::size_t comma = std::min(split.find(',', from), split.size());
            double v = 0;
            // A piece that is no number from 0 to 1 is stored as -1, so the test of the minimum
            // below finds it.
            shares.push_back(ParseReal(split.substr(from, comma - from), v) && v >= 0 && v <= 1 ? v : -1.0);
            from = comma + 1;
        }
        // The count is tested first, which keeps the indexing within the vector. The sum has a
        // tolerance because decimal shares such as 0.15 are not exact in binary.
        const bool ok = shares.size() == 3 && *std::min_element(shares.begin(), shares.end()) >= 0 &&
                        std::fabs(shares[0] + shares[1] + shares[2] - 1.0) < 1e-9;
        if (!ok)
            return cli::ValueError(kProgram,
                                   "--split " + split + " is not three shares TRAIN,DEV,TEST that add up to 1");
        if (o.out.format != "seisbench") return cli::ValueError(kProgram, "--split goes with --to seisbench");
        o.out.split = {shares[0], shares[1], shares[2]};
    }
    // With --check a valid command line ends here with status 0, before main loads a document or
    // makes a writer.
    return o.check ? 0 : -1;
}

// Every .sac file under a folder, in name order (the entries' types as the folder gives them).
void Collect(const std::string& dir, std::vector<std::string>& out) {
    std::vector<std::pair<std::string, bool>> entries;  // name, a folder
    // A folder that cannot be opened adds nothing to the list, and no error is raised.
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* e = readdir(d)) {
            const std::string n = e->d_name;
            // Following these two would send the recursion round without end.
            if (n == "." || n == "..") continue;
            // Some file systems give no entry type, and a link's type does not say what it points
            // to, so both are asked of IsDirectory. The other entries save that call.
            const bool folder =
                e->d_type == DT_DIR || ((e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) && IsDirectory(dir + "/" + n));
            entries.emplace_back(n, folder);
        }
        // Closed before the recursion below, so a deep tree does not hold one open handle for each
        // level.
        closedir(d);
    }
    // readdir promises no order; sorting makes the output order the same from run to run.
    std::sort(entries.begin(), entries.end());
    // Files and folders are taken together in one name order. The suffix is matched with its case,
    // and a file named just ".sac" is left out by the size test.
    for (const auto& [n, folder] : entries) {
        const std::string p = dir + "/" + n;
        if (folder)
            Collect(p, out);
        else if (n.size() > 4 && n.compare(n.size() - 4, 4, ".sac") == 0)
            out.push_back(p);
    }
}

// The group of a trace for the order of the writing: by event, the origin its name carries
// where it is a cut trace's (yyyy.ddd.hh.mm.ss.STA.C.sac, the origin as the group names it);
// else what its header says.
std::string GroupOfFile(const std::string& path, outputs::Per per) {
    const std::string name = BaseName(path);
    // True when n digits stand at the position. The length is tested first; the search may return
    // npos, which is larger than at + n and so passes when digits run to the end of the name.
    const auto digits = [&](std::size_t at, std::size_t n) {
        return name.size() >= at + n && name.find_first_not_of("0123456789", at) >= at + n;
    };
    // A name such as 2004.123.10.20.30.QRV1.Z.sac gives the group 2004.123.10.20.30 without the
    // file being opened. Grouping by station always goes to the header.
    if (per == outputs::Per::Event && digits(0, 4) && name[4] == '.' && digits(5, 3) && name[8] == '.' &&
        digits(9, 2) && name[11] == '.' && digits(12, 2) && name[14] == '.' && digits(15, 2) && name[17] == '.')
        return name.substr(0, 17);
    std::string ignored;
    // The final false asks for the header without the samples, since each trace is read in full
    // later on.
    const std::optional<SacTrace> head = SacTrace::Read(path, ignored, false);
    // An unreadable file gets the empty group, which sorts before the others. It stays in the
    // list, so main's own read reports it.
    return head ? outputs::GroupOf(sac::Decode(head->head), per) : std::string();
}

// The gap record of a cut trace, kept beside the traces (in its folder or the one above) by the
// cutter: the fills and stops met when it was cut.
class GapRecords {
public:
    // Adds to the trace the gaps recorded for its cut, found by event (the first 17 characters of
    // the name), component and length. When no record matches, the trace is left as it was.
    void Fill(const std::string& path, trace::Trace& t) {
        const std::string name = BaseName(path);
        // The name must be long enough to hold the event key, and the interval is a divisor
        // further down.
        if (name.size() < 17 || t.interval <= 0.0) return;
        const char component = component::OfName(path);
        // The length spans the intervals between samples: 6001 samples at 0.01 s make a cut of 60
        // s.
        const double cut = (static_cast<double>(t.samples.size()) - 1.0) * t.interval;
        // The trace's own folder goes first and a match there ends the search; the one above is
        // tried only when it has none.
        for (const std::string& dir : {DirName(path), DirName(DirName(path))}) {
            // emplace adds an entry only for a folder not met before, so the file test runs once
            // per folder and a negative answer is remembered too.
            const auto [known, added] = present_.emplace(dir, false);
            if (added) known->second = IsFile(dir + "/" + TraceRecords::kFile);
            if (!known->second) continue;
            // Created on first use and then shared by the later traces of the same folder.
            TraceRecords& r = records_[dir];
            r.SetFolder(dir + "/");
            const TraceRecords::Version* v = r.Find(name.substr(0, 17), component, cut);
            if (v == nullptr) continue;
            for (const outcome::Gap& g : v->gaps) {
                // A gap whose begin time cannot be parsed is skipped; the others are still added.
                const std::optional<CUserTime> begin = ParseIsoTime(g.begin);
                if (!begin) continue;
                // Only these two policies count as having put samples into the trace. A gap with
                // another one is still listed, but with 0 filled, and so brings no fill step into
                // the history in main.
                const bool filled = g.fill == "zero" || g.fill == "interpolate";
                // The count is rounded, not cut off, since the division may fall just short of a
                // whole number: 2.5 s at 0.01 s gives 250.
                t.gaps.push_back({*begin, g.seconds, g.fill,
                                  filled ? static_cast<std::size_t>(std::llround(g.seconds / t.interval)) : 0});
            }
            return;
        }
    }

private:
    // Both maps are keyed by folder and live as long as the object, which main keeps for the whole
    // run.
    std::map<std::string, TraceRecords> records_;
    std::map<std::string, bool> present_;  // whether a folder holds the records
};

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (const int status = ParseOptions(argc, argv, o); status >= 0) return status;
    outputs::Documents docs;
    metadata::Messages messages;
    const bool loaded = docs.Load(o.inventory, o.catalogue, messages);
    // Printed before the result is tested, so messages appear on success as well as on failure.
    for (const std::string& m : messages)
        std::fprintf(stderr, "%s: %s\n", kProgram, m.c_str());
    if (!loaded) return cli::kUsageStatus;
    std::string why;
    // Made before any trace is looked for, so options the writer cannot take end the run early.
    std::unique_ptr<outputs::Writer> writer = outputs::MakeWriter(o.out, docs, why);
    if (!writer) return cli::ValueError(kProgram, why);

    std::vector<std::string> paths;
    for (const std::string& in : o.inputs) {
        // Only a folder is searched by suffix; a path named on the command line is taken whatever
        // it is called.
        if (IsDirectory(in))
            Collect(in, paths);
        else
            paths.push_back(in);
    }
    // Group by group (an event's, or a station's, traces one after another), each group's
    // traces in their order: a writer then opens each of its files once. The headers alone tell
    // the group; a trace they do not describe is named where it comes.
    std::vector<std::pair<std::string, std::string>> ordered;  // group, path
    for (const std::string& path : paths)
        ordered.emplace_back(GroupOfFile(path, o.out.per), path);
    // Only the groups are compared, so the stable sort keeps the paths of a group in the order
    // they were given or collected. A plain sort could shuffle them.
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    paths.clear();
    for (const auto& [group, path] : ordered)
        paths.push_back(path);
    // One object for all traces, or the records kept for each folder would be lost between them.
    GapRecords records;
    int written = 0, failed = 0;
    for (const std::string& path : paths) {
        std::optional<trace::Trace> t = sac::ReadTrace(path, why);
        if (t) {
            records.Fill(path, *t);
            // A trace cut for an event begins its history with the cut (and the fills of its gaps).
            if (t->event) {
                // Put in front of the steps the trace already carries, because the cut came before
                // any processing.
                std::vector<trace::Step> first{trace::Step{std::string(trace::steps::kCut), {}, {}}};
                for (const trace::Gap& g : t->gaps)
                    if (g.filled > 0) {
                        // One fill step stands for all the gaps: the first with filled samples
                        // gives the policy and the loop ends.
                        first.push_back(trace::Step{std::string(trace::steps::kFill), {}, {}}.Set("policy", g.policy));
                        break;
                    }
                t->history.insert(t->history.begin(), first.begin(), first.end());
            }
        }
        // The order matters: a failed read stops before *t is touched, and why still holds the
        // reader's reason; otherwise it holds the writer's. The trace is moved away and must not
        // be used after this.
        if (!t || !writer->Add(std::move(*t), why)) {
            std::fprintf(stderr, "%s: %s: %s; not written\n", kProgram, path.c_str(), why.c_str());
            // One bad trace does not stop the run; it counts against the exit status.
            ++failed;
            continue;
        }
        ++written;
    }
    std::vector<std::string> said;
    // Called once after the last trace, even when some have failed. Its result counts too: with no
    // failed trace the status is still 1 if finishing did not succeed.
    const bool finished = writer->Finish(said);
    for (const std::string& m : said)
        std::fprintf(stderr, "%s: %s\n", kProgram, m.c_str());
    std::fprintf(stderr, "%s: %d traces written as %s into %s, %d not written\n", kProgram, written,
                 o.out.format.c_str(), o.out.out.c_str(), failed);
    return failed == 0 && finished ? 0 : 1;
}
