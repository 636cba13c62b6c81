#include "traveltime/TravelTime.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <numbers>
#include <optional>
#include <sstream>

namespace traveltime {

// The built-in models' text (generated from traveltime/models at build time).
extern const char* const kAk135Text;
extern const char* const kIasp91Text;

namespace {

constexpr double kRadToDeg = 180.0 / std::numbers::pi;
constexpr int kP = 0;
constexpr int kS = 1;
// Thickest slice. Slices this thin make the power law and the linear gradient of the model
// differ by far less than a millisecond over any ray.
constexpr double kSliceKm = 10.0;
// The ray grid: neighbouring rays of a turning leg (down and back up) land within kMaxStep
// radians of each other (0.05 degrees, so that a phase of two such legs stays within 0.1),
// and the cubic between them gives the exact ray's time within kMaxError seconds.
constexpr double kMaxStep = 0.1 * 3.14159265358979323846 / 180.0;
constexpr double kMaxError = 4e-4;
constexpr int kMaxRefine = 30;
// Depth to which the legs above a source are tabulated; deeper sources are summed directly.
constexpr double kTabulatedSourceKm = 800.0;

struct Slice {
    double rt = 0, rb = 0;             // radii of top and bottom
    std::array<double, 2> et{}, eb{};  // r/v at top and bottom, per wave
    std::array<double, 2> k{};         // ln(rt/rb) / ln(et/eb), per wave
    std::array<bool, 2> flat{};        // r/v constant through the slice
};

// A ray's distance (radians) and delay time tau (seconds) over a stretch of the model.
struct Leg {
    double dist = 0, tau = 0;
    bool ok = false;
};

double SafeAcos(double x) { return std::acos(std::clamp(x, -1.0, 1.0)); }

// Adds a slice's distance and tau for ray parameter p (s/rad), going down from its top, where
// p < et. Returns true when the ray turns inside the slice or at its bottom.
inline bool AddSlice(double p, double rt, double rb, double et, double eb, double k, bool flat, double& dist,
                     double& tau) {
    if (flat) {
        const double q = std::sqrt(et * et - p * p);
        const double lr = std::log(rt / rb);
        dist += p * lr / q;
        tau += q * lr;
        return false;
    }
    const double qt = std::sqrt(et * et - p * p);
    const double at = SafeAcos(p / et);
    if (p >= eb) {  // turns where r/v = p: the bottom terms vanish
        dist += k * at;
        tau += k * (qt - p * at);
        return true;
    }
    const double qb = std::sqrt(eb * eb - p * p);
    const double ab = SafeAcos(p / eb);
    dist += k * (at - ab);
    tau += k * ((qt - p * at) - (qb - p * ab));
    return false;
}

void SetSliceShape(Slice& s) {
    for (int w = 0; w < 2; ++w) {
        s.flat[static_cast<std::size_t>(w)] = false;
        const double et = s.et[static_cast<std::size_t>(w)];
        const double eb = s.eb[static_cast<std::size_t>(w)];
        if (s.rb <= 0) {  // the centre: velocity constant, r/v proportional to r
            s.k[static_cast<std::size_t>(w)] = 1.0;
            continue;
        }
        if (et <= 0 || eb <= 0) {  // no shear waves in a fluid
            s.k[static_cast<std::size_t>(w)] = 0.0;
            continue;
        }
        const double le = std::log(et / eb);
        const double lr = std::log(s.rt / s.rb);
        if (std::fabs(le) < 1e-12) {
            s.flat[static_cast<std::size_t>(w)] = true;
            s.k[static_cast<std::size_t>(w)] = 0.0;
        } else {
            s.k[static_cast<std::size_t>(w)] = lr / le;
        }
    }
}

// Between two rays, finds the ray whose cubic tau has slope -target and returns its time and
// ray parameter (s/rad).
void Between(double p0, double p1, double x0, double x1, double t0, double t1, double target, double& time,
             double& ray) {
    const double h = p1 - p0;
    const double m0 = -x0, m1 = -x1;
    const double d = (t0 - t1) / h;
    // -X(s) = a s^2 + b s + m0 for s in [0, 1]; solve -X(s) = -target
    const double a = 6 * d + 3 * m0 + 3 * m1;
    const double b = -6 * d - 4 * m0 - 2 * m1;
    const double c = m0 + target;
    const double lin = x1 != x0 ? (target - x0) / (x1 - x0) : 0.5;
    double s = -1;
    auto consider = [&](double r) {
        if (!(r >= -1e-9 && r <= 1 + 1e-9)) return;
        r = std::clamp(r, 0.0, 1.0);
        if (s < 0 || std::fabs(r - lin) < std::fabs(s - lin)) s = r;
    };
    if (std::fabs(a) <= 1e-12 * (std::fabs(b) + std::fabs(c))) {
        if (b != 0) consider(-c / b);
    } else {
        const double disc = b * b - 4 * a * c;
        if (disc >= 0) {
            const double q = -0.5 * (b + std::copysign(std::sqrt(disc), b));
            consider(q / a);
            if (q != 0) consider(c / q);
        }
    }
    if (s < 0) s = std::clamp(lin, 0.0, 1.0);
    const double s2 = s * s, s3 = s2 * s;
    const double tauS =
        (2 * s3 - 3 * s2 + 1) * t0 + (s3 - 2 * s2 + s) * h * m0 + (-2 * s3 + 3 * s2) * t1 + (s3 - s2) * h * m1;
    ray = p0 + s * h;
    time = tauS + ray * target;
}

struct ModelLine {
    double depth, vp, vs;
};

constexpr double kEarthRadiusKm = 6371.0;

std::string Number(double x) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", x);
    return text;
}

// Drops the lines that lie on the straight line between the lines kept around them (a model
// resampled finely from a coarser one gets its source's lines back): the velocity law is the
// same without them, and the work of every later step follows the number of lines. Within
// each stretch between discontinuities the line farthest from the chord of the stretch is
// kept and both halves are looked at again (Douglas and Peucker's line simplification), so
// that the lines kept are the bends of the law, however finely it was sampled around them.
void MergeCollinear(std::vector<ModelLine>& lines) {
    if (lines.size() < 3) return;
    // Within 2e-6 of the velocity: the rounding of a file written with six or more digits.
    const auto off = [&](std::size_t from, std::size_t to, std::size_t j) {
        const ModelLine& a = lines[from];
        const ModelLine& b = lines[to];
        const double f = (lines[j].depth - a.depth) / (b.depth - a.depth);
        return std::max(std::fabs(lines[j].vp - (a.vp + f * (b.vp - a.vp))) / std::max(1.0, lines[j].vp),
                        std::fabs(lines[j].vs - (a.vs + f * (b.vs - a.vs))) / std::max(1.0, lines[j].vs));
    };
    std::vector<char> keep(lines.size(), 0);
    keep.front() = keep.back() = 1;
    for (std::size_t i = 0; i + 1 < lines.size(); ++i)
        if (lines[i + 1].depth <= lines[i].depth || (lines[i].vs == 0) != (lines[i + 1].vs == 0))
            keep[i] = keep[i + 1] = 1;  // both lines of a discontinuity or of a change of state
    std::vector<std::pair<std::size_t, std::size_t>> todo;
    for (std::size_t from = 0, to = 1; to < lines.size(); ++to)
        if (keep[to]) {
            if (to > from + 1) todo.emplace_back(from, to);
            from = to;
        }
    while (!todo.empty()) {
        const auto [from, to] = todo.back();
        todo.pop_back();
        std::size_t worst = from;
        double most = 0;
        for (std::size_t j = from + 1; j < to; ++j)
            if (const double d = off(from, to, j); d > most) most = d, worst = j;
        if (most <= 2e-6) continue;
        keep[worst] = 1;
        if (worst > from + 1) todo.emplace_back(from, worst);
        if (to > worst + 1) todo.emplace_back(worst, to);
    }
    std::vector<ModelLine> kept;
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (keep[i]) kept.push_back(lines[i]);
    lines = std::move(kept);
}

}  // namespace

