// The tau branches of one source depth: the model's rays with the leg above the source added
// or taken away, and the rays that leave the source horizontally.
#pragma once

#include "traveltime/SlownessLayers.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace traveltime {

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

using RayLegs = ModelTables::RayLegs;

struct DepthBranches {
    // Rays of this depth: the model's tabulated ones, with the rays that leave the source
    // horizontally added (where a direct branch and its turning branch meet).
    std::vector<double> p;
    std::vector<int> source;  // >= 0: index into the model's rays; < 0: -1 - index into extra
    struct Extra {
        double p = 0;
        Wave wave = kP;  // the wave whose horizontal ray this is
        Leg turn;        // that wave's turning leg: it turns at the source, so it is the leg above
        bool full = false;
        RayLegs legs;  // every leg, summed on first use
    };
    mutable std::vector<Extra> extra;
    std::array<std::vector<Leg>, 2> above;                 // surface down to the source, per ray
    std::array<double, 2> sourceMin{};                     // smallest r/v between the source and the surface
    mutable std::map<std::string, std::vector<Run>> runs;  // by phase name
    mutable std::array<std::optional<std::vector<Run>>, 4> firstRuns;  // p, P, s, S for firstP, firstS
    mutable std::array<std::optional<Diffracted>, 2> diffracted;
};

// The legs of ray j at the state's depth.
struct View {
    const ModelTables& t;
    const DepthBranches& st;

    const RayLegs& Full(std::size_t j) const {
        DepthBranches::Extra& e = st.extra[static_cast<std::size_t>(-1 - st.source[j])];
        if (!e.full) {
            e.legs = t.Legs(e.p);
            e.full = true;
        }
        return e.legs;
    }
    std::size_t Tab(std::size_t j) const { return static_cast<std::size_t>(st.source[j]); }
    Leg ToTurn(Wave w, std::size_t j) const {
        const std::size_t wi = w;
        if (st.source[j] >= 0) return t.toTurn[wi][Tab(j)];
        const DepthBranches::Extra& e = st.extra[static_cast<std::size_t>(-1 - st.source[j])];
        if (e.wave == w && e.turn.ok) return e.turn;
        return Full(j).toTurn[wi];
    }
    Leg ToCore(Wave w, std::size_t j) const {
        const std::size_t wi = w;
        if (st.source[j] >= 0) return t.toCore[wi][Tab(j)];
        if (st.p[j] > t.mantleMin[wi]) return Leg{};  // turns in the mantle
        return Full(j).toCore[wi];
    }
    Leg OuterTurn(std::size_t j) const { return st.source[j] >= 0 ? t.outerTurn[Tab(j)] : Full(j).outerTurn; }
    Leg OuterThrough(std::size_t j) const { return st.source[j] >= 0 ? t.outerThrough[Tab(j)] : Full(j).outerThrough; }
    Leg InnerTurn(std::size_t j) const { return st.source[j] >= 0 ? t.innerTurn[Tab(j)] : Full(j).innerTurn; }
    const Leg& Above(Wave w, std::size_t j) const { return st.above[w][j]; }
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

}  // namespace traveltime
