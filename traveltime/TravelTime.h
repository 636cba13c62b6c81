// Travel times of seismic phases in a spherically symmetric Earth, by the tau-p method, built
// as the method's parts:
//   VelocityModel   the .tvel lines (depth, Vp, Vs; a repeated depth is a discontinuity;
//                   velocities linear in depth between lines), checked and told apart into an
//                   ocean, the mantle and the core;
//   SlownessLayers  the layers cut into thin slices in which r/v follows a power law of the
//                   radius, so that a ray's distance and delay time through a slice have closed
//                   forms (RayIntegrals), tabulated once per model over a grid of ray parameters
//                   refined until neighbouring rays are close;
//   TauBranches     the rays of one source depth: the leg above the source added or taken away;
//   PhaseName       a phase's name read into the legs its rays are made of;
//   Arrivals        a phase's rays cut into runs of rising or falling distance; between two
//                   tabulated rays tau(p) is the cubic with the known slopes -distance, and a time
//                   is read off it where its slope meets the asked distance (T = tau + p X is
//                   stationary there, so an error in p enters the time only in second order).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace traveltime {

// The model's slowness tables (SlownessLayers.h) and a source depth's branches (TauBranches.h).
struct ModelTables;
struct DepthBranches;

// One arrival of a phase at a distance.
struct Arrival {
    std::string phase;    // the phase's own name ("Pdiff" where firstP was asked)
    double time = 0;      // seconds after the origin
    double rayParam = 0;  // seconds per degree
};

// A velocity model cut into slices, with the integrals of its rays tabulated.
class EarthModel {
public:
    // "ak135" and "iasp91" are built in; anything else is the path of a .tvel file, which must
    // reach the centre (6371 km, or the radius a title line states as "radius KM"); FILE+ak135
    // (or +iasp91) is a regional file over the standard model below its last depth.
    // Returns null with `error` set when the model cannot be read.
    static std::unique_ptr<EarthModel> Load(const std::string& nameOrPath, std::string& error);
    // `below`: the text of a model that continues this one below its last depth.
    static std::unique_ptr<EarthModel> FromText(const std::string& text, const std::string& name, std::string& error,
                                                const char* below = nullptr);
    // What the model's reader wants its user to know (an ocean's S legs), one sentence each.
    const std::vector<std::string>& Notes() const { return notes_; }
    ~EarthModel();
    EarthModel(const EarthModel&) = delete;
    EarthModel& operator=(const EarthModel&) = delete;

    const std::string& Name() const { return name_; }
    double Radius() const;
    // The P (or S) velocity at the surface, km/s: a ray's incidence there is asin(p v / R).
    double SurfaceVelocity(bool p) const;
    // Sources lie from the surface down to the top of the core (or to the centre without one).
    double MaxSourceDepth() const;

    const ModelTables& Data() const { return *tables_; }

private:
    EarthModel() = default;
    std::string name_;
    std::vector<std::string> notes_;
    std::unique_ptr<ModelTables> tables_;
};

// The phase names the manual lists (any name of the convention is understood, see IsPhase).
const std::vector<std::string>& KnownPhases();
// Whether a name is a phase that can be computed: TauP's naming (legs P, S, K, I, p, s,
// reflections c and i, surface reflections by repetition, Pdiff, Sdiff, PKPab, PKPbc, PKPdf)
// and firstP, firstS; otherwise false with `why` naming the leg that can not be built.
bool IsPhase(const std::string& name, std::string& why);
// Splits a comma-separated list and checks every name.
bool ParsePhaseList(const std::string& list, std::vector<std::string>& phases, std::string& error);

// Travel times from one source depth. Setting the depth prepares the leg above the source;
// a phase's branches are made at its first query, and each query then costs a binary search
// per branch.
class TravelTimes {
public:
    explicit TravelTimes(const EarthModel& model);
    ~TravelTimes();
    TravelTimes(const TravelTimes&) = delete;
    TravelTimes& operator=(const TravelTimes&) = delete;

    // Pdiff and Sdiff (and so firstP and firstS) reach at most this far beyond the ray that
    // grazes the core, degrees (60 unless set).
    void SetMaxDiffraction(double degrees) { maxDiffraction_ = degrees; }

    // False, and no depth set, when the depth is outside 0 .. MaxSourceDepth().
    bool SetDepth(double km);
    double Depth() const { return depth_; }

    // Every arrival of the phase at a distance of 0 to 180 degrees, earliest first; none for a
    // name that is not a phase. "firstP" and "firstS" give the earliest of p, P, Pdiff and of
    // s, S, Sdiff (beyond Pdiff's reach, the first phase through the core).
    std::vector<Arrival> Arrivals(const std::string& phase, double degrees) const;
    std::optional<Arrival> First(const std::string& phase, double degrees) const;

private:
    const EarthModel& model_;
    double depth_ = -1;
    double maxDiffraction_ = 60.0;
    std::unique_ptr<DepthBranches> state_;
};

}  // namespace traveltime
