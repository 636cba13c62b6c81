// The slowness layers: a velocity model cut into slices in which r/v follows a power law of
// the radius, and the rays tabulated over them: for every ray parameter of a grid refined until
// neighbouring rays are close, the distance and delay time of its legs in the mantle and the
// core, and those from the surface down to the top of each slice near the surface.
#pragma once

#include "traveltime/RayIntegrals.h"
#include "traveltime/TravelTime.h"
#include "traveltime/VelocityModel.h"

#include <cstddef>
#include <optional>
#include <vector>

namespace traveltime {

// Thickest slice. Slices this thin make the power law and the linear gradient of the model
// differ by far less than a millisecond over any ray.
constexpr double kSliceKm = 10.0;
// The ray grid: neighbouring rays of a turning or reflected leg (down and back up) land within kMaxStep
// radians of each other (0.05 degrees, so that a phase of two such legs stays within 0.1),
// and the cubic between them gives the exact ray's time within kMaxError seconds.
constexpr double kMaxStep = 0.1 * 3.14159265358979323846 / 180.0;
constexpr double kMaxError = 4e-4;
constexpr int kMaxRefine = 30;
// Depth to which the legs above a source are tabulated; deeper sources are summed directly.
constexpr double kTabulatedSourceKm = 800.0;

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

    // Legs a ray grid must resolve, each down and back up: those turning in the mantle (P, S)
    // and in the core, and those reflected at the top of the core (P, S). A reflected leg's
    // distance grows without bound in slope towards the ray that grazes the core, where no
    // turning ray of the mantle need lie (a mantle of one velocity has none below it).
    static std::array<const Leg*, 6> ResolvedLegs(const RayLegs& r) {
        return {&r.toTurn[kP], &r.toTurn[kS], &r.outerTurn, &r.innerTurn, &r.toCore[kP], &r.toCore[kS]};
    }

    // Adds rays between pa and pb (not pb itself) until every resolved leg's neighbours are
    // close, in ascending order.
    void Refine(double pa, const RayLegs& la, double pb, const RayLegs& lb, int level, std::vector<double>& ps,
                std::vector<RayLegs>& out) const {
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

// Cuts the model into slices and tabulates its rays.
void BuildTables(const VelocityModel& model, CEarthModel::Tables& t);

}  // namespace traveltime