// Everything a model tabulates, shared by every source depth.
struct CEarthModel::Tables {
    double radius = 0;
    std::vector<ModelLine> lines;
    std::vector<Slice> slices;
    std::size_t mantleEnd = 0, outerEnd = 0;  // slice ranges: mantle, outer core, inner core
    std::size_t firstSolid = 0;               // the slices above it are an ocean: no S legs
    bool core = false;
    double cmbDepth = 0;
    // Smallest r/v over the mantle, per wave: the ray grazing the bottom of the mantle.
    std::array<double, 2> mantleMin{};

    std::vector<double> p;  // tabulated ray parameters, s/rad, ascending
    // Ray parameters where a turning branch ends above a slower layer, ascending: mantle P,
    // mantle S, outer core, inner core.
    std::array<std::vector<double>, 4> critical;
    // Per wave and ray: surface to turning in the mantle, and surface to the core.
    std::array<std::vector<Leg>, 2> toTurn, toCore;
    std::vector<Leg> outerTurn, outerThrough, innerTurn;
    // Surface down to the top of each slice, for ray j at [slice * p.size() + j], with the
    // slice's top terms acos(p/et) and sqrt(et^2 - p^2); dist is NaN where the ray does not get
    // there.
    struct AboveEntry {
        double dist, tau, at, qt;
    };
    std::size_t tabulatedBoundaries = 0;
    std::array<std::vector<AboveEntry>, 2> above;

    // Legs of all regions for one ray parameter, summed directly.
    struct RayLegs {
        std::array<Leg, 2> toTurn, toCore;
        Leg outerTurn, outerThrough, innerTurn;
    };

    // Integrates wave w over slices [from, to): `turn` is valid when the ray turns in the range
    // (or at its bottom), `through` when it reaches the bottom (a ray grazing the bottom has both).
    void Region(int w, double pp, std::size_t from, std::size_t to, Leg& turn, Leg& through) const {
        turn = through = Leg{};
        const auto wi = static_cast<std::size_t>(w);
        double dist = 0, tau = 0;
        for (std::size_t s = from; s < to; ++s) {
            const Slice& sl = slices[s];
            if (pp >= sl.et[wi]) {
                // Cannot enter the region at all (a ray that only grazes its top turns there),
                // or reflected at a discontinuity above s.
                if (s == from && pp > sl.et[wi]) return;
                turn = {dist, tau, true};
                return;
            }
            if (AddSlice(pp, sl.rt, sl.rb, sl.et[wi], sl.eb[wi], sl.k[wi], sl.flat[wi], dist, tau)) {
                turn = {dist, tau, true};
                if (s + 1 == to && pp == sl.eb[wi]) through = turn;
                return;
            }
        }
        through = {dist, tau, true};
    }

    RayLegs Legs(double pp) const {
        RayLegs r;
        for (int w = 0; w < 2; ++w) {
            const auto wi = static_cast<std::size_t>(w);
            Region(w, pp, w == kS ? firstSolid : 0, mantleEnd, r.toTurn[wi], r.toCore[wi]);
            if (!core) r.toCore[wi] = Leg{};
        }
        if (core) {
            Region(kP, pp, mantleEnd, outerEnd, r.outerTurn, r.outerThrough);
            Leg unused;
            Region(kP, pp, outerEnd, slices.size(), r.innerTurn, unused);
        }
        return r;
    }

    // Turning legs a ray grid must resolve: a ray's legs down and back up, in the mantle (P, S)
    // and in the core.
    static std::array<const Leg*, 4> TurningLegs(const RayLegs& r) {
        return {&r.toTurn[kP], &r.toTurn[kS], &r.outerTurn, &r.innerTurn};
    }

    // Adds rays between pa and pb (not pb itself) until every turning leg's neighbours are
    // resolved, in ascending order.
    void Refine(double pa, const RayLegs& la, double pb, const RayLegs& lb, int level, std::vector<double>& ps,
                std::vector<RayLegs>& out) const {
        if (level >= kMaxRefine || !(pb - pa > 1e-9 * pb)) return;
        const double pm = 0.5 * (pa + pb);
        std::optional<RayLegs> lm;
        bool split = false;
        const auto a = TurningLegs(la), b = TurningLegs(lb);
        for (std::size_t k = 0; k < a.size() && !split; ++k) {
            if (!a[k]->ok || !b[k]->ok) continue;
            // Two-way legs: the distance and tau of going down to the turning point and back.
            const double xa = 2 * a[k]->dist, xb = 2 * b[k]->dist;
            if (std::fabs(xb - xa) > kMaxStep) {
                split = true;
            } else if (std::fabs(xb - xa) > 0.1 * kMaxStep) {
                if (!lm) lm = Legs(pm);
                const Leg& m = *TurningLegs(*lm)[k];
                if (!m.ok) continue;
                double time = 0, ray = 0;
                Between(pa, pb, xa, xb, 2 * a[k]->tau, 2 * b[k]->tau, 2 * m.dist, time, ray);
                split = std::fabs(time - (2 * m.tau + pm * 2 * m.dist)) > kMaxError;
            }
        }
        if (!split) return;
        if (!lm) lm = Legs(pm);
        Refine(pa, la, pm, *lm, level + 1, ps, out);
        ps.push_back(pm);
        out.push_back(*lm);
        Refine(pm, *lm, pb, lb, level + 1, ps, out);
    }

