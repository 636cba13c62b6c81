// quarvel-plot: draws cut traces stacked on one time axis with GMT, time after the event's
// origin when the traces carry it, with the phase marks of their headers.
#include "base/CommandLine.h"
#include "base/Handles.h"
#include "base/mystd.h"
#include "sources/Sac.h"

#include <getopt.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char* const kUsage =
    "Usage: quarvel-plot [--out FILE.png] TRACE.sac...\n"
    "Draws the traces stacked on one time axis (seconds after the origin when the headers\n"
    "carry it, else after their reference time) with every phase mark of the headers,\n"
    "using GMT. The picture goes to FILE.png (default traces.png).\n";

struct Mark {
    double time;
    std::string name;
};

struct Trace {
    std::string path;
    std::string label;  // network.station component
    std::string event;  // KEVNM
    double begin = 0;   // seconds on the plot's axis
    double end = 0;
    double shift = 0;  // what is subtracted from header times: O, or 0
    std::vector<Mark> marks;
};

std::string Text(const SacHeader& h, sac::TextField f) {
    const std::string t = Stripped(std::string_view(h.k + f.offset, f.width));
    return t == "-12345" ? std::string() : t;
}

bool ReadTrace(const std::string& path, Trace& t, bool& hasOrigin) {
    CSac sac;
    if (sac.SetFileName(path.c_str(), 1) != 1) return false;
    const SacHeader& h = sac.sacHead;
    t.path = path;
    const std::string net = Text(h, sac::KNETWK);
    const std::string sta = Text(h, sac::KSTNM);
    t.label = (net.empty() ? "" : net + ".") + (sta.empty() ? "?" : sta) + " " + Text(h, sac::KCMPNM);
    t.event = Text(h, sac::KEVNM);
    hasOrigin = h.f[sac::O] != sac::kUndef;
    t.shift = hasOrigin ? static_cast<double>(h.f[sac::O]) : 0.0;
    t.begin = static_cast<double>(h.f[sac::B]) - t.shift;
    t.end = t.begin + (static_cast<double>(h.i[sac::NPTS]) - 1.0) * WideDelta(h.f[sac::DELTA]);
    // Every phase mark the header holds: A, and T0 to T9, each with its name.
    if (h.f[sac::A] != sac::kUndef) t.marks.push_back({h.f[sac::A] - t.shift, Text(h, sac::KA)});
    for (int i = 0; i < 10; ++i) {
        const float v = h.f[sac::T0 + i];
        if (v != sac::kUndef) t.marks.push_back({v - t.shift, Text(h, sac::KT(i))});
    }
    return true;
}

