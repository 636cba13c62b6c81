// Phases read from their names (TauP's convention) into the legs their rays are made of.
#pragma once

#include "traveltime/RayIntegrals.h"

#include <array>
#include <string>

namespace traveltime {

// A phase as the sum of the legs of its rays, read from its name: TauP's convention. Legs
// P and S in the mantle, K in the outer core, I in the inner core, p and s going up from the
// source, c and i reflections at the core's and the inner core's top; a letter after a
// mantle leg that ends at the surface starts the next leg there (PP, PS, PcPPcP).
struct PhaseSpec {
    enum Kind { kNormal, kDirectUp, kDiffracted, kFirst, kPKPab, kPKPbc } kind = kNormal;
    Wave source = kP;  // the wave that leaves the source
    double above = 0;  // times the leg between the surface and the source: -1 down, +1 up
    std::array<int, 2> toTurn{}, toCore{};
    int outerTurn = 0, outerThrough = 0, innerTurn = 0;
    std::array<bool, 4> turns{};  // regions a leg turns in: mantle P, mantle S, outer, inner core
};

// Reads `name` into `spec`; false with `why` saying which leg cannot be built.
bool ParsePhase(const std::string& name, PhaseSpec& spec, std::string& why);

}  // namespace traveltime