    // The ray parameters at which wave w's rays in slices [from, to) stop turning above a
    // slower layer: r/v at a boundary where it is the least so far from `from` down and grows
    // below it. Ascending.
    std::vector<double> Criticals(int w, std::size_t from, std::size_t to) const {
        const auto wi = static_cast<std::size_t>(w);
        std::vector<double> out;
        double least = INFINITY;
        for (std::size_t i = from; i < to; ++i) {
            const Slice& sl = slices[i];
            least = std::min({least, sl.et[wi], sl.eb[wi]});
            if (i + 1 >= to || sl.eb[wi] <= 0) continue;
            const double m = sl.eb[wi];
            const Slice& next = slices[i + 1];
            const bool rises = next.et[wi] > m || (next.et[wi] == m && next.eb[wi] > next.et[wi]);
            if (m <= least && rises) out.push_back(m);
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    // The slice holding a source at radius rs (the one below where rs is a boundary), and r/v
    // there on the slice's own power law, so that the ray leaving the source horizontally turns
    // exactly at the source.
    std::size_t SourceSlice(double rs) const {
        std::size_t s = 0;
        while (s + 1 < mantleEnd && slices[s].rb >= rs)
            ++s;
        return s;
    }
    double EtaAt(int w, std::size_t s, double rs) const {
        const auto wi = static_cast<std::size_t>(w);
        const Slice& sl = slices[s];
        if (sl.flat[wi] || rs >= sl.rt || sl.et[wi] <= 0) return sl.et[wi];
        if (sl.rb <= 0) return sl.et[wi] * rs / sl.rt;
        // ln(r/v) is linear in ln r through the slice
        return sl.et[wi] * std::exp(std::log(rs / sl.rt) / sl.k[wi]);
    }

    // The part of slice s from its top down to the source (rs, es), given the top terms.
    static void AddPart(double pp, const Slice& sl, int w, double rs, double es, double at, double qt, double& dist,
                        double& tau) {
        const auto wi = static_cast<std::size_t>(w);
        if (rs >= sl.rt) return;
        if (sl.flat[wi]) {
            const double lr = std::log(sl.rt / rs);
            dist += pp * lr / qt;
            tau += qt * lr;
            return;
        }
        const double k = sl.rb <= 0 ? 1.0 : sl.k[wi];
        const double qs = std::sqrt(std::max(0.0, es * es - pp * pp));
        const double as = SafeAcos(pp / es);
        dist += k * (at - as);
        tau += k * ((qt - pp * at) - (qs - pp * as));
    }

    // The leg from the surface down to a source at radius rs in slice s, summed directly.
    Leg Above(int w, double pp, std::size_t s, double rs, double es) const {
        const auto wi = static_cast<std::size_t>(w);
        double dist = 0, tau = 0;
        const std::size_t top = w == kS ? firstSolid : 0;
        if (s < top) return Leg{};  // no S in the ocean
        for (std::size_t i = top; i < s; ++i) {
            const Slice& sl = slices[i];
            if (pp > sl.et[wi] || pp > sl.eb[wi]) return Leg{};
            AddSlice(pp, sl.rt, sl.rb, sl.et[wi], sl.eb[wi], sl.k[wi], sl.flat[wi], dist, tau);
        }
        const Slice& sl = slices[s];
        if (pp > sl.et[wi] || pp > es) return Leg{};
        AddPart(pp, sl, w, rs, es, SafeAcos(pp / sl.et[wi]), std::sqrt(sl.et[wi] * sl.et[wi] - pp * pp), dist, tau);
        return {dist, tau, true};
    }
};

CEarthModel::~CEarthModel() = default;
double CEarthModel::Radius() const { return tables_->radius; }
double CEarthModel::SurfaceVelocity(bool p) const {
    return tables_->lines.empty() ? 0.0 : (p ? tables_->lines.front().vp : tables_->lines.front().vs);
}
double CEarthModel::MaxSourceDepth() const { return tables_->core ? tables_->cmbDepth : tables_->radius; }

namespace {

const char* BuiltIn(const std::string& name) {
    if (name == "ak135") return kAk135Text;
    if (name == "iasp91") return kIasp91Text;
    return nullptr;
}

bool ReadText(const std::string& path, std::string& text, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = "the model " + path + " is neither ak135, iasp91 nor a readable .tvel file";
        return false;
    }
    std::ostringstream all;
    all << in.rdbuf();
    if (in.bad()) {
        error = "the model file " + path + " can not be read";
        return false;
    }
    text = all.str();
    return true;
}

}  // namespace

std::unique_ptr<CEarthModel> CEarthModel::Load(const std::string& nameOrPath, std::string& error) {
    if (const char* text = BuiltIn(nameOrPath)) return FromText(text, nameOrPath, error);
    // FILE+ak135: a regional model down to its last depth, the standard one below it.
    const auto plus = nameOrPath.rfind('+');
    if (plus != std::string::npos && BuiltIn(nameOrPath.substr(plus + 1)) != nullptr) {
        std::string text;
        if (!ReadText(nameOrPath.substr(0, plus), text, error)) return nullptr;
        return FromText(text, nameOrPath.substr(0, plus), error, BuiltIn(nameOrPath.substr(plus + 1)));
    }
    std::ifstream in(nameOrPath);
    if (!in) {
        error = "the model " + nameOrPath + " is neither ak135, iasp91 nor a readable .tvel file";
        return nullptr;
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) {
        error = "the model file " + nameOrPath + " can not be read";
        return nullptr;
    }
    return FromText(text.str(), nameOrPath, error);
}

std::unique_ptr<CEarthModel> CEarthModel::FromText(const std::string& text, const std::string& name,
                                                   std::string& error, const char* below) {
    auto tables = std::make_unique<Tables>();
    Tables& t = *tables;
    std::istringstream in(text);
    std::string line;
    int lineNo = 0;
    double radius = kEarthRadiusKm;
    while (std::getline(in, line)) {
        ++lineNo;
        if (lineNo <= 2) {  // the P and S titles, which may state the planet's radius
            const auto at = line.find("radius");
            if (at != std::string::npos) {
                const double r = std::strtod(line.c_str() + at + 6, nullptr);
                if (r > 0 && r < 100000) radius = r;
            }
            continue;
        }
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        double v[3];
        const char* c = line.c_str();
        bool ok = true;
        for (double& x : v) {
            char* end = nullptr;
            errno = 0;
            x = std::strtod(c, &end);
            if (end == c || errno != 0 || !std::isfinite(x)) ok = false;
            c = end;
        }
        if (!ok || v[0] < 0 || v[1] <= 0 || v[2] < 0 || v[2] >= v[1] || v[1] > 100) {
            error =
                "line " + std::to_string(lineNo) + " of the model " + name + " is not depth, Vp, Vs with 0 <= Vs < Vp";
            return nullptr;
        }
        if (!t.lines.empty() && v[0] < t.lines.back().depth) {
            error = "line " + std::to_string(lineNo) + " of the model " + name + " goes up";
            return nullptr;
        }
        if (t.lines.size() > 100000) {
            error = "the model " + name + " has more than 100000 lines";
            return nullptr;
        }
        t.lines.push_back({v[0], v[1], v[2]});
    }
    if (t.lines.size() < 2 || t.lines.front().depth != 0) {
        error = "the model " + name + " must run from depth 0 to the centre (" + Number(radius) + " km)";
        return nullptr;
    }
    // A regional model over a standard one: the standard one's lines below the last depth,
    // beginning with its values there.
    if (below != nullptr) {
        std::string error2;
        const auto standard = FromText(below, "standard", error2);
        if (!standard) {
            error = error2;
            return nullptr;
        }
        const std::vector<ModelLine>& sl = standard->Data().lines;
        const double last = t.lines.back().depth;
        for (std::size_t i = 0; i + 1 < sl.size(); ++i) {
            const ModelLine& a = sl[i];
            const ModelLine& b = sl[i + 1];
            if (b.depth <= last || b.depth <= a.depth) continue;
            if (a.depth <= last) {
                const double f = (last - a.depth) / (b.depth - a.depth);
                t.lines.push_back({last, a.vp + f * (b.vp - a.vp), a.vs + f * (b.vs - a.vs)});
            }
            t.lines.push_back(b);
        }
        radius = sl.back().depth;
    }
    if (std::fabs(t.lines.back().depth - radius) > 0.5) {
        error = "the model " + name + " ends at " + Number(t.lines.back().depth) + " km, above the centre (" +
                Number(radius) + " km): give the standard model below it (" + name +
                "+ak135) or the planet's radius in a title line (radius KM)";
        return nullptr;
    }
    t.radius = t.lines.back().depth;
    MergeCollinear(t.lines);

    // Slices, and the core's boundaries: the first fluid layer under solid rock, and the solid
    // below it.
    // The layers between lines, and which are fluid (no S): an ocean at the top; the outer
    // core, the fluid directly above the solid that reaches the centre; nothing else.
    struct Layer {
        std::size_t line;
        bool fluid;
    };
    std::vector<Layer> layers;
    for (std::size_t i = 0; i + 1 < t.lines.size(); ++i)
        if (t.lines[i + 1].depth > t.lines[i].depth)
            layers.push_back({i, t.lines[i].vs == 0 && t.lines[i + 1].vs == 0});
    if (layers.empty()) {
        error = "the model " + name + " has no layers";
        return nullptr;
    }
    std::size_t ocean = 0;
    while (ocean < layers.size() && layers[ocean].fluid)
        ++ocean;
    if (ocean == layers.size()) {
        error = "the model " + name + " has no solid layer";
        return nullptr;
    }
    std::size_t coreBegin = layers.size(), coreEnd = layers.size();
    if (layers.back().fluid) {
        error = "the model " + name + " has a fluid core without a solid inner core";
        return nullptr;
    }
    for (std::size_t i = layers.size(); i-- > ocean;) {
        if (!layers[i].fluid) continue;
        coreEnd = i + 1;
        coreBegin = i;
        while (coreBegin > ocean && layers[coreBegin - 1].fluid)
            --coreBegin;
        break;
    }
    for (std::size_t i = ocean; i < coreBegin; ++i) {
        if (!layers[i].fluid) continue;
        std::size_t j = i;
        while (j < coreBegin && layers[j].fluid)
            ++j;
        error = "the model " + name + " has a fluid layer from " + Number(t.lines[layers[i].line].depth) + " to " +
                Number(t.lines[layers[j - 1].line + 1].depth) +
                " km inside its solid mantle; only an ocean at the top and an outer core are understood";
        return nullptr;
    }
    for (std::size_t L = 0; L < layers.size(); ++L) {
        const ModelLine& a = t.lines[layers[L].line];
        const ModelLine& b = t.lines[layers[L].line + 1];
        if (L == ocean) t.firstSolid = t.slices.size();
        if (L == coreBegin) {
            t.core = true;
            t.cmbDepth = a.depth;
            t.mantleEnd = t.slices.size();
        }
        if (L == coreEnd) t.outerEnd = t.slices.size();
        const int n = std::max(1, static_cast<int>(std::ceil((b.depth - a.depth) / kSliceKm - 1e-9)));
        for (int k = 0; k < n; ++k) {
            const double f0 = static_cast<double>(k) / n;
            const double f1 = static_cast<double>(k + 1) / n;
            Slice sl;
            sl.rt = t.radius - (a.depth + f0 * (b.depth - a.depth));
            sl.rb = k + 1 == n ? t.radius - b.depth : t.radius - (a.depth + f1 * (b.depth - a.depth));
            const double vp0 = a.vp + f0 * (b.vp - a.vp), vp1 = a.vp + f1 * (b.vp - a.vp);
            const double vs0 = a.vs + f0 * (b.vs - a.vs), vs1 = a.vs + f1 * (b.vs - a.vs);
            sl.et = {sl.rt / vp0, vs0 > 0 ? sl.rt / vs0 : 0.0};
            sl.eb = {sl.rb / vp1, vs1 > 0 ? sl.rb / vs1 : 0.0};
            SetSliceShape(sl);
            t.slices.push_back(sl);
        }
    }
    if (!t.core) t.mantleEnd = t.outerEnd = t.slices.size();
    std::vector<std::string> notes;
    if (ocean > 0)
        notes.push_back("the model " + name + " has an ocean " + Number(t.lines[layers[ocean].line].depth) +
                        " km deep at its top: S legs through it are absent, and S legs end at its floor");
    for (int w = 0; w < 2; ++w) {
        double m = INFINITY;
        for (std::size_t s = w == kS ? t.firstSolid : 0; s < t.mantleEnd; ++s)
            m = std::min({m, t.slices[s].et[static_cast<std::size_t>(w)], t.slices[s].eb[static_cast<std::size_t>(w)]});
        t.mantleMin[static_cast<std::size_t>(w)] = m;
    }

    // Ray parameters: every value of r/v at a slice boundary (a ray turning there), in the
    // mantle for both waves and in the core for P; then more between them until neighbouring
    // rays of every turning leg land within kMaxStep of each other and the time between them,
    // read off the cubic, is that of the exact ray within kMaxError.
    std::vector<double> turning{0.0};
    for (std::size_t s = 0; s < t.slices.size(); ++s) {
        const Slice& sl = t.slices[s];
        turning.push_back(sl.et[kP]);
        turning.push_back(sl.eb[kP]);
        if (s < t.mantleEnd) {
            turning.push_back(sl.et[kS]);
            turning.push_back(sl.eb[kS]);
        }
    }
    std::sort(turning.begin(), turning.end());
    turning.erase(std::unique(turning.begin(), turning.end()), turning.end());
    std::vector<Tables::RayLegs> legs;
    legs.reserve(turning.size() * 2);
    std::vector<Tables::RayLegs> given(turning.size());
    for (std::size_t i = 0; i < turning.size(); ++i)
        given[i] = t.Legs(turning[i]);
    for (std::size_t i = 0; i < turning.size(); ++i) {
        t.p.push_back(turning[i]);
        legs.push_back(given[i]);
        if (i + 1 < turning.size()) t.Refine(turning[i], given[i], turning[i + 1], given[i + 1], 0, t.p, legs);
    }
    const std::size_t n = t.p.size();
    for (int w = 0; w < 2; ++w) {
        t.toTurn[static_cast<std::size_t>(w)].resize(n);
        t.toCore[static_cast<std::size_t>(w)].resize(n);
    }
    t.outerTurn.resize(n);
    t.outerThrough.resize(n);
    t.innerTurn.resize(n);
    for (std::size_t j = 0; j < n; ++j) {
        const Tables::RayLegs& r = legs[j];
        for (std::size_t w = 0; w < 2; ++w) {
            t.toTurn[w][j] = r.toTurn[w];
            t.toCore[w][j] = r.toCore[w];
        }
        t.outerTurn[j] = r.outerTurn;
        t.outerThrough[j] = r.outerThrough;
        t.innerTurn[j] = r.innerTurn;
    }
    // Where a turning leg's rays stop turning just above a layer slower than it (or a drop at
    // a discontinuity), the next smaller ray parameter dives below it: a branch ends there.
    for (int w = 0; w < 2; ++w)
        t.critical[static_cast<std::size_t>(w)] = t.Criticals(w, w == kS ? t.firstSolid : 0, t.mantleEnd);
    t.critical[2] = t.Criticals(kP, t.mantleEnd, t.outerEnd);
    t.critical[3] = t.Criticals(kP, t.outerEnd, t.slices.size());
    // Legs above a source, tabulated to the tops of the slices down to kTabulatedSourceKm.
    std::size_t b = 0;
    while (b + 1 < t.mantleEnd && t.radius - t.slices[b].rb < kTabulatedSourceKm)
        ++b;
    t.tabulatedBoundaries = b + 1;  // slices 0 .. b
    for (std::size_t w = 0; w < 2; ++w) {
        std::vector<Tables::AboveEntry>& above = t.above[w];
        above.assign(t.tabulatedBoundaries * n, Tables::AboveEntry{NAN, NAN, 0, 0});
        for (std::size_t j = 0; j < n; ++j) {
            const double pp = t.p[j];
            double dist = 0, tau = 0;
            for (std::size_t i = w == kS ? t.firstSolid : 0; i < t.tabulatedBoundaries; ++i) {
                const Slice& sl = t.slices[i];
                if (pp > sl.et[w] || sl.et[w] <= 0) break;
                above[i * n + j] = {dist, tau, SafeAcos(pp / sl.et[w]), std::sqrt(sl.et[w] * sl.et[w] - pp * pp)};
                if (pp > sl.eb[w]) break;
                AddSlice(pp, sl.rt, sl.rb, sl.et[w], sl.eb[w], sl.k[w], sl.flat[w], dist, tau);
            }
        }
    }
    auto model = std::unique_ptr<CEarthModel>(new CEarthModel());
    model->name_ = name;
    model->notes_ = std::move(notes);
    model->tables_ = std::move(tables);
    return model;
}

namespace {

constexpr int kDirect = -1;

// A phase as the sum of the legs of its rays, read from its name: TauP's convention. Legs
// P and S in the mantle, K in the outer core, I in the inner core, p and s going up from the
// source, c and i reflections at the core's and the inner core's top; a letter after a
// mantle leg that ends at the surface starts the next leg there (PP, PS, PcPPcP).
struct PhaseSpec {
    enum Kind { kNormal, kDirectUp, kDiffracted, kFirst, kPKPab, kPKPbc } kind = kNormal;
    int source = 0;        // the wave that leaves the source
    double above = 0;      // times the leg between the surface and the source: -1 down, +1 up
    std::array<int, 2> toTurn{}, toCore{};
    int outerTurn = 0, outerThrough = 0, innerTurn = 0;
    std::array<bool, 4> turns{};  // regions a leg turns in: mantle P, mantle S, outer, inner core
};

// Reads `name` into `spec`; false with `why` saying which leg cannot be built.
bool ParsePhase(const std::string& name, PhaseSpec& spec, std::string& why) {
    spec = PhaseSpec{};
    if (name == "firstP" || name == "firstS") {
        spec.kind = PhaseSpec::kFirst;
        spec.source = name == "firstP" ? kP : kS;
        return true;
    }
    if (name == "Pdiff" || name == "Sdiff") {
        spec.kind = PhaseSpec::kDiffracted;
        spec.source = name[0] == 'P' ? kP : kS;
        return true;
    }
    std::string legs = name;
    // PKP's branches: ab and bc turn in the outer core, df is PKIKP.
    if (name == "PKPab" || name == "PKPbc") {
        spec.kind = name == "PKPab" ? PhaseSpec::kPKPab : PhaseSpec::kPKPbc;
        legs = "PKP";
    } else if (name == "PKPdf") {
        legs = "PKIKP";
    } else if (name == "SKSac" || name == "SKSdf") {
        legs = name == "SKSac" ? "SKS" : "SKIKS";
    }
    if (legs.empty()) {
        why = "an empty phase name";
        return false;
    }
    if (legs.find("diff") != std::string::npos) {
        why = "\"" + name + "\": only Pdiff and Sdiff are diffracted phases here";
        return false;
    }
    std::size_t at = 0;
    const auto wave = [](char c) { return c == 'P' || c == 'p' ? kP : kS; };
    if (legs[0] == 'p' || legs[0] == 's') {
        spec.source = wave(legs[0]);
        spec.above = 1;
        at = 1;
        if (at == legs.size()) {
            spec.kind = PhaseSpec::kDirectUp;
            return true;
        }
    }
    bool first = spec.above == 0;
    while (at < legs.size()) {
        const char x = legs[at];
        if (x != 'P' && x != 'S') {
            why = "\"" + name + "\": a leg from the surface must be P or S, not '" + std::string(1, x) + "'";
            return false;
        }
        const int wx = wave(x);
        if (first) {
            spec.source = wx;
            spec.above = -1;
            first = false;
        }
        ++at;
        if (at == legs.size() || legs[at] == 'P' || legs[at] == 'S') {  // turns in the mantle
            spec.toTurn[static_cast<std::size_t>(wx)] += 2;
            spec.turns[static_cast<std::size_t>(wx)] = true;
            continue;
        }
        // Down to the core: reflected (c) or through it (K...), then up as P or S.
        if (legs[at] != 'c' && legs[at] != 'K') {
            why = "\"" + name + "\": '" + std::string(1, legs[at]) + "' after " + std::string(1, x) +
                  " is no leg of the convention (P S K I p s, c i, diff)";
            return false;
        }
        std::size_t k = at;
        while (k < legs.size() && legs[k] != 'P' && legs[k] != 'S')
            ++k;
        const std::string core = legs.substr(at, k - at);
        if (k == legs.size()) {
            why = "\"" + name + "\": the leg after " + core + " must come up through the mantle as P or S";
            return false;
        }
        const int wy = wave(legs[k]);
        spec.toCore[static_cast<std::size_t>(wx)] += 1;
        spec.toCore[static_cast<std::size_t>(wy)] += 1;
        if (core == "c") {
        } else if (core.find_first_not_of('K') == std::string::npos) {
            // K, KK, KKK: turning in the outer core, reflected under the mantle between.
            spec.outerTurn += 2 * static_cast<int>(core.size());
            spec.turns[2] = true;
        } else if (core == "KiK") {
            spec.outerThrough += 2;
        } else if (core.size() >= 3 && core.front() == 'K' && core.back() == 'K' &&
                   core.substr(1, core.size() - 2).find_first_not_of('I') == std::string::npos) {
            spec.outerThrough += 2;
            spec.innerTurn += 2 * static_cast<int>(core.size() - 2);
            spec.turns[3] = true;
        } else if (core.find('J') != std::string::npos) {
            why = "\"" + name + "\": J legs (S in the inner core) are not computed";
            return false;
        } else {
            why = "\"" + name + "\": the core legs \"" + core + "\" can not be built (c, K, KK..., KiK, KIK, KIIK...)";
            return false;
        }
        at = k + 1;
    }
    return true;
}

}  // namespace

const std::vector<std::string>& KnownPhases() {
    static const std::vector<std::string> kPhases = {
        "p",     "P",   "s",    "S",     "Pdiff", "Sdiff", "PcP", "ScS", "ScP", "PKIKP", "PKiKP",  "PKPab",
        "PKPbc", "SKS", "SKKS", "SKIKS", "SKP",   "PP",    "SS",  "pP",  "sP",  "sS",    "firstP", "firstS"};
    return kPhases;
}

bool IsPhase(const std::string& name, std::string& why) {
    PhaseSpec spec;
    return ParsePhase(name, spec, why);
}

bool ParsePhaseList(const std::string& list, std::vector<std::string>& phases, std::string& error) {
    phases.clear();
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = list.find(',', start);
        const std::string name = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        std::string why;
        if (name.empty()) {
            error = "an empty phase name in \"" + list + "\"";
            return false;
        }
        if (!IsPhase(name, why)) {
            error = "unknown phase " + why;
            return false;
        }
        phases.push_back(name);
        if (comma == std::string::npos) return true;
        start = comma + 1;
    }
}