// A scratch folder for GMT's inputs, removed with its files.
class Scratch {
public:
    Scratch() {
        const char* tmp = std::getenv("TMPDIR");
        std::string tmpl = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/quarvel-plot-XXXXXX";
        if (mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
    }
    ~Scratch() {
        for (const std::string& f : files_)
            unlink(f.c_str());
        if (!path_.empty()) rmdir(path_.c_str());
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    bool Ok() const { return !path_.empty(); }
    std::string Write(const std::string& name, const std::string& text) {
        const std::string p = path_ + "/" + name;
        StdioHandle f(std::fopen(p.c_str(), "w"));
        if (f) std::fwrite(text.data(), 1, text.size(), f.get());
        files_.push_back(p);
        return p;
    }

private:
    std::string path_;
    std::vector<std::string> files_;
};

bool Gmt(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"gmt"};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildProcess child = ChildProcess::Start(argv);
    if (!child.Started()) {
        std::fputs("quarvel-plot: gmt can not be started (Debian package gmt)\n", stderr);
        return false;
    }
    if (child.Wait() != 0) {
        std::fprintf(stderr, "quarvel-plot: gmt %s failed\n", args.empty() ? "" : args[0].c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string out = "traces.png";
    static const option kOptions[] = {{"out", required_argument, nullptr, 'o'},
                                      {"help", no_argument, nullptr, cli::kHelp},
                                      {"version", no_argument, nullptr, cli::kVersion},
                                      {nullptr, 0, nullptr, 0}};
    opterr = 0;
    int c = 0;
    while ((c = getopt_long(argc, argv, ":", kOptions, nullptr)) != -1) {
        if (c != 'o') return cli::Common(c, argv, "quarvel-plot", kUsage);
        out = optarg;
    }
    if (optind >= argc) return cli::UsageError("quarvel-plot", "no trace given", kUsage);
    if (out.size() < 5 || out.compare(out.size() - 4, 4, ".png") != 0)
        return cli::UsageError("quarvel-plot", "the picture's name must end in .png", kUsage);

    std::vector<Trace> traces;
    bool allHaveOrigin = true;
    for (int i = optind; i < argc; ++i) {
        Trace t;
        bool hasOrigin = false;
        if (!ReadTrace(argv[i], t, hasOrigin)) {
            std::fprintf(stderr, "quarvel-plot: %s is not a readable SAC trace and is left out\n", argv[i]);
            continue;
        }
        allHaveOrigin = allHaveOrigin && hasOrigin;
        traces.push_back(std::move(t));
    }
    if (traces.empty()) {
        std::fputs("quarvel-plot: nothing to draw\n", stderr);
        return 1;
    }
    // One axis for all: after the origin only when every trace has one.
    if (!allHaveOrigin)
        for (Trace& t : traces) {
            for (Mark& m : t.marks)
                m.time += t.shift;
            t.begin += t.shift;
            t.end += t.shift;
            t.shift = 0;
        }
    double x0 = traces[0].begin;
    double x1 = traces[0].end;
    for (const Trace& t : traces) {
        x0 = std::min(x0, t.begin);
        x1 = std::max(x1, t.end);
    }
    if (!(x1 > x0)) x1 = x0 + 1.0;
    const auto n = static_cast<int>(traces.size());

    Scratch scratch;
    if (!scratch.Ok()) {
        std::fputs("quarvel-plot: no scratch folder can be made\n", stderr);
        return 1;
    }
    std::string labels;
    std::string marks;
    std::string markNames;
    for (int i = 0; i < n; ++i) {
        const Trace& t = traces[static_cast<std::size_t>(i)];
        const int y = i;  // gmt sac numbers the traces from 0
        labels += Format("%.6f %d %s\n", x0, y, t.label.c_str());
        for (const Mark& m : t.marks) {
            marks += Format(">\n%.6f %.2f\n%.6f %.2f\n", m.time, y - 0.45, m.time, y + 0.45);
            markNames += Format("%.6f %.2f %s\n", m.time, y + 0.45, m.name.empty() ? "?" : m.name.c_str());
        }
    }
    const std::string labelFile = scratch.Write("labels.txt", labels);
    const std::string markFile = scratch.Write("marks.txt", marks);
    const std::string nameFile = scratch.Write("names.txt", markNames);

    // KEVNM holds the origin as yyyydddhhmmssmmm.
    std::string title = "Cut traces";
    const std::string& ev = traces[0].event;
    if (ev.size() == 16 && ev.find_first_not_of("0123456789") == std::string::npos) {
        title = "Event " + ev.substr(0, 4) + "-" + ev.substr(4, 3) + " " + ev.substr(7, 2) + ":" + ev.substr(9, 2) +
                ":" + ev.substr(11, 2) + "." + ev.substr(13, 3) + " UTC";
    } else if (!ev.empty()) {
        title = "Event " + ev;
    }
    const std::string axis = allHaveOrigin ? "Time after origin (s)" : "Time after reference (s)";
    const std::string region = Format("%.6f/%.6f/-0.7/%.1f", x0, x1, n - 0.3);
    const std::string name = out.substr(0, out.size() - 4);
    std::vector<std::string> sacArgs = {"sac"};
    for (const Trace& t : traces)
        sacArgs.push_back(t.path);
    const std::vector<std::string> frame = {"-JX18c/" + Format("%.1f", 2.2 * n + 1.5) + "c", "-R" + region};
    sacArgs.insert(sacArgs.end(), frame.begin(), frame.end());
    sacArgs.insert(sacArgs.end(), {"-En", "-M0.4", "-W0.5p,black", "-Bxaf+l" + axis, "-Byf1", "-BWSne+t" + title});
    if (allHaveOrigin) sacArgs.push_back("-T+t-3");

    if (!Gmt({"begin", name, "png"})) return 1;
    const bool drawn =
        Gmt(sacArgs) && (marks.empty() || Gmt({"plot", markFile, "-W1.2p,red"})) &&
        (markNames.empty() || Gmt({"text", nameFile, "-F+f9p,Helvetica-Bold,red+jBC", "-D0/0.05c", "-N"})) &&
        Gmt({"text", labelFile, "-F+f9p,Helvetica,blue+jBL", "-D0.15c/0.25c", "-N"});
    // The session is ended also after a failure, so that GMT leaves nothing behind.
    const bool ended = Gmt({"end"});
    if (!drawn || !ended) return 1;
    std::printf("quarvel-plot: %d traces drawn to %s\n", n, out.c_str());
    return 0;
}
