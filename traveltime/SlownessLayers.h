// The slowness layers: a velocity model cut into slices in which r/v follows a power law of
// the radius, and the rays tabulated over them: for every ray parameter of a grid refined until
// neighbouring rays are close, the distance and delay time of its legs in the mantle and the
// core, and those from the surface down to the top of each slice near the surface.
#pragma once

#include "traveltime/RayIntegrals.h"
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
struct ModelTables {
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
    void Region(Wave w, double pp, std::size_t from, std::size_t to, Leg& turn, Leg& through) const;

    RayLegs Legs(double pp) const;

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
                std::vector<RayLegs>& out) const;

    // The ray parameters at which wave w's rays in slices [from, to) stop turning above a
    // slower layer: r/v at a boundary where it is the least so far from `from` down and grows
    // below it. Ascending.
    std::vector<double> Criticals(Wave w, std::size_t from, std::size_t to) const;

    // The slice holding a source at radius rs (the one below where rs is a boundary), and r/v
    // there on the slice's own power law, so that the ray leaving the source horizontally turns
    // exactly at the source.
    std::size_t SourceSlice(double rs) const;
    double EtaAt(Wave w, std::size_t s, double rs) const;

    // The part of slice s from its top down to the source (rs, es), given the top terms.
    static void AddPart(double pp, const Slice& sl, Wave w, double rs, double es, double at, double qt, double& dist,
                        double& tau);

    // The leg from the surface down to a source at radius rs in slice s, summed directly.
    Leg Above(Wave w, double pp, std::size_t s, double rs, double es) const;
};

// Cuts the model into slices and tabulates its rays.
void BuildTables(const VelocityModel& model, ModelTables& t);

}  // namespace traveltime