namespace {

// One monotone run of a phase's branch: rays in ascending p whose distances only rise or
// only fall.
struct Run {
    std::vector<double> p, dist, tau;
    bool rising = true;
    double lo = 0, hi = 0;
};

struct Diffracted {
    bool ok = false;
    double p = 0, dist = 0, tau = 0;
};

using RayLegs = CEarthModel::Tables::RayLegs;

}  // namespace

struct CTravelTimes::State {
    // Rays of this depth: the model's tabulated ones, with the rays that leave the source
    // horizontally added (where a direct branch and its turning branch meet).
    std::vector<double> p;
    std::vector<int> source;  // >= 0: index into the model's rays; < 0: -1 - index into extra
    struct Extra {
        double p = 0;
        int wave = 0;  // the wave whose horizontal ray this is
        Leg turn;      // that wave's turning leg: it turns at the source, so it is the leg above
        bool full = false;
        RayLegs legs;  // every leg, summed on first use
    };
    mutable std::vector<Extra> extra;
    std::array<std::vector<Leg>, 2> above;  // surface down to the source, per ray
    std::array<double, 2> sourceMin{};      // smallest r/v between the source and the surface
    mutable std::map<std::string, std::vector<Run>> runs;  // by phase name
    mutable std::array<std::optional<std::vector<Run>>, 4> firstRuns;  // p, P, s, S for firstP, firstS
    mutable std::array<std::optional<Diffracted>, 2> diffracted;
};

