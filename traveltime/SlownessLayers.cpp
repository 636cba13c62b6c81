#include "traveltime/SlownessLayers.h"

#include <algorithm>
#include <cmath>

namespace traveltime {

void BuildTables(const VelocityModel& model, CEarthModel::Tables& t) {
    t.lines = model.lines;
    t.radius = model.radius;
    const std::vector<VelocityModel::Layer>& layers = model.layers;
    const std::size_t ocean = model.ocean, coreBegin = model.coreBegin, coreEnd = model.coreEnd;
    for (std::size_t L = 0; L < layers.size(); ++L) {
        const ModelLine& a = model.lines[layers[L].line];
        const ModelLine& b = model.lines[layers[L].line + 1];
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
    for (int w = 0; w < 2; ++w) {
        double m = INFINITY;
        for (std::size_t s = w == kS ? t.firstSolid : 0; s < t.mantleEnd; ++s)
            m = std::min({m, t.slices[s].et[static_cast<std::size_t>(w)], t.slices[s].eb[static_cast<std::size_t>(w)]});
        t.mantleMin[static_cast<std::size_t>(w)] = m;
    }

    // Ray parameters: every value of r/v at a slice boundary (a ray turning there), in the
    // mantle for both waves and in the core for P; then more between them until neighbouring
    // rays of every turning or core-reflected leg land within kMaxStep of each other and the time between them,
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
    std::vector<CEarthModel::Tables::RayLegs> legs;
    legs.reserve(turning.size() * 2);
    std::vector<CEarthModel::Tables::RayLegs> given(turning.size());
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
        const CEarthModel::Tables::RayLegs& r = legs[j];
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
        std::vector<CEarthModel::Tables::AboveEntry>& above = t.above[w];
        above.assign(t.tabulatedBoundaries * n, CEarthModel::Tables::AboveEntry{NAN, NAN, 0, 0});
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
}

}  // namespace traveltime
