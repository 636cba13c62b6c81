// The arrivals of a phase: its rays at the state's depth, cut into runs of rising or falling
// distance, and the rays of each run that reach a distance.
#include "traveltime/PhaseName.h"
#include "traveltime/TravelTime.h"
#include "traveltime/TauBranches.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace traveltime {

namespace {

// A phase's ray for ray parameter j, or !ok where the phase has no such ray.
Sum PhaseRay(const PhaseSpec& ph, const View& v, std::size_t j, bool buried) {
    Sum r;
    const Leg& above = v.Above(ph.source, j);
    if (!above.ok || (ph.above > 0 && !buried)) return Sum{0, 0, false};  // no ray goes up from the surface
    r.Add(above, ph.above);
    for (const Wave w : kWaves) {
        const std::size_t wi = w;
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
const Diffracted& DiffractedRay(const View& v, Wave w, bool buried) {
    auto& d = v.st.diffracted[w];
    if (!d) {
        d = Diffracted{};
        const double pd = v.t.mantleMin[w];
        const auto it = std::lower_bound(v.st.p.begin(), v.st.p.end(), pd);
        if (v.t.core && it != v.st.p.end() && *it == pd) {
            PhaseSpec turning;
            turning.source = w;
            turning.above = -1;
            turning.toTurn[w] = 2;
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
const std::vector<Run>& RunsOf(const DepthBranches& st, const View& v, const std::string& name, const PhaseSpec& spec,
                               bool buried) {
    auto it = st.runs.find(name);
    if (it == st.runs.end()) it = st.runs.emplace(name, MakeRuns(spec, v, buried)).first;
    return it->second;
}

}  // namespace

std::vector<Arrival> TravelTimes::Arrivals(const std::string& phase, double degrees) const {
    std::vector<Arrival> out;
    PhaseSpec spec;
    std::string why;
    if (!state_ || !(degrees >= 0 && degrees <= 180) || !ParsePhase(phase, spec, why)) return out;
    if (spec.kind == PhaseSpec::kFirst) {
        if (auto a = First(phase, degrees)) out.push_back(std::move(*a));
        return out;
    }
    const ModelTables& t = model_.Data();
    const DepthBranches& st = *state_;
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

std::optional<Arrival> TravelTimes::First(const std::string& phase, double degrees) const {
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