CTravelTimes::CTravelTimes(const CEarthModel& model) : model_(model) {}
CTravelTimes::~CTravelTimes() = default;

bool CTravelTimes::SetDepth(double km) {
    const CEarthModel::Tables& t = model_.Data();
    if (!(km >= 0) || km > model_.MaxSourceDepth() || km >= t.radius) return false;
    if (state_ && km == depth_) return true;
    // The vectors of the last depth are reused.
    std::unique_ptr<State> st = state_ ? std::move(state_) : std::make_unique<State>();
    st->p.clear();
    st->source.clear();
    st->extra.clear();
    st->runs.clear();
    for (auto& r : st->firstRuns)
        r.reset();
    for (auto& d : st->diffracted)
        d.reset();
    const double rs = t.radius - km;
    const std::size_t s = t.SourceSlice(rs);
    std::array<double, 2> es{};
    for (int w = 0; w < 2; ++w) {
        const auto wi = static_cast<std::size_t>(w);
        es[wi] = t.EtaAt(w, s, rs);
        double m = es[wi];
        for (std::size_t i = w == kS ? t.firstSolid : 0; i < s; ++i)
            m = std::min({m, t.slices[i].et[wi], t.slices[i].eb[wi]});
        st->sourceMin[wi] = std::min(m, t.slices[s].et[wi]);
    }
    // Merge the horizontal rays into the model's.
    for (int w = 0; w < 2; ++w) {
        const double m = st->sourceMin[static_cast<std::size_t>(w)];
        if (m > 0 && !std::binary_search(t.p.begin(), t.p.end(), m) &&
            std::none_of(st->extra.begin(), st->extra.end(), [&](const State::Extra& e) { return e.p == m; }))
            st->extra.push_back({m, w, Leg{}, false, RayLegs{}});
    }
    std::sort(st->extra.begin(), st->extra.end(),
              [](const State::Extra& a, const State::Extra& b) { return a.p < b.p; });
    const std::size_t n = t.p.size() + st->extra.size();
    st->p.reserve(n);
    st->source.reserve(n);
    for (std::size_t i = 0, e = 0; i < t.p.size() || e < st->extra.size();) {
        if (e < st->extra.size() && (i == t.p.size() || st->extra[e].p < t.p[i])) {
            st->p.push_back(st->extra[e].p);
            st->source.push_back(-1 - static_cast<int>(e++));
        } else {
            st->p.push_back(t.p[i]);
            st->source.push_back(static_cast<int>(i++));
        }
    }
    const bool tabulated = s < t.tabulatedBoundaries;
    const std::size_t nt = t.p.size();
    for (int w = 0; w < 2; ++w) {
        const auto wi = static_cast<std::size_t>(w);
        std::vector<Leg>& above = st->above[wi];
        above.assign(n, Leg{});
        const Slice& sl = t.slices[s];
        for (std::size_t j = 0; j < n && st->p[j] <= st->sourceMin[wi]; ++j) {
            const double pp = st->p[j];
            const int src = st->source[j];
            if (tabulated && src >= 0) {
                const CEarthModel::Tables::AboveEntry& top = t.above[wi][s * nt + static_cast<std::size_t>(src)];
                if (std::isnan(top.dist)) continue;
                double dist = top.dist, tau = top.tau;
                CEarthModel::Tables::AddPart(pp, sl, w, rs, es[wi], top.at, top.qt, dist, tau);
                above[j] = {dist, tau, true};
            } else {
                above[j] = t.Above(w, pp, s, rs, es[wi]);
            }
        }
    }
    for (std::size_t j = 0; j < n; ++j) {
        if (st->source[j] >= 0) continue;
        State::Extra& e = st->extra[static_cast<std::size_t>(-1 - st->source[j])];
        // The horizontal ray turns right at the source unless r/v is smaller somewhere above it.
        if (e.p == es[static_cast<std::size_t>(e.wave)])
            e.turn = st->above[static_cast<std::size_t>(e.wave)][j];
        else
            e.full = true, e.legs = t.Legs(e.p);
    }
    depth_ = km;
    state_ = std::move(st);
    return true;
}

