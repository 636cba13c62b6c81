/*
 * Reads a phase name from left to right and turns it into counts of one-way legs, which PhaseRay
 * later multiplies by the leg integrals. A leg that goes down, turns and comes up counts 2.
 * ParsePhaseList checks each name through IsPhase, which runs the same parser and drops the spec,
 * so an accepted name can be parsed again when arrivals are asked for.
 */
#include "traveltime/PhaseName.h"

#include "traveltime/TravelTime.h"

#include <vector>

namespace traveltime {

bool ParsePhase(const std::string& name, PhaseSpec& spec, std::string& why) {
    // The counts below are added to, so they must start from zero. On failure the spec may be left
    // partly filled.
    spec = PhaseSpec{};
    if (name == "firstP" || name == "firstS") {
        spec.kind = PhaseSpec::kFirst;
        spec.source = name == "firstP" ? kP : kS;
        return true;
    }
    if (name == "Pdiff" || name == "Sdiff") {
        spec.kind = PhaseSpec::kDiffracted;
        spec.source = name[0] == 'P' ? kP : kS;
        return true;
    }
    std::string legs = name;
    // PKP's branches: ab and bc turn in the outer core, df is PKIKP.
    if (name == "PKPab" || name == "PKPbc") {
        // Both branches have the legs of PKP; only the kind tells MakeRuns which side of the least
        // distance to keep.
        spec.kind = name == "PKPab" ? PhaseSpec::kPKPab : PhaseSpec::kPKPbc;
        legs = "PKP";
    } else if (name == "PKPdf") {
        legs = "PKIKP";
    } else if (name == "SKSac" || name == "SKSdf") {
        legs = name == "SKSac" ? "SKS" : "SKIKS";
    }
    if (legs.empty()) {
        why = "an empty phase name";
        return false;
    }
    if (legs.find("diff") != std::string::npos) {
        why = "\"" + name + "\": only Pdiff and Sdiff are diffracted phases here";
        return false;
    }
    std::size_t at = 0;
    const auto wave = [](char c) { return c == 'P' || c == 'p' ? kP : kS; };
    if (legs[0] == 'p' || legs[0] == 's') {
        spec.source = wave(legs[0]);
        // The up-going leg is added because the legs after it are counted from the surface: pP is
        // +1 above the source and 2 to the turn.
        spec.above = 1;
        at = 1;
        if (at == legs.size()) {
            spec.kind = PhaseSpec::kDirectUp;
            return true;
        }
    }
    // Still true when no p or s came first, so the first mantle leg sets the source wave. In sP
    // the source stays S although the leg from the surface is P.
    bool first = spec.above == 0;
    while (at < legs.size()) {
        const char x = legs[at];
        if (x != 'P' && x != 'S') {
            why = "\"" + name + "\": a leg from the surface must be P or S, not '" + std::string(1, x) + "'";
            return false;
        }
        const Wave wx = wave(x);
        if (first) {
            spec.source = wx;
            // The legs are counted from the surface, but the ray starts at the source, so the
            // stretch above it is taken off once: P is 2 to the turn less 1 above.
            spec.above = -1;
            first = false;
        }
        ++at;
        if (at == legs.size() || legs[at] == 'P' || legs[at] == 'S') {  // turns in the mantle
            // Each surface-to-surface leg adds its own pair: PP ends with 4 for P, PS with 2 for P
            // and 2 for S.
            spec.toTurn[wx] += 2;
            spec.turns[wx] = true;
            continue;
        }
        // Down to the core: reflected (c) or through it (K...), then up as P or S.
        if (legs[at] != 'c' && legs[at] != 'K') {
            why = "\"" + name + "\": '" + std::string(1, legs[at]) + "' after " + std::string(1, x) +
                  " is no leg of the convention (P S K I p s, c i, diff)";
            return false;
        }
        // Takes everything up to the next P or S as the core part: in PKIKP, from 1 to 4, it is
        // "KIK".
        std::size_t k = at;
        while (k < legs.size() && legs[k] != 'P' && legs[k] != 'S')
            ++k;
        const std::string core = legs.substr(at, k - at);
        if (k == legs.size()) {
            why = "\"" + name + "\": the leg after " + core + " must come up through the mantle as P or S";
            return false;
        }
        const Wave wy = wave(legs[k]);
        // One way down and one way up, counted apart because the wave may change at the core: ScP
        // adds 1 for S and 1 for P.
        spec.toCore[wx] += 1;
        spec.toCore[wy] += 1;
        if (core == "c") {
        } else if (core.find_first_not_of('K') == std::string::npos) {
            // K, KK, KKK: turning in the outer core, reflected under the mantle between.
            spec.outerTurn += 2 * static_cast<int>(core.size());
            spec.turns[2] = true;
        } else if (core == "KiK") {
            spec.outerThrough += 2;
        } else if (core.size() >= 3 && core.front() == 'K' && core.back() == 'K' &&
                   core.substr(1, core.size() - 2).find_first_not_of('I') == std::string::npos) {
            // The outer core is crossed once each way however many I's there are: KIK adds 2 inner
            // legs, KIIK adds 4.
            spec.outerThrough += 2;
            spec.innerTurn += 2 * static_cast<int>(core.size() - 2);
            spec.turns[3] = true;
        } else if (core.find('J') != std::string::npos) {
            why = "\"" + name + "\": J legs (S in the inner core) are not computed";
            return false;
        } else {
            why = "\"" + name + "\": the core legs \"" + core + "\" can not be built (c, K, KK..., KiK, KIK, KIIK...)";
            return false;
        }
        at = k + 1;
    }
    return true;
}

// A list of names, not the limit of the parser: PKKP and PS are missing here, yet ParsePhase
// builds them.
const std::vector<std::string>& KnownPhases() {
    static const std::vector<std::string> kPhases = {
        "p",     "P",   "s",    "S",     "Pdiff", "Sdiff", "PcP", "ScS", "ScP", "PKIKP", "PKiKP",  "PKPab",
        "PKPbc", "SKS", "SKKS", "SKIKS", "SKP",   "PP",    "SS",  "pP",  "sP",  "sS",    "firstP", "firstS"};
    return kPhases;
}

bool IsPhase(const std::string& name, std::string& why) {
    PhaseSpec spec;
    return ParsePhase(name, spec, why);
}

bool ParsePhaseList(const std::string& list, std::vector<std::string>& phases, std::string& error) {
    phases.clear();
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = list.find(',', start);
        // Names are not trimmed, so "P, S" fails on " S", and a trailing comma leaves an empty
        // name, which is refused.
        const std::string name = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        std::string why;
        if (name.empty()) {
            error = "an empty phase name in \"" + list + "\"";
            return false;
        }
        if (!IsPhase(name, why)) {
            error = "unknown phase " + why;
            return false;
        }
        phases.push_back(name);
        if (comma == std::string::npos) return true;
        start = comma + 1;
    }
}

}  // namespace traveltime
