// Phase names read alone into the legs of their rays, as TauP's convention spells them: each
// leg down and back up counted twice, a reflection or crossing at the core once a side.
#include "traveltime/PhaseName.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using traveltime::PhaseSpec;

// Each row gives the fields one name must parse into, and a name of one kind differs from its
// neighbour in few fields. PKiKP and PKIKP share everything but innerTurn, 0 against 2, because
// only the second has legs inside the inner core.
TEST(PhaseName, LegsOfTheConvention) {
    struct Case {
        std::string name;
        PhaseSpec::Kind kind;
        traveltime::Wave source;
        // -1 where the name opens with a leg in capitals, 1 where it opens with a lower-case p or
        // s, and 0 for the diffracted and first-arrival kinds.
        double above;
        // Index 0 counts P legs and index 1 S legs. PS turns once as each, so toTurn is {2, 2};
        // ScP goes down as S and comes up as P, so toCore is {1, 1}.
        std::array<int, 2> toTurn, toCore;
        // Each K that turns in the outer core counts 2, so PKKP has outerTurn 4. PKIIKP crosses
        // the outer core down and up (outerThrough 2) and has two inner legs (innerTurn 4).
        int outerTurn, outerThrough, innerTurn;
    };
    using traveltime::kP;
    using traveltime::kS;
    const std::vector<Case> cases{
        {"P", PhaseSpec::kNormal, kP, -1, {2, 0}, {0, 0}, 0, 0, 0},
        {"S", PhaseSpec::kNormal, kS, -1, {0, 2}, {0, 0}, 0, 0, 0},
        {"PP", PhaseSpec::kNormal, kP, -1, {4, 0}, {0, 0}, 0, 0, 0},
        {"PS", PhaseSpec::kNormal, kP, -1, {2, 2}, {0, 0}, 0, 0, 0},
        {"pP", PhaseSpec::kNormal, kP, 1, {2, 0}, {0, 0}, 0, 0, 0},
        {"sS", PhaseSpec::kNormal, kS, 1, {0, 2}, {0, 0}, 0, 0, 0},
        {"p", PhaseSpec::kDirectUp, kP, 1, {0, 0}, {0, 0}, 0, 0, 0},
        {"PcP", PhaseSpec::kNormal, kP, -1, {0, 0}, {2, 0}, 0, 0, 0},
        {"ScP", PhaseSpec::kNormal, kS, -1, {0, 0}, {1, 1}, 0, 0, 0},
        {"PcPPcP", PhaseSpec::kNormal, kP, -1, {0, 0}, {4, 0}, 0, 0, 0},
        {"SKS", PhaseSpec::kNormal, kS, -1, {0, 0}, {0, 2}, 2, 0, 0},
        {"PKKP", PhaseSpec::kNormal, kP, -1, {0, 0}, {2, 0}, 4, 0, 0},
        {"PKiKP", PhaseSpec::kNormal, kP, -1, {0, 0}, {2, 0}, 0, 2, 0},
        {"PKIKP", PhaseSpec::kNormal, kP, -1, {0, 0}, {2, 0}, 0, 2, 2},
        {"PKPdf", PhaseSpec::kNormal, kP, -1, {0, 0}, {2, 0}, 0, 2, 2},
        {"PKIIKP", PhaseSpec::kNormal, kP, -1, {0, 0}, {2, 0}, 0, 2, 4},
        {"PKPab", PhaseSpec::kPKPab, kP, -1, {0, 0}, {2, 0}, 2, 0, 0},
        {"Sdiff", PhaseSpec::kDiffracted, kS, 0, {0, 0}, {0, 0}, 0, 0, 0},
        {"firstP", PhaseSpec::kFirst, kP, 0, {0, 0}, {0, 0}, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PhaseSpec spec;
        std::string why;
        // A name that fails to parse ends the test here, so the fields of a half-filled spec are
        // not compared.
        ASSERT_TRUE(traveltime::ParsePhase(c.name, spec, why)) << why;
        EXPECT_EQ(spec.kind, c.kind);
        EXPECT_EQ(spec.source, c.source);
        EXPECT_EQ(spec.above, c.above);
        EXPECT_EQ(spec.toTurn, c.toTurn);
        EXPECT_EQ(spec.toCore, c.toCore);
        EXPECT_EQ(spec.outerTurn, c.outerTurn);
        EXPECT_EQ(spec.outerThrough, c.outerThrough);
        EXPECT_EQ(spec.innerTurn, c.innerTurn);
    }
}

TEST(PhaseName, NamesNoRayHasAreRefusedSayingWhy) {
    for (const auto& [name, said] : std::vector<std::pair<std::string, std::string>>{
             {"", "an empty phase name"},
             {"Xp", "a leg from the surface must be P or S, not 'X'"},
             {"PcP c", "a leg from the surface must be P or S"},
             {"PK", "must come up through the mantle as P or S"},
             {"PKJKP", "J legs (S in the inner core) are not computed"},
             {"PKKIP", "can not be built"},
             {"PKPdiff", "only Pdiff and Sdiff are diffracted phases here"}}) {
        SCOPED_TRACE(name);
        PhaseSpec spec;
        std::string why;
        EXPECT_FALSE(traveltime::ParsePhase(name, spec, why));
        // Only a fragment is looked for, so a message may say more around it; on a miss the whole
        // message is printed.
        EXPECT_NE(why.find(said), std::string::npos) << why;
    }
}

}  // namespace