namespace {

// The legs of ray j at the state's depth.
struct View {
    const CEarthModel::Tables& t;
    const CTravelTimes::State& st;

    const RayLegs& Full(std::size_t j) const {
        CTravelTimes::State::Extra& e = st.extra[static_cast<std::size_t>(-1 - st.source[j])];
        if (!e.full) {
            e.legs = t.Legs(e.p);
            e.full = true;
        }
        return e.legs;
    }
    std::size_t Tab(std::size_t j) const { return static_cast<std::size_t>(st.source[j]); }
    Leg ToTurn(int w, std::size_t j) const {
        const auto wi = static_cast<std::size_t>(w);
        if (st.source[j] >= 0) return t.toTurn[wi][Tab(j)];
        const CTravelTimes::State::Extra& e = st.extra[static_cast<std::size_t>(-1 - st.source[j])];
        if (e.wave == w && e.turn.ok) return e.turn;
        return Full(j).toTurn[wi];
    }
    Leg ToCore(int w, std::size_t j) const {
        const auto wi = static_cast<std::size_t>(w);
        if (st.source[j] >= 0) return t.toCore[wi][Tab(j)];
        if (st.p[j] > t.mantleMin[wi]) return Leg{};  // turns in the mantle
        return Full(j).toCore[wi];
    }
    Leg OuterTurn(std::size_t j) const { return st.source[j] >= 0 ? t.outerTurn[Tab(j)] : Full(j).outerTurn; }
    Leg OuterThrough(std::size_t j) const { return st.source[j] >= 0 ? t.outerThrough[Tab(j)] : Full(j).outerThrough; }
    Leg InnerTurn(std::size_t j) const { return st.source[j] >= 0 ? t.innerTurn[Tab(j)] : Full(j).innerTurn; }
    const Leg& Above(int w, std::size_t j) const { return st.above[static_cast<std::size_t>(w)][j]; }
};

// A sum of legs with multiplicities: the ray of a phase.
struct Sum {
    double dist = 0, tau = 0;
    bool ok = true;
    Sum& Add(const Leg& l, double times) {
        ok = ok && l.ok;
        dist += times * l.dist;
        tau += times * l.tau;
        return *this;
    }
};

// A phase's ray for ray parameter j, or !ok where the phase has no such ray.
Sum PhaseRay(const PhaseSpec& ph, const View& v, std::size_t j, bool buried) {
    Sum r;
    const Leg& above = v.Above(ph.source, j);
    if (!above.ok || (ph.above > 0 && !buried)) return Sum{0, 0, false};  // no ray goes up from the surface
    r.Add(above, ph.above);
    for (int w = 0; w < 2; ++w) {
        const auto wi = static_cast<std::size_t>(w);
        if (ph.toTurn[wi] != 0 && r.ok) r.Add(v.ToTurn(w, j), ph.toTurn[wi]);
        if (ph.toCore[wi] != 0 && r.ok) r.Add(v.ToCore(w, j), ph.toCore[wi]);
    }
    if (ph.outerTurn != 0 && r.ok) r.Add(v.OuterTurn(j), ph.outerTurn);
    if (ph.outerThrough != 0 && r.ok) r.Add(v.OuterThrough(j), ph.outerThrough);
    if (ph.innerTurn != 0 && r.ok) r.Add(v.InnerTurn(j), ph.innerTurn);
    return r;
}

// Cuts a chain of rays into runs whose distance only rises or only falls.
void AddRuns(const std::vector<double>& p, const std::vector<double>& x, const std::vector<double>& tau,
             std::vector<Run>& out) {
    std::size_t start = 0;
    while (start + 1 < p.size()) {
        const bool rising = x[start + 1] >= x[start];
        std::size_t end = start + 1;
        while (end + 1 < p.size() && (x[end + 1] >= x[end]) == rising)
            ++end;
        Run r;
        r.rising = rising;
        const auto from = static_cast<std::ptrdiff_t>(start), to = static_cast<std::ptrdiff_t>(end) + 1;
        r.p.assign(p.begin() + from, p.begin() + to);
        r.dist.assign(x.begin() + from, x.begin() + to);
        r.tau.assign(tau.begin() + from, tau.begin() + to);
        r.lo = std::min(r.dist.front(), r.dist.back());
        r.hi = std::max(r.dist.front(), r.dist.back());
        out.push_back(std::move(r));
        start = end;
    }
}

std::vector<Run> MakeRuns(const PhaseSpec& phase, const View& v, bool buried) {
    std::vector<Run> runs;
    std::vector<double> p, x, tau;
    auto flush = [&] {
        if (phase.kind == PhaseSpec::kPKPab || phase.kind == PhaseSpec::kPKPbc) {
            // The caustic B, where PKP's distance is least, parts bc (smaller ray parameters,
            // turning deep in the outer core) from ab.
            if (!x.empty()) {
                const auto b = std::min_element(x.begin(), x.end()) - x.begin();
                if (phase.kind == PhaseSpec::kPKPbc) {
                    p.resize(static_cast<std::size_t>(b) + 1);
                    x.resize(p.size());
                    tau.resize(p.size());
                } else {
                    p.erase(p.begin(), p.begin() + b);
                    x.erase(x.begin(), x.begin() + b);
                    tau.erase(tau.begin(), tau.begin() + b);
                }
            }
        }
        AddRuns(p, x, tau, runs);
        p.clear();
        x.clear();
        tau.clear();
    };
    // Rays beyond the horizontal one never leave the source.
    const double top = v.st.sourceMin[static_cast<std::size_t>(phase.source)];
    const auto end = static_cast<std::size_t>(std::upper_bound(v.st.p.begin(), v.st.p.end(), top) - v.st.p.begin());
    for (std::size_t j = 0; j < end; ++j) {
        // A horizontal ray of the other wave is only one more sample here: leave it out.
        if (v.st.source[j] < 0 && v.st.extra[static_cast<std::size_t>(-1 - v.st.source[j])].wave != phase.source)
            continue;
        const Sum r = PhaseRay(phase, v, j, buried);
        if (!r.ok) {
            if (!p.empty()) flush();
            continue;
        }
        // Rays on either side of a ray parameter where the turning leg dives below a slower
        // layer are apart (a shadow between them): never interpolated across.
        for (std::size_t region = 0; region < 4 && !p.empty(); ++region) {
            if (!phase.turns[region]) continue;
            const std::vector<double>& crit = v.t.critical[region];
            const auto c = std::upper_bound(crit.begin(), crit.end(), p.back());
            if (c != crit.end() && *c <= v.st.p[j]) flush();
        }
        p.push_back(v.st.p[j]);
        x.push_back(r.dist);
        tau.push_back(r.tau);
    }
    if (!p.empty()) flush();
    return runs;
}

// The ray grazing the core for wave w, where the turning branch ends, at the state's depth.
const Diffracted& DiffractedRay(const View& v, int w, bool buried) {
    auto& d = v.st.diffracted[static_cast<std::size_t>(w)];
    if (!d) {
        d = Diffracted{};
        const double pd = v.t.mantleMin[static_cast<std::size_t>(w)];
        const auto it = std::lower_bound(v.st.p.begin(), v.st.p.end(), pd);
        if (v.t.core && it != v.st.p.end() && *it == pd) {
            PhaseSpec turning;
            turning.source = w;
            turning.above = -1;
            turning.toTurn[static_cast<std::size_t>(w)] = 2;
            const Sum r = PhaseRay(turning, v, static_cast<std::size_t>(it - v.st.p.begin()), buried);
            if (r.ok) *d = {true, pd, r.dist, r.tau};
        }
    }
    return *d;
}

// Calls f(time, ray) for every ray of the runs at distance `target` (radians).
template <class F> void Solve(const std::vector<Run>& runs, double target, F&& f) {
    for (const Run& r : runs) {
        if (target < r.lo || target > r.hi) continue;
        std::size_t lo = 0, hi = r.dist.size() - 1;
        while (hi - lo > 1) {
            const std::size_t mid = (lo + hi) / 2;
            if ((r.dist[mid] < target) == r.rising)
                lo = mid;
            else
                hi = mid;
        }
        double time = 0, ray = 0;
        Between(r.p[lo], r.p[hi], r.dist[lo], r.dist[hi], r.tau[lo], r.tau[hi], target, time, ray);
        f(time, ray);
    }
}

}  // namespace

