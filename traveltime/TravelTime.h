// Travel times of seismic phases in a spherically symmetric Earth, by the tau-p method.
//
// A model is read from the .tvel form (depth, Vp, Vs, density per line; a repeated depth is a
// discontinuity; velocities linear in depth between lines). Each layer is cut into thin slices
// in which the velocity follows a power law of the radius, v = a r^b: along such a slice the
// distance and delay-time integrals of a ray have closed forms, so a ray is summed, never
// stepped. For one model the integrals are tabulated once at the ray parameters where a ray
// turns at a slice boundary; a source depth adds only the leg above the source. Between two
// tabulated rays tau(p) is the cubic with the known slopes -distance, and a time is read off
// it where its slope meets the asked distance (T = tau + p X is stationary there, so an error
// in p enters the time only in second order).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace traveltime {

// One arrival of a phase at a distance.
struct Arrival {
    std::string phase;    // the phase's own name ("Pdiff" where firstP was asked)
    double time = 0;      // seconds after the origin
    double rayParam = 0;  // seconds per degree
};

// A velocity model cut into slices, with the integrals of its rays tabulated.
class CEarthModel {
public:
    // "ak135" and "iasp91" are built in; anything else is the path of a .tvel file, which must
    // reach the centre (6371 km, or the radius a title line states as "radius KM"); FILE+ak135
    // (or +iasp91) is a regional file over the standard model below its last depth.
    // Returns null with `error` set when the model cannot be read.
    static std::unique_ptr<CEarthModel> Load(const std::string& nameOrPath, std::string& error);
    // `below`: the text of a model that continues this one below its last depth.
    static std::unique_ptr<CEarthModel> FromText(const std::string& text, const std::string& name, std::string& error,
                                                 const char* below = nullptr);
    // What the model's reader wants its user to know (an ocean's S legs), one sentence each.
    const std::vector<std::string>& Notes() const { return notes_; }
    ~CEarthModel();
    CEarthModel(const CEarthModel&) = delete;
    CEarthModel& operator=(const CEarthModel&) = delete;

    const std::string& Name() const { return name_; }
    double Radius() const;
    // The P (or S) velocity at the surface, km/s: a ray's incidence there is asin(p v / R).
    double SurfaceVelocity(bool p) const;
    // Sources lie from the surface down to the top of the core (or to the centre without one).
    double MaxSourceDepth() const;

    struct Tables;
    const Tables& Data() const { return *tables_; }

private:
    CEarthModel() = default;
    std::string name_;
    std::vector<std::string> notes_;
    std::unique_ptr<Tables> tables_;
};

// The phase names understood, in the order the manual lists them.
const std::vector<std::string>& KnownPhases();
// A phase's index in KnownPhases(), or -1 for a name that is not there.
int PhaseId(const std::string& name);
// Splits a comma-separated list and checks every name ("firstP" and "firstS" included).
bool ParsePhaseList(const std::string& list, std::vector<std::string>& phases, std::string& error);

// Travel times from one source depth. Setting the depth prepares the leg above the source;
// a phase's branches are made at its first query, and each query then costs a binary search
// per branch.
class CTravelTimes {
public:
    explicit CTravelTimes(const CEarthModel& model);
    ~CTravelTimes();
    CTravelTimes(const CTravelTimes&) = delete;
    CTravelTimes& operator=(const CTravelTimes&) = delete;

    // Pdiff and Sdiff (and so firstP and firstS) reach at most this far beyond the ray that
    // grazes the core, degrees (60 unless set).
    void SetMaxDiffraction(double degrees) { maxDiffraction_ = degrees; }

    // False, and no depth set, when the depth is outside 0 .. MaxSourceDepth().
    bool SetDepth(double km);
    double Depth() const { return depth_; }

    // Every arrival of the phase at a distance of 0 to 180 degrees, earliest first.
    // "firstP" and "firstS" give the earliest of p, P, Pdiff and of s, S, Sdiff.
    std::vector<Arrival> Arrivals(int phase, double degrees) const;
    std::optional<Arrival> First(int phase, double degrees) const;
    std::vector<Arrival> Arrivals(const std::string& phase, double degrees) const {
        return Arrivals(PhaseId(phase), degrees);
    }
    std::optional<Arrival> First(const std::string& phase, double degrees) const {
        return First(PhaseId(phase), degrees);
    }

    struct State;

private:
    const CEarthModel& model_;
    double depth_ = -1;
    double maxDiffraction_ = 60.0;
    std::unique_ptr<State> state_;
};

}  // namespace traveltime
