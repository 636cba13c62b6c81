// The pictures: cut traces on one time axis, record sections and a network's coverage, drawn
// with GMT (each module started with an argument vector; what GMT says is kept to one line).
#include "pictures/Pictures.h"
#include "base/IsoTime.h"
#include "base/Undefined.h"

#include "base/Component.h"
#include "base/Handles.h"
#include "base/mystd.h"
#include "sources/Sac.h"
#include "sources/SacTrace.h"
#include "traveltime/TravelTime.h"

#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace pictures {

namespace {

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

std::string Text(const SacHeader& h, sac::TextField f) { return sac::TextOf(h, f); }

bool ReadTrace(const std::string& path, Trace& t, bool& hasOrigin, std::string& why) {
    const std::optional<SacTrace> trace = SacTrace::Read(path, why, false);
    if (!trace) return false;
    const SacHeader& h = trace->head;
    t.path = path;
    const std::string net = Text(h, sac::KNETWK);
    const std::string sta = Text(h, sac::KSTNM);
    t.label = (net.empty() ? "" : net + ".") + (sta.empty() ? "?" : sta) + " " + Text(h, sac::KCMPNM);
    // The unit of the samples: ground motion once the response is removed (IDEP), else counts.
    const std::int32_t idep = h.i[sac::IDEP];
    const char* unit = idep == 6 ? "m" : idep == 7 ? "m/s" : idep == 8 ? "m/s^2" : "counts";
    // The peak from the header's extremes, else from the samples themselves.
    float peak = std::max(std::fabs(h.f[sac::DEPMIN]), std::fabs(h.f[sac::DEPMAX]));
    if (h.f[sac::DEPMIN] == sac::kUndef || h.f[sac::DEPMAX] == sac::kUndef) {
        peak = 0;
        std::vector<float> block(kSampleBlock);
        for (std::size_t at = 0; at < trace->Size(); at += block.size()) {
            const std::size_t n = std::min(block.size(), trace->Size() - at);
            if (!trace->Samples(at, std::span<float>(block.data(), n))) break;
            for (std::size_t k = 0; k < n; ++k)
                if (std::isfinite(block[k])) peak = std::max(peak, std::fabs(block[k]));
        }
    }
    t.label += Format(" (peak %.3g %s)", static_cast<double>(peak), unit);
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

// The picture being drawn and the program drawing it, for the message of a failure.
std::string gPicture;                   // set by SetPicture
std::string gProgram = "quarvel-plot";  // likewise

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
    // False, with a message, when no scratch folder could be made.
    bool Ok() const {
        if (path_.empty()) std::fprintf(stderr, "%s: no scratch folder can be made\n", gProgram.c_str());
        return !path_.empty();
    }
    std::string Write(const std::string& name, const std::string& text) {
        const std::string p = path_ + "/" + name;
        StdioHandle f(std::fopen(p.c_str(), "w"));
        if (f) std::fwrite(text.data(), 1, text.size(), f.get());
        files_.push_back(p);
        return p;
    }
    // A file GMT is to make here, by its name without ".png" (removed with the folder).
    std::string Picture() {
        files_.push_back(path_ + "/picture.png");
        return path_ + "/picture";
    }

private:
    std::string path_;
    std::vector<std::string> files_;
};

// Puts the picture GMT made in the scratch folder at `out` whole, or leaves `out` as it was: a
// full disk never leaves a truncated PNG in place of a good one.
bool Publish(const std::string& made, const std::string& out) {
    const std::string png = ReadSmallFile(made, std::size_t{1} << 30);
    // A PNG ends with its IEND chunk: "IEND" and the chunk's CRC.
    const bool whole =
        png.size() > 12 && png.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0 && png.compare(png.size() - 8, 4, "IEND") == 0;
    errno = 0;
    if (whole && WriteFileAtomically(out, png)) return true;
    const std::string why = whole ? std::strerror(errno != 0 ? errno : EIO) : "GMT made no whole picture";
    std::fprintf(stderr, "%s: %s could not be written (%s); it is left as it was\n", gProgram.c_str(), out.c_str(),
                 why.c_str());
    return false;
}

// Runs one GMT module; what it says goes to a scratch file, and a failure is one line that
// names the picture, the module and the first thing GMT said (never its whole account), once.
bool Gmt(const std::vector<std::string>& args) {
    static bool failed = false;
    std::vector<std::string> argv = {"gmt"};
    argv.insert(argv.end(), args.begin(), args.end());
    char said[] = "/tmp/quarvel-plot-gmt-XXXXXX";
    const int fd = mkstemp(said);
    if (fd >= 0) close(fd);
    ChildProcess child = ChildProcess::Start(argv, {"", fd >= 0 ? said : "", 0});
    if (!child.Started()) {
        if (fd >= 0) unlink(said);
        std::fprintf(stderr, "%s: gmt can not be started (Debian package gmt)\n", gProgram.c_str());
        return false;
    }
    const int status = child.Wait();
    std::string text;
    if (fd >= 0) {
        StdioHandle in = OpenRegularFile(said);
        bool tooLong = false;
        while (in && ReadBoundedLine(in.get(), text, 300, tooLong) && Stripped(text).empty()) {
        }
        unlink(said);
    }
    if (status != 0) {
        text = Stripped(text);
        if (!failed)
            std::fprintf(stderr, "%s: GMT could not draw %s (gmt %s%s%s)\n", gProgram.c_str(), gPicture.c_str(),
                         args.empty() ? "" : args[0].c_str(), text.empty() ? "" : ": ", Blanked(text).c_str());
        failed = true;
        return false;
    }
    return true;
}

// An output name's origin time (yyyy.ddd.hh.mm.ss) as a date and a time, "2004-05-02 10:20:30";
// the name as it is where it is not one.
std::string EventDate(const std::string& name) {
    int y = 0, d = 0, h = 0, m = 0, sec = 0;
    char tail = 0;
    if (std::sscanf(name.c_str(), "%4d.%3d.%2d.%2d.%2d%c", &y, &d, &h, &m, &sec, &tail) < 5 || y < 1 || d < 1 ||
        d > 366)
        return name;
    CUserTime t;
    t.SetTime(y, 0, d, h, m, sec, 0);
    return Format("%04d-%02d-%02d %02d:%02d:%02d", t.tmCal.tm_year, t.tmCal.tm_mon, t.tmCal.tm_mday, h, m, sec);
}

// ------------------------------------------------------------------ record section

// "Event yyyy-ddd hh:mm:ss.mmm UTC" from KEVNM's yyyydddhhmmssmmm.
std::string OriginTitle(const std::string& ev) {
    return "Event " + ev.substr(0, 4) + "-" + ev.substr(4, 3) + " " + ev.substr(7, 2) + ":" + ev.substr(9, 2) + ":" +
           ev.substr(11, 2) + "." + ev.substr(13, 3) + " UTC";
}

struct SectionTrace {
    std::string path;
    std::string station;
    std::string event;  // KEVNM: the origin as yyyydddhhmmssmmm
    char component = '?';
    double distance = 0;  // degrees, or km with --km
    double depth = 0;     // EVDP, km
    double begin = 0;     // seconds after the origin
    double delta = 0;
    std::vector<float> samples;
    std::vector<Mark> marks;
};

// A trace of the section: it must carry its origin and its distance.
bool ReadSectionTrace(const std::string& path, bool km, SectionTrace& t, std::string& why) {
    std::optional<SacTrace> trace = SacTrace::Read(path, why, true);
    if (!trace) {
        why = "not a readable SAC trace (" + why + ")";
        return false;
    }
    const SacHeader& h = trace->head;
    const float o = h.f[sac::O];
    const float dist = km ? h.f[sac::DIST] : h.f[sac::GCARC];
    if (o == sac::kUndef || dist == sac::kUndef || !std::isfinite(dist)) {
        why = km ? "it carries no origin (O) or no DIST" : "it carries no origin (O) or no GCARC";
        return false;
    }
    t.path = path;
    t.station = Text(h, sac::KSTNM);
    t.event = Text(h, sac::KEVNM);
    // The component: the header's name (Vertical, BHZ), else the output name's character.
    if (const char c = component::OfTrace(Text(h, sac::KCMPNM), path); c != 0) t.component = c;
    t.distance = static_cast<double>(dist);
    t.depth = h.f[sac::EVDP] != sac::kUndef ? static_cast<double>(h.f[sac::EVDP]) : 0.0;
    t.delta = WideDelta(h.f[sac::DELTA]);
    t.begin = static_cast<double>(h.f[sac::B]) - static_cast<double>(o);
    if (h.f[sac::A] != sac::kUndef) t.marks.push_back({h.f[sac::A] - o, Text(h, sac::KA)});
    for (int k = 0; k < 10; ++k)
        if (h.f[sac::T0 + k] != sac::kUndef) t.marks.push_back({h.f[sac::T0 + k] - o, Text(h, sac::KT(k))});
    t.samples = std::move(trace->data);
    if (t.samples.empty() || !(t.delta > 0)) {
        why = "it holds no samples";
        return false;
    }
    return true;
}

// The traces of one event in a network run: ROOT/STATION/sac/yyddd/EVENT.STATION.C.sac.
std::vector<std::string> EventTraces(const std::string& root, const std::string& event) {
    std::vector<std::string> paths;
    if (event.size() < 8 || event[4] != '.') return paths;
    const std::string day = event.substr(2, 2) + event.substr(5, 3);
    DirHandle d(opendir(root.c_str()));
    std::vector<std::string> stations;
    while (d) {
        const struct dirent* e = readdir(d.get());
        if (e == nullptr) break;
        if (e->d_name[0] != '.') stations.emplace_back(e->d_name);
    }
    std::sort(stations.begin(), stations.end());
    for (const std::string& station : stations) {
        const std::string dir = root + "/" + station + "/sac/" + day;
        DirHandle sd(opendir(dir.c_str()));
        std::vector<std::string> here;
        while (sd) {
            const struct dirent* e = readdir(sd.get());
            if (e == nullptr) break;
            const std::string name = e->d_name;
            if (name.starts_with(event + ".") && name.ends_with(".sac")) here.push_back(dir + "/" + name);
        }
        std::sort(here.begin(), here.end());
        paths.insert(paths.end(), here.begin(), here.end());
    }
    return paths;
}

// Each trace as at most two points (least and greatest) per column of the picture.
void AppendSqueezed(const SectionTrace& t, double x0, double x1, double y, double amp, std::string& out) {
    constexpr int kColumns = 1500;
    float peak = 0;
    for (const float v : t.samples)
        if (std::isfinite(v)) peak = std::max(peak, std::fabs(v));
    const double scale = peak > 0 ? amp / static_cast<double>(peak) : 0.0;
    const double width = (x1 - x0) / kColumns;
    out += Format("> %s\n", t.station.c_str());
    std::size_t i = 0;
    while (i < t.samples.size()) {
        const double x = t.begin + static_cast<double>(i) * t.delta;
        const auto column = static_cast<long>(std::floor((x - x0) / width));
        std::size_t j = i;
        std::size_t lo = i, hi = i;
        while (j < t.samples.size() &&
               static_cast<long>(std::floor((t.begin + static_cast<double>(j) * t.delta - x0) / width)) == column) {
            if (t.samples[j] < t.samples[lo]) lo = j;
            if (t.samples[j] > t.samples[hi]) hi = j;
            ++j;
        }
        for (const std::size_t k : lo <= hi ? std::vector<std::size_t>{lo, hi} : std::vector<std::size_t>{hi, lo}) {
            const double v = std::isfinite(t.samples[k]) ? static_cast<double>(t.samples[k]) : 0.0;
            out += Format("%.4f %.5f\n", t.begin + static_cast<double>(k) * t.delta, y + v * scale);
            if (lo == hi) break;
        }
        i = j;
    }
}

int Section(const std::vector<std::string>& args, char component, bool km, const std::string& out) {
    std::vector<std::string> paths;
    // ROOT EVENT: a network run's folder and an event's output name.
    struct stat st {};
    const bool rootForm = args.size() == 2 && stat(args[0].c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    if (rootForm) {
        paths = EventTraces(args[0], args[1]);
        if (component == 0) component = 'Z';
        if (paths.empty()) {
            std::fprintf(stderr, "quarvel-plot: %s holds no traces of event %s\n", args[0].c_str(), args[1].c_str());
            return 1;
        }
    } else {
        paths = args;
    }
    std::vector<SectionTrace> traces;
    for (const std::string& path : paths) {
        SectionTrace t;
        std::string why;
        if (!ReadSectionTrace(path, km, t, why)) {
            std::fprintf(stderr, "quarvel-plot: %s is left out: %s\n", path.c_str(), why.c_str());
            continue;
        }
        // R, T, L and Q by their letter; Z, N, E with the sensors' own 1 and 2.
        const bool rotated = component != 0 && std::strchr("RTLQ", component) != nullptr;
        if (component != 0 &&
            (rotated ? t.component != component : component::Slot(t.component) != component::Slot(component)))
            continue;
        traces.push_back(std::move(t));
    }
    if (traces.empty()) {
        std::fputs("quarvel-plot: no trace to draw in the section\n", stderr);
        return 1;
    }
    std::sort(traces.begin(), traces.end(),
              [](const SectionTrace& a, const SectionTrace& b) { return a.distance < b.distance; });
    double d0 = traces.front().distance, d1 = traces.back().distance;
    double x0 = traces[0].begin, x1 = x0;
    for (const SectionTrace& t : traces) {
        x0 = std::min(x0, t.begin);
        x1 = std::max(x1, t.begin + static_cast<double>(t.samples.size() - 1) * t.delta);
    }
    if (!(x1 > x0)) x1 = x0 + 1.0;
    // Each trace spans half the mean spacing of the stations (or a tenth of a degree).
    const double spacing =
        traces.size() > 1 && d1 > d0 ? (d1 - d0) / static_cast<double>(traces.size() - 1) : (km ? 11.1 : 0.1) * 4;
    const double amp = 0.5 * spacing;
    d0 -= 2 * amp;
    d1 += 2 * amp;

    std::string lines, marks, markNames, labels;
    for (const SectionTrace& t : traces) {
        AppendSqueezed(t, x0, x1, t.distance, amp, lines);
        // The station's name inside the frame at the right, just above its trace's line.
        labels += Format("%.4f %.5f %s\n", x1, t.distance + 0.15 * amp, t.station.c_str());
        // Phases as short ticks above and below the trace inside its own lane (half the spacing
        // either side), their names beside the upper one: to its left near the frame's right
        // edge, beside the lower one where they would run into the one before.
        std::vector<Mark> shown;
        for (const Mark& m : t.marks)
            if (m.time >= x0 && m.time <= x1) shown.push_back(m);  // off the time axis: left out
        std::sort(shown.begin(), shown.end(), [](const Mark& a, const Mark& b) { return a.time < b.time; });
        const double charWidth = (x1 - x0) * 0.0095;  // a 7 p letter on the 18 cm axis
        double lastEnd = -1e300;
        int row = 0;
        for (const Mark& m : shown) {
            for (const auto& [from, to] : SectionTicks(t.distance, spacing))
                marks += Format(">\n%.4f %.5f\n%.4f %.5f\n", m.time, from, m.time, to);
            const std::string label = m.name.empty() ? "?" : m.name;
            const double width = charWidth * static_cast<double>(label.size() + 1);
            const bool left = m.time + width > x1;
            const double from = left ? m.time - width : m.time;
            row = from < lastEnd ? 1 - row : 0;
            lastEnd = from + width;
            markNames += Format("%.4f %.5f %s %s\n", m.time, t.distance + (row == 0 ? 0.6 : -0.6) * amp,
                                left ? (row == 0 ? "BR" : "TR") : (row == 0 ? "BL" : "TL"), label.c_str());
        }
    }
    // The predicted first P and S across the section, from the first trace's depth.
    std::string curves;
    std::string error;
    const std::unique_ptr<traveltime::EarthModel> model = traveltime::EarthModel::Load("ak135", error);
    if (model) {
        traveltime::TravelTimes times(*model);
        const double perDegree = km ? 6371.0 * M_PI / 180.0 : 1.0;
        if (times.SetDepth(std::max(traces[0].depth, 0.0))) {
            for (const char* phase : {"firstP", "firstS"}) {
                curves += Format("> -W1p,%s,- \n", std::string(phase) == "firstP" ? "blue" : "darkgreen");
                for (int k = 0; k <= 200; ++k) {
                    const double d = std::max(d0, 0.0) + (d1 - std::max(d0, 0.0)) * k / 200.0;
                    const double deg = d / perDegree;
                    if (deg < 0 || deg > 180) continue;
                    if (const auto a = times.First(phase, deg)) curves += Format("%.4f %.5f\n", a->time, d);
                }
            }
        }
    }
    Scratch scratch;
    if (!scratch.Ok()) return 1;
    const std::string lineFile = scratch.Write("traces.txt", lines);
    const std::string curveFile = scratch.Write("curves.txt", curves);
    const std::string markFile = scratch.Write("marks.txt", marks);
    const std::string nameFile = scratch.Write("names.txt", markNames);
    const std::string labelFile = scratch.Write("labels.txt", labels);
    const std::string curveNames = scratch.Write(
        "curvenames.txt", "S 0.3c - 0.6c - 1p,blue,- 0.8c first P\nS 0.3c - 0.6c - 1p,darkgreen,- 0.8c first S\n");

    const std::string name = scratch.Picture();
    // The output names begin with the event's origin, yyyy.ddd.hh.mm.ss.
    const std::string base = traces[0].path.substr(traces[0].path.rfind('/') + 1);
    const std::string title =
        SectionTitle(rootForm ? args[1] : base.substr(0, std::min<std::size_t>(base.size(), 17)), traces[0].event);
    const std::string yLabel = km ? "Distance (km)" : "Distance (deg)";
    const std::string region = Format("%.4f/%.4f/%.5f/%.5f", x0, x1, d0, d1);
    if (!Gmt({"begin", name, "png"})) return 1;
    const bool drawn =
        Gmt({"basemap",
             "-JX18c/" + Format("%.1f", std::clamp(0.9 * static_cast<double>(traces.size()), 8.0, 24.0)) + "c",
             "-R" + region, "-Bxaf+lTime after origin (s)", "-Byaf+l" + yLabel, "-BWSne+t" + title}) &&
        Gmt({"plot", lineFile, "-W0.4p,black"}) && (curves.empty() || Gmt({"plot", curveFile})) &&
        (marks.empty() || Gmt({"plot", markFile, "-W1p,red"})) &&
        (markNames.empty() || Gmt({"text", nameFile, "-F+f7p,Helvetica-Bold,red+j", "-Dj0.06c/0c"})) &&
        Gmt({"text", labelFile, "-F+f8p,Helvetica-Bold,blue+jBR", "-D-0.15c/0"}) &&
        (curves.empty() || Gmt({"legend", curveNames, "-DjTL+o0.2c", "-F+gwhite+p0.5p"}));
    const bool ended = Gmt({"end"});
    if (!drawn || !ended || !Publish(name + ".png", out)) return 1;
    std::printf("quarvel-plot: a section of %zu traces drawn to %s\n", traces.size(), out.c_str());
    return 0;
}

// ------------------------------------------------------------------ coverage chart

int Coverage(const std::string& root, const std::string& out) {
    const std::string path = root + "/coverage.tsv";
    StdioHandle in(std::fopen(path.c_str(), "r"));
    if (!in) {
        std::fprintf(stderr, "quarvel-plot: %s can not be opened (quarvel-network writes it)\n", path.c_str());
        return 1;
    }
    // Per station and event, each component by its own state; failed stations apart. A
    // component is whole, filled (gaps filled inside it), short (cut short), dropped (under the
    // minimum coverage) or none; records of runs before gaps were filled have no state.
    enum State { kNone, kDropped, kPartial, kFilled, kWhole };
    std::vector<std::string> stations;
    std::set<std::string> events;
    std::map<std::pair<std::string, std::string>, std::map<char, State>> states;
    std::set<std::string> failed;
    std::string line;
    bool tooLong = false;
    int lineNo = 0;
    while (ReadBoundedLine(in.get(), line, 4096, tooLong)) {
        ++lineNo;
        if (line.empty() || line[0] == '#') continue;
        char station[256], event[256], component[8], result[32], trace[32] = "";
        double asked = 0, cut = 0, filled = 0, share = 0;
        int pieces = 0;
        const int fields = tooLong
                               ? 0
                               : std::sscanf(line.c_str(), "%255s %255s %7s %lf %lf %d %31s %lf %31s %lf", station,
                                             event, component, &asked, &cut, &pieces, result, &filled, trace, &share);
        if (fields != 7 && fields != 9 && fields != 10) {
            std::fprintf(stderr, "quarvel-plot: line %d of %s is malformed and passed over\n", lineNo, path.c_str());
            continue;
        }
        if (std::find(stations.begin(), stations.end(), station) == stations.end()) stations.emplace_back(station);
        if (std::string(result) == "failed") failed.insert(station);
        if (std::string(event) == "-") continue;
        events.insert(event);
        const double f = asked > 0 ? std::clamp(cut / asked, 0.0, 1.0) : 0.0;
        // Whole to within a sample's worth of a second.
        State state = f >= 0.999 ? kWhole : f > 0 ? kPartial : kNone;
        const std::string t = trace;
        if (t == "dropped") state = kDropped;
        if (t == "short") state = kPartial;
        if (t == "filled") state = std::min(state, kFilled);
        auto& cell = states[{std::string(station), std::string(event)}];
        // Two windows of one component (the same origin) are drawn by the worse.
        const auto it = cell.find(component[0]);
        cell[component[0]] = it == cell.end() ? state : std::min(it->second, state);
    }
    if (stations.empty()) {
        std::fprintf(stderr, "quarvel-plot: %s holds no station\n", path.c_str());
        return 1;
    }
    const std::vector<std::string> order(events.begin(), events.end());  // the names sort by time
    const auto ne = static_cast<double>(std::max<std::size_t>(order.size(), 1));
    const auto ns = static_cast<double>(stations.size());
    std::string cells, labels, ticks;
    static const char* const kColor[] = {"#d73027", "#762a83", "#fdae61", "#4575b4", "#1a9850"};
    int counts[5] = {0, 0, 0, 0, 0};
    const auto box = [&](const char* color, double x0, double x1, double y) {
        cells +=
            Format("> -G%s\n%.3f %.3f\n%.3f %.3f\n%.3f %.3f\n%.3f %.3f\n", color, x0, y, x1, y, x1, y + 1, x0, y + 1);
    };
    for (std::size_t r = 0; r < stations.size(); ++r) {
        const double y = ns - 1.0 - static_cast<double>(r);             // the first station on top
        labels += Format("0 %.2f %s\n", y + 0.5, stations[r].c_str());  // inside the frame, on the first cell
        const bool down = failed.count(stations[r]) != 0;
        for (std::size_t c = 0; c < std::max<std::size_t>(order.size(), 1); ++c) {
            const auto x = static_cast<double>(c);
            const auto it = down || c >= order.size() ? states.end() : states.find({stations[r], order[c]});
            if (it == states.end() || it->second.empty()) {
                box(down || c >= order.size() ? "gray60" : kColor[kNone], x, x + 1, y);
                if (!down && c < order.size()) ++counts[kNone];
                continue;
            }
            // The cell in slices side by side, one a component in the order of their names.
            const auto m = static_cast<double>(it->second.size());
            double j = 0;
            for (const auto& [component, state] : it->second) {
                box(kColor[state], x + j / m, x + (j + 1) / m, y);
                ++counts[state];
                ++j;
            }
        }
    }
    // At most eight event names along the axis.
    const std::size_t step = std::max<std::size_t>(1, (order.size() + 7) / 8);
    for (std::size_t c = 0; c < order.size(); c += step)
        ticks += Format("%.1f a %s\n", static_cast<double>(c) + 0.5, EventDate(order[c]).substr(5).c_str());
    Scratch scratch;
    if (!scratch.Ok()) return 1;
    const std::string cellFile = scratch.Write("cells.txt", cells);
    const std::string labelFile = scratch.Write("stations.txt", labels);
    const std::string tickFile = scratch.Write("ticks.txt", ticks.empty() ? "0.5 a -\n" : ticks);
    const std::string legendFile =
        scratch.Write("legend.txt",
                      "N 3\nS 0.2c s 0.35c #1a9850 0.25p 0.5c whole\nS 0.2c s 0.35c #4575b4 0.25p 0.5c gaps filled\n"
                      "S 0.2c s 0.35c #fdae61 0.25p 0.5c short\nS 0.2c s 0.35c #762a83 0.25p 0.5c dropped\n"
                      "S 0.2c s 0.35c #d73027 0.25p 0.5c none\nS 0.2c s 0.35c gray60 0.25p 0.5c station failed\n");
    const std::string name = scratch.Picture();
    const double height = std::clamp(0.45 * ns, 3.0, 24.0);
    if (!Gmt({"begin", name, "png"})) return 1;
    // Each column is its event's origin, month, day and time (no two alike), the years beneath.
    const std::string years = order.empty() ? std::string("-")
                              : order.front().substr(0, 4) == order.back().substr(0, 4)
                                  ? order.front().substr(0, 4)
                                  : order.front().substr(0, 4) + " to " + order.back().substr(0, 4);
    const bool drawn = Gmt({"basemap", Format("-JX18c/%.1fc", height), Format("-R0/%g/0/%g", ne, ns), "-Bxc" + tickFile,
                            "-Bx+lEvents by origin time (UTC, " + years + ")", "-By0", "-BWSne+tCoverage of " + root,
                            "--FONT_ANNOT_PRIMARY=7p"}) &&
                       Gmt({"plot", cellFile, "-W0.25p,white"}) &&
                       Gmt({"text", labelFile, "-F+f8p,Helvetica-Bold,white+jML", "-D0.15c/0"}) &&
                       Gmt({"legend", legendFile, "-DJBC+o0/1.4c+w18c", "-F+gwhite+p0.5p"});
    const bool ended = Gmt({"end"});
    if (!drawn || !ended || !Publish(name + ".png", out)) return 1;
    std::printf(
        "quarvel-plot: coverage of %zu stations and %zu events drawn to %s (components: %d whole, %d filled, %d "
        "short, %d dropped, %d none)\n",
        stations.size(), order.size(), out.c_str(), counts[kWhole], counts[kFilled], counts[kPartial], counts[kDropped],
        counts[kNone]);
    return 0;
}

}  // namespace

void SetPicture(const std::string& out, const char* program) {
    gPicture = out;
    gProgram = program;
}

int DrawTraces(const std::vector<std::string>& paths, const std::string& out) {
    std::vector<Trace> traces;
    bool allHaveOrigin = true;
    for (const std::string& path : paths) {
        Trace t;
        bool hasOrigin = false;
        std::string why;
        if (!ReadTrace(path, t, hasOrigin, why)) {
            std::fprintf(stderr, "quarvel-plot: %s is not a readable SAC trace and is left out (%s)\n", path.c_str(),
                         why.c_str());
            continue;
        }
        allHaveOrigin = allHaveOrigin && hasOrigin;
        traces.push_back(std::move(t));
    }
    if (traces.empty()) {
        std::fputs("quarvel-plot: nothing to draw\n", stderr);
        return 1;
    }
    // Top-down in the order given: GMT draws trace i at height i, so the last given goes first.
    const std::string firstEvent = traces.front().event;
    std::reverse(traces.begin(), traces.end());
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
    if (!scratch.Ok()) return 1;
    std::string labels;
    std::string marks;
    std::string markNames;
    // Each trace fills most of its lane (kFill of it, peak to peak); a phase is a short tick
    // above and one below the trace, which leave its onset in sight, and its name stands beside
    // the upper tick: to the right of it, or to the left near the frame's right edge, a second
    // row up where it would run into the name before it.
    constexpr double kFill = 0.78;
    const double charWidth = (x1 - x0) * 0.012;  // a 9 p letter on the 18 cm axis
    for (int i = 0; i < n; ++i) {
        const Trace& t = traces[static_cast<std::size_t>(i)];
        const int y = i;  // gmt sac numbers the traces from 0
        // The trace's name and peak at the top right of its lane, clear of the onsets.
        labels += Format("%.6f %.3f %s\n", x1, y + kFill / 2 + 0.04, t.label.c_str());
        const double labelFrom = x1 - charWidth * static_cast<double>(t.label.size() + 2);
        std::vector<Mark> shown;
        for (const Mark& m : t.marks)
            if (m.time >= x0 && m.time <= x1) shown.push_back(m);  // off the axis: GMT would widen the picture
        std::sort(shown.begin(), shown.end(), [](const Mark& a, const Mark& b) { return a.time < b.time; });
        double lastEnd = -1e300;
        int row = 0;
        for (const Mark& m : shown) {
            const double half = kFill / 2;
            marks += Format(">\n%.6f %.3f\n%.6f %.3f\n", m.time, y + half + 0.02, m.time, y + 0.5);
            marks += Format(">\n%.6f %.3f\n%.6f %.3f\n", m.time, y - 0.5, m.time, y - half - 0.02);
            const std::string name = m.name.empty() ? "?" : m.name;
            const double width = charWidth * static_cast<double>(name.size() + 1);
            const bool left = m.time + width > x1;  // near the right edge: on the tick's left
            const double from = left ? m.time - width : m.time;
            // Where the trace's label stands, the name goes under the lower tick instead.
            if (from + width > labelFrom) {
                markNames += Format("%.6f %.3f 9p,Helvetica-Bold,red %s %s\n", m.time, y - half - 0.04,
                                    left ? "TR" : "TL", name.c_str());
                continue;
            }
            row = from < lastEnd ? 1 - row : 0;
            lastEnd = from + width;
            markNames += Format("%.6f %.3f 9p,Helvetica-Bold,red %s %s\n", m.time, y + half + 0.04 + 0.13 * row,
                                left ? "BR" : "BL", name.c_str());
        }
    }
    const std::string labelFile = scratch.Write("labels.txt", labels);
    const std::string markFile = scratch.Write("marks.txt", marks);
    const std::string nameFile = scratch.Write("names.txt", markNames);

    // KEVNM holds the origin as yyyydddhhmmssmmm.
    std::string title = "Cut traces";
    const std::string& ev = firstEvent;
    if (ev.size() == 16 && ev.find_first_not_of("0123456789") == std::string::npos) {
        title = OriginTitle(ev);
    } else if (!ev.empty()) {
        title = "Event " + ev;
    }
    const std::string axis = allHaveOrigin ? "Time after origin (s)" : "Time after reference (s)";
    const std::string region = Format("%.6f/%.6f/-0.7/%.1f", x0, x1, n - 0.3);
    const std::string name = scratch.Picture();
    std::vector<std::string> sacArgs = {"sac"};
    for (const Trace& t : traces)
        sacArgs.push_back(t.path);
    const std::vector<std::string> frame = {"-JX18c/" + Format("%.1f", 2.2 * n + 1.5) + "c", "-R" + region};
    sacArgs.insert(sacArgs.end(), frame.begin(), frame.end());
    const double laneCm = (2.2 * n + 1.5) / n;
    sacArgs.insert(sacArgs.end(), {"-En", Format("-M%.3fc", kFill * laneCm), "-W0.5p,black", "-Bxaf+l" + axis, "-Byf1",
                                   "-BWSne+t" + title});
    if (allHaveOrigin) sacArgs.push_back("-T+t-3");

    if (!Gmt({"begin", name, "png"})) return 1;
    const bool drawn = Gmt(sacArgs) && (marks.empty() || Gmt({"plot", markFile, "-W1.2p,red"})) &&
                       (markNames.empty() || Gmt({"text", nameFile, "-F+f+j", "-Dj0.08c/0c"})) &&
                       Gmt({"text", labelFile, "-F+f9p,Helvetica,blue+jBR", "-D-0.15c/0c"});
    // The session is ended also after a failure, so that GMT leaves nothing behind.
    const bool ended = Gmt({"end"});
    if (!drawn || !ended || !Publish(name + ".png", out)) return 1;
    std::printf("quarvel-plot: %d traces drawn to %s\n", n, out.c_str());
    return 0;
}

std::array<std::pair<double, double>, 2> SectionTicks(double distance, double spacing) {
    // A trace's wiggles span half the spacing (amp) either side; its ticks stand in the outer
    // part of that lane, clear of the neighbours'.
    const double amp = 0.5 * spacing;
    return {{{distance + 0.55 * amp, distance + 0.85 * amp}, {distance - 0.85 * amp, distance - 0.55 * amp}}};
}

std::string SectionTitle(const std::string& name, const std::string& kevnm) {
    // The origin to the millisecond where KEVNM holds it, as the traces' picture titles it.
    const bool ms = kevnm.size() == 16 && kevnm.find_first_not_of("0123456789") == std::string::npos;
    return "Event " + EventDate(name) + (ms ? "." + kevnm.substr(13, 3) : std::string()) + " UTC";
}

int DrawSection(const std::vector<std::string>& args, char component, bool km, const std::string& out) {
    return Section(args, component, km, out);
}

int DrawCoverage(const std::string& root, const std::string& out) { return Coverage(root, out); }

// ------------------------------------------------------------------ availability

int DrawAvailability(const std::string& title, const std::vector<Bar>& bars, std::int64_t from, std::int64_t to,
                     const std::string& out) {
    if (bars.empty()) {
        std::fprintf(stderr, "%s: nothing to draw\n", gProgram.c_str());
        return 1;
    }
    const auto iso = [](std::int64_t micros) { return FormatIsoMicros(micros); };
    // Bars top-down in the order given; a box a span or a gap, a thin line at each gap so that
    // one of a second shows on a year, a triangle above each overlap.
    std::string spans, gaps, gapLines, overlaps, names;
    const auto n = static_cast<double>(bars.size());
    auto box = [&](std::string& into, std::int64_t a, std::int64_t b, double y, double half, const char* fill) {
        into += Format("> -G%s\n%s %.3f\n%s %.3f\n%s %.3f\n%s %.3f\n", fill, iso(a).c_str(), y - half, iso(b).c_str(),
                       y - half, iso(b).c_str(), y + half, iso(a).c_str(), y + half);
    };
    for (std::size_t i = 0; i < bars.size(); ++i) {
        const Bar& bar = bars[i];
        const double y = n - 0.5 - static_cast<double>(i);
        names += Format("%.2f a %c %.2f%%\n", y, bar.component, bar.coverage);
        for (const auto& [a, b] : bar.spans)
            box(spans, a, b, y, 0.25, "#1a9850");
        for (const auto& [a, b] : bar.gaps) {
            box(gaps, a, b, y, 0.32, "#d73027");
            gapLines += Format(">\n%s %.3f\n%s %.3f\n", iso(a).c_str(), y - 0.32, iso(a).c_str(), y + 0.32);
        }
        for (const auto& [a, b] : bar.overlaps)
            overlaps += Format("%s %.3f\n", iso(a).c_str(), y + 0.42);
    }
    Scratch scratch;
    if (!scratch.Ok()) return 1;
    const std::string spanFile = scratch.Write("spans.txt", spans);
    const std::string gapFile = scratch.Write("gaps.txt", gaps);
    const std::string lineFile = scratch.Write("gaplines.txt", gapLines);
    const std::string overlapFile = scratch.Write("overlaps.txt", overlaps);
    const std::string nameFile = scratch.Write("names.txt", names);
    const std::string legendFile =
        scratch.Write("legend.txt",
                      "N 3\nS 0.2c s 0.35c #1a9850 0.25p 0.5c samples\nS 0.2c s 0.35c #d73027 0.25p 0.5c gap\n"
                      "S 0.2c i 0.3c orange 0.25p 0.5c overlap\n");
    const std::string name = scratch.Picture();
    const std::string region = "-R" + iso(from) + "/" + iso(to) + Format("/0/%g", n);
    // Clock times above the dates over a few days; dates alone (or months) over longer ranges.
    const double days = static_cast<double>(to - from) / 86400e6;
    const std::string axis[2] = {days <= 3    ? std::string("-Bpxaf")
                                 : days <= 60 ? std::string("-Bpxa") + (days <= 20 ? "1" : "7") + "Df1D"
                                              : std::string("-Bpxa1Of1O"),
                                 days <= 3    ? "-Bsxa1D"
                                 : days <= 60 ? "-Bsx+lDate (UTC)"
                                              : "-Bsxa1Y"};
    if (!Gmt({"begin", name, "png"})) return 1;
    const bool drawn =
        Gmt({"basemap", Format("-JX18cT/%.1fc", std::clamp(0.8 * n + 1.0, 2.5, 16.0)), region, axis[0], axis[1],
             "-Byc" + nameFile, "-BWSne+t" + title, "--FONT_ANNOT_PRIMARY=8p", "--FONT_ANNOT_SECONDARY=9p",
             "--FONT_TITLE=13p",
             // Seconds where ticks lie less than a minute apart: a range under an hour.
             std::string("--FORMAT_CLOCK_MAP=") + (days * 24.0 < 1.0 ? "hh:mm:ss" : "hh:mm"),
             std::string("--FORMAT_DATE_MAP=") + (days <= 60 ? "yyyy-mm-dd" : "o")}) &&
        (spans.empty() || Gmt({"plot", spanFile, "-f0T"})) && (gaps.empty() || Gmt({"plot", gapFile, "-f0T"})) &&
        (gapLines.empty() || Gmt({"plot", lineFile, "-f0T", "-W0.75p,#d73027"})) &&
        (overlaps.empty() || Gmt({"plot", overlapFile, "-f0T", "-Si0.25c", "-Gorange", "-W0.25p,black"})) &&
        Gmt({"legend", legendFile, "-DJBC+o0/1.2c+w12c", "-F+gwhite+p0.5p"});
    const bool ended = Gmt({"end"});
    if (!drawn || !ended || !Publish(name + ".png", out)) return 1;
    return 0;
}

namespace {

// White through yellow and orange to dark red: the share of segments in a cell.
struct Anchor {
    double at;
    int r, g, b;
};
constexpr Anchor kNoiseColours[] = {
    {0.0, 255, 255, 255}, {0.1, 255, 237, 160}, {0.3, 254, 178, 76}, {0.6, 240, 59, 32}, {1.0, 128, 0, 38}};

std::array<int, 3> NoiseColour(double x) {
    x = std::clamp(x, 0.0, 1.0);
    std::size_t i = 1;
    while (i + 1 < std::size(kNoiseColours) && x > kNoiseColours[i].at)
        ++i;
    const Anchor& a = kNoiseColours[i - 1];
    const Anchor& b = kNoiseColours[i];
    const double f = (x - a.at) / (b.at - a.at);
    return {static_cast<int>(std::lround(a.r + f * (b.r - a.r))), static_cast<int>(std::lround(a.g + f * (b.g - a.g))),
            static_cast<int>(std::lround(a.b + f * (b.b - a.b)))};
}

}  // namespace

int DrawNoise(const NoisePicture& p, const std::string& out) {
    const std::size_t n = p.centres.size();
    const std::size_t m = p.dbEdges.size() < 2 ? 0 : p.dbEdges.size() - 1;
    if (n == 0 || m == 0 || p.xedges.size() != n + 1 || p.share.size() != n * m) {
        std::fprintf(stderr, "%s: nothing to draw\n", gProgram.c_str());
        return 1;
    }
    double top = 0.0;
    for (const double v : p.share)
        top = std::max(top, v);
    if (!(top > 0.0)) top = 1.0;
    // One box a cell that holds a segment, its colour its share of the largest.
    std::string cells;
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t d = 0; d < m; ++d) {
            const double v = p.share[i * m + d];
            if (!(v > 0.0)) continue;
            const auto [r, g, b] = NoiseColour(v / top);
            cells +=
                Format("> -G%d/%d/%d\n%.9g %g\n%.9g %g\n%.9g %g\n%.9g %g\n", r, g, b, p.xedges[i], p.dbEdges[d],
                       p.xedges[i + 1], p.dbEdges[d], p.xedges[i + 1], p.dbEdges[d + 1], p.xedges[i], p.dbEdges[d + 1]);
        }
    std::string cpt;
    for (std::size_t i = 0; i + 1 < std::size(kNoiseColours); ++i) {
        const Anchor& a = kNoiseColours[i];
        const Anchor& b = kNoiseColours[i + 1];
        cpt += Format("%g %d/%d/%d %g %d/%d/%d\n", a.at * top, a.r, a.g, a.b, b.at * top, b.r, b.g, b.b);
    }
    const auto line = [&](const std::vector<double>& y) {
        std::string text;
        for (std::size_t i = 0; i < n && i < y.size(); ++i)
            if (std::isfinite(y[i])) text += Format("%.9g %g\n", p.centres[i], y[i]);
        return text;
    };
    const auto model = [](const std::vector<std::pair<double, double>>& xy) {
        std::string text;
        for (const auto& [x, y] : xy)
            if (std::isfinite(y)) text += Format("%.9g %.4f\n", x, y);
        return text;
    };
    Scratch scratch;
    if (!scratch.Ok()) return 1;
    const std::string cellFile = scratch.Write("cells.txt", cells);
    const std::string cptFile = scratch.Write("share.cpt", cpt);
    const std::string modeFile = scratch.Write("mode.txt", line(p.mode));
    const std::string p10File = scratch.Write("p10.txt", line(p.p10));
    const std::string p90File = scratch.Write("p90.txt", line(p.p90));
    const std::string lowFile = scratch.Write("nlnm.txt", model(p.nlnm));
    const std::string highFile = scratch.Write("nhnm.txt", model(p.nhnm));
    const std::string legendFile = scratch.Write(
        "legend.txt",
        "N 3\nS 0.3c - 0.6c - 1.5p,black 0.8c mode\nS 0.3c - 0.6c - 1p,black,- 0.8c 10th, 90th percentile\n"
        "S 0.3c - 0.6c - 2p,100/100/100 0.8c NLNM, NHNM (Peterson 1993)\n");
    const std::string name = scratch.Picture();
    const std::string region =
        Format("-R%.9g/%.9g/%g/%g", p.xedges.front(), p.xedges.back(), p.dbEdges.front(), p.dbEdges.back());
    if (!Gmt({"begin", name, "png"})) return 1;
    const bool drawn =
        Gmt({"basemap", "-JX18cl/11c", region, "-Bxa1pf3g3+lPeriod (s)",
             "-Bya10f5g10+lAcceleration power (dB rel. 1 (m/s@+2@+)@+2@+/Hz)", "-BWSne+t" + p.title, "--FONT_TITLE=12p",
             "--FONT_LABEL=10p", "--FONT_ANNOT_PRIMARY=9p", "--MAP_GRID_PEN_PRIMARY=0.25p,220/220/220"}) &&
        (cells.empty() || Gmt({"plot", cellFile})) && Gmt({"plot", lowFile, "-W2p,100/100/100"}) &&
        Gmt({"plot", highFile, "-W2p,100/100/100"}) && Gmt({"plot", p10File, "-W1p,black,-"}) &&
        Gmt({"plot", p90File, "-W1p,black,-"}) && Gmt({"plot", modeFile, "-W1.5p,black"}) &&
        Gmt({"colorbar", "-C" + cptFile, "-DJRM+o0.6c/0+w9c/0.4c", "-Bxaf+lPercent of segments"}) &&
        Gmt({"legend", legendFile, "-DJBC+o0/1.4c+w18c", "-F+gwhite+p0.5p"});
    const bool ended = Gmt({"end"});
    if (!drawn || !ended || !Publish(name + ".png", out)) return 1;
    return 0;
}

}  // namespace pictures