namespace {

// The runs of a phase at the state's depth, made at its first query.
const std::vector<Run>& RunsOf(const CTravelTimes::State& st, const View& v, const std::string& name,
                               const PhaseSpec& spec, bool buried) {
    auto it = st.runs.find(name);
    if (it == st.runs.end()) it = st.runs.emplace(name, MakeRuns(spec, v, buried)).first;
    return it->second;
}

}  // namespace

std::vector<Arrival> CTravelTimes::Arrivals(const std::string& phase, double degrees) const {
    std::vector<Arrival> out;
    PhaseSpec spec;
    std::string why;
    if (!state_ || !(degrees >= 0 && degrees <= 180) || !ParsePhase(phase, spec, why)) return out;
    if (spec.kind == PhaseSpec::kFirst) {
        if (auto a = First(phase, degrees)) out.push_back(std::move(*a));
        return out;
    }
    const CEarthModel::Tables& t = model_.Data();
    const State& st = *state_;
    const View view{t, st};
    const double x = degrees / kRadToDeg;
    if (spec.kind == PhaseSpec::kDiffracted) {
        const Diffracted& d = DiffractedRay(view, spec.source, depth_ > 0);
        if (d.ok && x > d.dist && x <= d.dist + maxDiffraction_ / kRadToDeg)
            out.push_back({phase, d.tau + d.p * x, d.p / kRadToDeg});
        return out;
    }
    const std::vector<Run>& runs = RunsOf(st, view, phase, spec, depth_ > 0);
    auto add = [&](double time, double ray) { out.push_back({phase, time, ray / kRadToDeg}); };
    // Rays that pass the antipode arrive at 360 degrees less their distance.
    const double full = 2 * std::numbers::pi;
    Solve(runs, x, add);
    if (degrees < 180) Solve(runs, full - x, add);
    if (degrees > 0) Solve(runs, full + x, add);
    std::sort(out.begin(), out.end(), [](const Arrival& a, const Arrival& b) { return a.time < b.time; });
    // Where the distance is a run's end, the next run finds the same ray.
    out.erase(std::unique(out.begin(), out.end(),
                          [](const Arrival& a, const Arrival& b) {
                              return std::fabs(a.time - b.time) < 1e-6 && std::fabs(a.rayParam - b.rayParam) < 1e-6;
                          }),
              out.end());
    return out;
}

