/*
 * Cuts a velocity model into slices, chooses a grid of ray parameters and stores the distance and
 * tau of each ray's legs. BuildTables must keep its order: slices and range ends first because
 * Legs and Criticals read them, then the grid p, then the tables above a source, laid out by the
 * grid's size. Region sums one range of slices, Legs calls it for the mantle and core, and Refine
 * calls Legs at midpoints. SourceSlice, EtaAt, Above and AddPart handle a source partway down a
 * slice.
 */
#include "traveltime/SlownessLayers.h"
#include "traveltime/TravelTime.h"

#include <algorithm>
#include <cmath>

namespace traveltime {

void BuildTables(const VelocityModel& model, ModelTables& t) {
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
        // The 1e-9 keeps rounding from adding a slice to a layer that is a whole number of slices
        // thick: 20 km gives 2, 35 km gives 4 of 8.75 km.
        const int n = std::max(1, static_cast<int>(std::ceil((b.depth - a.depth) / kSliceKm - 1e-9)));
        for (int k = 0; k < n; ++k) {
            const double f0 = static_cast<double>(k) / n;
            const double f1 = static_cast<double>(k + 1) / n;
            Slice sl;
            sl.rt = t.radius - (a.depth + f0 * (b.depth - a.depth));
            // The last bottom is taken from b.depth itself, as a.depth + (b.depth - a.depth) can
            // round differently. It then matches a slice that starts at the same depth exactly,
            // and a model ending at the centre gets rb = 0, which SetSliceShape tests for.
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
    for (const Wave w : kWaves) {
        double m = INFINITY;
        // S starts below the ocean, whose zeros would otherwise become the minimum.
        for (std::size_t s = w == kS ? t.firstSolid : 0; s < t.mantleEnd; ++s)
            m = std::min({m, t.slices[s].et[w], t.slices[s].eb[w]});
        t.mantleMin[w] = m;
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
    std::vector<ModelTables::RayLegs> legs;
    legs.reserve(turning.size() * 2);
    // Kept apart from legs: Refine holds references to its two end rays while it pushes into legs,
    // and a reallocation there would leave them dangling.
    std::vector<ModelTables::RayLegs> given(turning.size());
    for (std::size_t i = 0; i < turning.size(); ++i)
        given[i] = t.Legs(turning[i]);
    for (std::size_t i = 0; i < turning.size(); ++i) {
        t.p.push_back(turning[i]);
        legs.push_back(given[i]);
        if (i + 1 < turning.size()) t.Refine(turning[i], given[i], turning[i + 1], given[i + 1], 0, t.p, legs);
    }
    const std::size_t n = t.p.size();
    for (const Wave w : kWaves) {
        t.toTurn[w].resize(n);
        t.toCore[w].resize(n);
    }
    t.outerTurn.resize(n);
    t.outerThrough.resize(n);
    t.innerTurn.resize(n);
    for (std::size_t j = 0; j < n; ++j) {
        const ModelTables::RayLegs& r = legs[j];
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
    for (const Wave w : kWaves)
        t.critical[w] = t.Criticals(w, w == kS ? t.firstSolid : 0, t.mantleEnd);
    t.critical[2] = t.Criticals(kP, t.mantleEnd, t.outerEnd);
    t.critical[3] = t.Criticals(kP, t.outerEnd, t.slices.size());
    // Legs above a source, tabulated to the tops of the slices down to kTabulatedSourceKm.
    std::size_t b = 0;
    while (b + 1 < t.mantleEnd && t.radius - t.slices[b].rb < kTabulatedSourceKm)
        ++b;
    t.tabulatedBoundaries = b + 1;  // slices 0 .. b
    for (std::size_t w = 0; w < 2; ++w) {
        std::vector<ModelTables::AboveEntry>& above = t.above[w];
        above.assign(t.tabulatedBoundaries * n, ModelTables::AboveEntry{NAN, NAN, 0, 0});
        for (std::size_t j = 0; j < n; ++j) {
            const double pp = t.p[j];
            double dist = 0, tau = 0;
            for (std::size_t i = w == kS ? t.firstSolid : 0; i < t.tabulatedBoundaries; ++i) {
                const Slice& sl = t.slices[i];
                if (pp > sl.et[w] || sl.et[w] <= 0) break;
                // Stored before slice i is added, since SetDepth adds the part of slice i above
                // the source with AddPart. A ray that turns inside slice i still reaches its top
                // and needs this entry.
                above[i * n + j] = {dist, tau, SafeAcos(pp / sl.et[w]), std::sqrt(sl.et[w] * sl.et[w] - pp * pp)};
                if (pp > sl.eb[w]) break;
                AddSlice(pp, sl.rt, sl.rb, sl.et[w], sl.eb[w], sl.k[w], sl.flat[w], dist, tau);
            }
        }
    }
}

// Adds slices downward until the ray turns or the range ends; both legs start invalid, so a ray
// that cannot enter leaves them so. With r/v falling from 100 to 90 in one slice and from 95 to 85
// in the next, pp = 92 turns in the first, while pp = 88 crosses it and turns in the second.
void ModelTables::Region(Wave w, double pp, std::size_t from, std::size_t to, Leg& turn, Leg& through) const {
    turn = through = Leg{};
    const std::size_t wi = w;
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
ModelTables::RayLegs ModelTables::Legs(double pp) const {
    RayLegs r;
    for (const Wave w : kWaves) {
        const std::size_t wi = w;
        Region(w, pp, w == kS ? firstSolid : 0, mantleEnd, r.toTurn[wi], r.toCore[wi]);
        // Without a core the range ends at the model's last slice, and a ray reaching its bottom
        // has no core to arrive at.
        if (!core) r.toCore[wi] = Leg{};
    }
    if (core) {
        Region(kP, pp, mantleEnd, outerEnd, r.outerTurn, r.outerThrough);
        Leg unused;
        Region(kP, pp, outerEnd, slices.size(), r.innerTurn, unused);
    }
    return r;
}
std::vector<double> ModelTables::Criticals(Wave w, std::size_t from, std::size_t to) const {
    const std::size_t wi = w;
    std::vector<double> out;
    double least = INFINITY;
    for (std::size_t i = from; i < to; ++i) {
        const Slice& sl = slices[i];
        least = std::min({least, sl.et[wi], sl.eb[wi]});
        if (i + 1 >= to || sl.eb[wi] <= 0) continue;
        const double m = sl.eb[wi];
        const Slice& next = slices[i + 1];
        const bool rises = next.et[wi] > m || (next.et[wi] == m && next.eb[wi] > next.et[wi]);
        // The running minimum already includes this slice, so the test holds only when the bottom
        // is the smallest r/v so far. For slices 100 to 90 and 95 to 85, 90 is recorded: pp = 90
        // turns at the first bottom, while anything slightly smaller goes on into the second
        // slice.
        if (m <= least && rises) out.push_back(m);
    }
    std::sort(out.begin(), out.end());
    return out;
}
std::size_t ModelTables::SourceSlice(double rs) const {
    std::size_t s = 0;
    while (s + 1 < mantleEnd && slices[s].rb >= rs)
        ++s;
    return s;
}
// Gives r/v at radius rs as et * (rs / rt)^(1/k): with et = 1000, k = 0.5 and rs/rt = 0.99 it is
// 980.1.
double ModelTables::EtaAt(Wave w, std::size_t s, double rs) const {
    const std::size_t wi = w;
    const Slice& sl = slices[s];
    if (sl.flat[wi] || rs >= sl.rt || sl.et[wi] <= 0) return sl.et[wi];
    if (sl.rb <= 0) return sl.et[wi] * rs / sl.rt;
    // ln(r/v) is linear in ln r through the slice
    return sl.et[wi] * std::exp(std::log(rs / sl.rt) / sl.k[wi]);
}
// The caller must pass EtaAt for the same wave, slice and radius as es. An invalid leg means the
// ray does not get down to the source; the tests are strict, so a ray turning exactly at the
// source is kept.
Leg ModelTables::Above(Wave w, double pp, std::size_t s, double rs, double es) const {
    const std::size_t wi = w;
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

void ModelTables::Refine(double pa, const RayLegs& la, double pb, const RayLegs& lb, int level, std::vector<double>& ps,
                         std::vector<RayLegs>& out) const {
    // The level cap and the relative width both end the recursion where a leg's slope grows
    // without bound; 30 halvings divide an interval by about 1e9.
    if (level >= kMaxRefine || !(pb - pa > 1e-9 * pb)) return;
    const double pm = 0.5 * (pa + pb);
    std::optional<RayLegs> lm;
    bool split = false;
    const auto a = ResolvedLegs(la), b = ResolvedLegs(lb);
    for (std::size_t k = 0; k < a.size() && !split; ++k) {
        if (!a[k]->ok || !b[k]->ok) continue;
        // Two-way legs: the distance and tau of going down to the turning point and back.
        const double xa = 2 * a[k]->dist, xb = 2 * b[k]->dist;
        if (std::fabs(xb - xa) > kMaxStep) {
            split = true;
        } else if (std::fabs(xb - xa) > 0.1 * kMaxStep) {
            // Steps from 0.01 to 0.1 degrees get the costlier test: the cubic's time at the exact
            // midpoint ray's distance against that ray's own tau + p X. Smaller steps are accepted
            // as they are.
            if (!lm) lm = Legs(pm);
            const Leg& m = *ResolvedLegs(*lm)[k];
            if (!m.ok) continue;
            double time = 0, ray = 0;
            Between(pa, pb, xa, xb, 2 * a[k]->tau, 2 * b[k]->tau, 2 * m.dist, time, ray);
            split = std::fabs(time - (2 * m.tau + pm * 2 * m.dist)) > kMaxError;
        }
    }
    if (!split) return;
    if (!lm) lm = Legs(pm);
    // Left half, midpoint, right half: this order keeps ps ascending and out in step with it.
    Refine(pa, la, pm, *lm, level + 1, ps, out);
    ps.push_back(pm);
    out.push_back(*lm);
    Refine(pm, *lm, pb, lb, level + 1, ps, out);
}

// Uses the closed forms of AddSlice with the source in place of the slice's bottom. For a vertical
// ray, pp = 0, both angles are 90 degrees and cancel: with k = 0.5, et = 1000 and es = 980.1, dist
// grows by 0 and tau by 9.95 s.
void ModelTables::AddPart(double pp, const Slice& sl, Wave w, double rs, double es, double at, double qt, double& dist,
                          double& tau) {
    const std::size_t wi = w;
    if (rs >= sl.rt) return;
    if (sl.flat[wi]) {
        const double lr = std::log(sl.rt / rs);
        dist += pp * lr / qt;
        tau += qt * lr;
        return;
    }
    const double k = sl.rb <= 0 ? 1.0 : sl.k[wi];
    // At pp = es this is zero and so is the angle below, which makes the source the turning point;
    // the max keeps rounding from putting a negative number under the root.
    const double qs = std::sqrt(std::max(0.0, es * es - pp * pp));
    const double as = SafeAcos(pp / es);
    dist += k * (at - as);
    tau += k * ((qt - pp * at) - (qs - pp * as));
}

}  // namespace traveltime
