/*
 * Prepares what depends on one source depth. SetDepth finds the slice holding the source, takes
 * the smallest r/v between it and the surface for each wave, merges the rays with exactly those
 * parameters into the model's grid, and then fills the leg above the source for the rays that can
 * reach it. The merge must come before the legs, as they are indexed by the merged grid.
 */
#include "traveltime/TauBranches.h"
#include "traveltime/TravelTime.h"

#include <algorithm>
#include <cmath>

namespace traveltime {

TravelTimes::TravelTimes(const EarthModel& model) : model_(model) {}
// Defined here because unique_ptr must see the whole of DepthBranches to delete it.
TravelTimes::~TravelTimes() = default;

bool TravelTimes::SetDepth(double km) {
    const ModelTables& t = model_.Data();
    // Written so that NaN fails too. A refused depth returns before state_ is touched, so an
    // earlier depth stays in use.
    if (!(km >= 0) || km > model_.MaxSourceDepth() || km >= t.radius) return false;
    if (state_ && km == depth_) return true;
    // The vectors of the last depth are reused.
    std::unique_ptr<DepthBranches> st = state_ ? std::move(state_) : std::make_unique<DepthBranches>();
    // Runs and diffracted rays cached by phase belong to the old depth and must go with its grid.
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
    for (const Wave w : kWaves) {
        const std::size_t wi = w;
        es[wi] = t.EtaAt(w, s, rs);
        double m = es[wi];
        for (std::size_t i = w == kS ? t.firstSolid : 0; i < s; ++i)
            m = std::min({m, t.slices[i].et[wi], t.slices[i].eb[wi]});
        // With r/v of 980 at the source but 970 somewhere above it, this is 970: rays between the
        // two cannot join source and surface.
        st->sourceMin[wi] = std::min(m, t.slices[s].et[wi]);
    }
    // Merge the horizontal rays into the model's.
    for (const Wave w : kWaves) {
        const double m = st->sourceMin[w];
        // Exact comparison keeps a ray parameter from entering the grid twice; a zero minimum,
        // from S in a fluid, gives no ray.
        if (m > 0 && !std::binary_search(t.p.begin(), t.p.end(), m) &&
            std::none_of(st->extra.begin(), st->extra.end(), [&](const DepthBranches::Extra& e) { return e.p == m; }))
            st->extra.push_back({m, w, Leg{}, false, RayLegs{}});
    }
    std::sort(st->extra.begin(), st->extra.end(),
              [](const DepthBranches::Extra& a, const DepthBranches::Extra& b) { return a.p < b.p; });
    const std::size_t n = t.p.size() + st->extra.size();
    st->p.reserve(n);
    st->source.reserve(n);
    for (std::size_t i = 0, e = 0; i < t.p.size() || e < st->extra.size();) {
        if (e < st->extra.size() && (i == t.p.size() || st->extra[e].p < t.p[i])) {
            st->p.push_back(st->extra[e].p);
            // Extra ray 0 is stored as -1 and ray 1 as -2, leaving 0 free for the model's first
            // ray.
            st->source.push_back(-1 - static_cast<int>(e++));
        } else {
            st->p.push_back(t.p[i]);
            st->source.push_back(static_cast<int>(i++));
        }
    }
    const bool tabulated = s < t.tabulatedBoundaries;
    const std::size_t nt = t.p.size();
    for (const Wave w : kWaves) {
        const std::size_t wi = w;
        std::vector<Leg>& above = st->above[wi];
        above.assign(n, Leg{});
        const Slice& sl = t.slices[s];
        for (std::size_t j = 0; j < n && st->p[j] <= st->sourceMin[wi]; ++j) {
            const double pp = st->p[j];
            const int src = st->source[j];
            if (tabulated && src >= 0) {
                const ModelTables::AboveEntry& top = t.above[wi][s * nt + static_cast<std::size_t>(src)];
                if (std::isnan(top.dist)) continue;
                double dist = top.dist, tau = top.tau;
                ModelTables::AddPart(pp, sl, w, rs, es[wi], top.at, top.qt, dist, tau);
                above[j] = {dist, tau, true};
            } else {
                above[j] = t.Above(w, pp, s, rs, es[wi]);
            }
        }
    }
    for (std::size_t j = 0; j < n; ++j) {
        if (st->source[j] >= 0) continue;
        DepthBranches::Extra& e = st->extra[static_cast<std::size_t>(-1 - st->source[j])];
        // The horizontal ray turns right at the source unless r/v is smaller somewhere above it.
        if (e.p == es[e.wave])
            e.turn = st->above[e.wave][j];
        else
            e.full = true, e.legs = t.Legs(e.p);
    }
    depth_ = km;
    state_ = std::move(st);
    return true;
}

}  // namespace traveltime