std::optional<Arrival> CTravelTimes::First(const std::string& phase, double degrees) const {
    if (!state_ || !(degrees >= 0 && degrees <= 180)) return std::nullopt;
    if (phase != "firstP" && phase != "firstS") {
        std::vector<Arrival> a = Arrivals(phase, degrees);
        if (a.empty()) return std::nullopt;
        return std::move(a.front());
    }
    // The earliest of the direct, the turning and the diffracted ray, without lists.
    const bool p = phase == "firstP";
    const View view{model_.Data(), *state_};
    const double x = degrees / kRadToDeg;
    double best = INFINITY, bestRay = 0;
    const char* bestPhase = nullptr;
    // The direct and turning phases' specs, read once; their runs kept apart from the map.
    static const std::array<PhaseSpec, 4> kSpecs = [] {
        std::array<PhaseSpec, 4> specs;
        std::string why;
        const char* names[] = {"p", "P", "s", "S"};
        for (std::size_t i = 0; i < specs.size(); ++i)
            ParsePhase(names[i], specs[i], why);
        return specs;
    }();
    for (const std::size_t i : {p ? 0U : 2U, p ? 1U : 3U}) {
        static const char* const kNames[] = {"p", "P", "s", "S"};
        if (kSpecs[i].kind == PhaseSpec::kDirectUp && depth_ <= 0) continue;
        auto& runs = state_->firstRuns[i];
        if (!runs) runs = MakeRuns(kSpecs[i], view, depth_ > 0);
        Solve(*runs, x, [&](double time, double ray) {
            if (time < best) best = time, bestRay = ray, bestPhase = kNames[i];
        });
    }
    // and the ray diffracted along the core, past the end of the turning branch.
    const Diffracted& d = DiffractedRay(view, p ? kP : kS, depth_ > 0);
    if (d.ok && x > d.dist && x <= d.dist + maxDiffraction_ / kRadToDeg && d.tau + d.p * x < best)
        best = d.tau + d.p * x, bestRay = d.p, bestPhase = p ? "Pdiff" : "Sdiff";
    // Beyond the diffracted wave's reach, the first phase through the core.
    if (bestPhase == nullptr) {
        std::optional<Arrival> core;
        static const std::array<const char*, 3> kThroughCoreP{"PKIKP", "PKPab", "PKPbc"};
        static const std::array<const char*, 3> kThroughCoreS{"SKS", "SKIKS", "SKIKS"};
        for (const char* name : p ? kThroughCoreP : kThroughCoreS) {
            const std::optional<Arrival> a = First(name, degrees);
            if (a && (!core || a->time < core->time)) core = a;
        }
        return core;
    }
    return Arrival{bestPhase, best, bestRay / kRadToDeg};
}

}  // namespace traveltime
