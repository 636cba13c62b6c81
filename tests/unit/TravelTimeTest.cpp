// Travel times against values derived without the library: straight rays through a uniform
// sphere, the vertical times of ak135 (integrals of 1/v over its linear gradients, in closed
// form), and entries of the printed ak135 tables.
#include "traveltime/TravelTime.h"
#include "tests/support/Fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using traveltime::EarthModel;
using traveltime::TravelTimes;

std::unique_ptr<EarthModel> Model(const std::string& name) {
    std::string error;
    auto m = EarthModel::Load(name, error);
    EXPECT_TRUE(m) << error;
    return m;
}

double FirstTime(TravelTimes& t, double depth, const std::string& phase, double deg) {
    EXPECT_TRUE(t.SetDepth(depth)) << depth;
    const auto a = t.First(phase, deg);
    EXPECT_TRUE(a) << phase << " at " << deg << " from " << depth << " km";
    return a ? a->time : NAN;
}

// A uniform sphere of radius R: every ray is a chord, so the first P from a source at depth h
// to a station at distance D takes |chord| / v, with chord^2 = R^2 + r^2 - 2 R r cos D.
TEST(TravelTimes, UniformSphereRaysAreChords) {
    const double R = 6371, vp = 8, vs = 4.5;
    std::string error;
    const auto m = EarthModel::FromText("uniform P\nuniform S\n0 8 4.5 3\n6371 8 4.5 3\n", "uniform", error);
    ASSERT_TRUE(m) << error;
    TravelTimes t(*m);
    for (const double h : {0.0, 35.0, 300.0, 700.0}) {
        const double r = R - h;
        for (const double deg : {0.5, 5.0, 30.0, 89.0, 120.0, 179.0}) {
            const double d = deg * M_PI / 180;
            const double chord = std::sqrt(R * R + r * r - 2 * R * r * std::cos(d));
            SCOPED_TRACE(testing::Message() << h << " km, " << deg << " deg");
            EXPECT_NEAR(FirstTime(t, h, "firstP", deg), chord / vp, 2e-3);
            EXPECT_NEAR(FirstTime(t, h, "firstS", deg), chord / vs, 3e-3);
            if (h == 0) {
                // The ray parameter of a chord from the surface: R cos(D/2) / v per radian.
                EXPECT_NEAR(t.First("firstP", deg)->rayParam, R * std::cos(d / 2) / vp * M_PI / 180, 1e-3);
                // PP: two chords of half the distance.
                EXPECT_NEAR(t.First("PP", deg)->time, 2 * 2 * R * std::sin(d / 4) / vp, 3e-3);
            }
        }
    }
    // Without a core there is nothing to reflect from or pass through.
    EXPECT_TRUE(t.Arrivals("PcP", 30).empty());
    EXPECT_TRUE(t.Arrivals("PKIKP", 170).empty());
    EXPECT_TRUE(t.Arrivals("Pdiff", 170).empty());
}

struct Line {
    double depth, vp, vs;
};
std::vector<Line> ReadTvel(const std::string& text) {
    std::vector<Line> out;
    std::istringstream in(text);
    std::string s;
    std::getline(in, s);
    std::getline(in, s);
    Line l{};
    while (in >> l.depth >> l.vp >> l.vs) {
        out.push_back(l);
        std::getline(in, s);  // density
    }
    return out;
}

// Seconds to go straight down from z0 to z1: the sum over the linear layers of
// ln(v1 / v0) / g (or thickness / v where the velocity is constant).
double Vertical(const std::vector<Line>& m, bool p, double z0, double z1) {
    double t = 0;
    for (std::size_t i = 0; i + 1 < m.size(); ++i) {
        const Line& a = m[i];
        const Line& b = m[i + 1];
        const double lo = std::max(a.depth, z0), hi = std::min(b.depth, z1);
        if (b.depth <= a.depth || hi <= lo) continue;
        auto v = [&](double z) {
            const double va = p ? a.vp : a.vs, vb = p ? b.vp : b.vs;
            return va + (vb - va) * (z - a.depth) / (b.depth - a.depth);
        };
        const double g = (v(hi) - v(lo)) / (hi - lo);
        t += std::fabs(g) < 1e-12 ? (hi - lo) / v(lo) : std::log(v(hi) / v(lo)) / g;
    }
    return t;
}

std::string ModelText(const std::string& name) {
    return fx::ReadText(QUARVEL_SOURCE_DIR "/traveltime/models/" + name + ".tvel");
}

TEST(TravelTimes, VerticalRaysTakeTheIntegralOfSlowness) {
    for (const char* name : {"ak135", "iasp91"}) {
        SCOPED_TRACE(name);
        const std::vector<Line> m = ReadTvel(ModelText(name));
        ASSERT_GT(m.size(), 100U);
        double cmb = 0, icb = 0;  // the fluid outer core: Vs = 0
        for (std::size_t i = 1; i < m.size(); ++i) {
            if (m[i].vs == 0 && m[i - 1].vs > 0 && cmb == 0) cmb = m[i].depth;
            if (m[i].vs > 0 && m[i - 1].vs == 0) icb = m[i].depth;
        }
        ASSERT_GT(cmb, 2800);
        ASSERT_GT(icb, 5000);
        const auto model = Model(name);
        TravelTimes t(*model);
        const double R = m.back().depth;
        for (const double h : {0.0, 15.0, 120.0, 410.0, 650.0}) {
            SCOPED_TRACE(h);
            ASSERT_TRUE(t.SetDepth(h));
            const double upP = Vertical(m, true, 0, h), upS = Vertical(m, false, 0, h);
            EXPECT_NEAR(t.First("PcP", 0)->time, 2 * Vertical(m, true, 0, cmb) - upP, 2e-3);
            EXPECT_NEAR(t.First("ScS", 0)->time, 2 * Vertical(m, false, 0, cmb) - upS, 2e-3);
            EXPECT_NEAR(t.First("ScP", 0)->time, Vertical(m, false, 0, cmb) - upS + Vertical(m, true, 0, cmb), 2e-3);
            EXPECT_NEAR(t.First("PKiKP", 0)->time, 2 * Vertical(m, true, 0, icb) - upP, 2e-3);
            EXPECT_NEAR(t.First("PKIKP", 180)->time, 2 * Vertical(m, true, 0, R) - upP, 2e-3);
            EXPECT_NEAR(t.First("SKIKS", 180)->time,
                        2 * Vertical(m, false, 0, cmb) - upS + 2 * Vertical(m, true, cmb, R), 2e-3);
            if (h > 0) {
                EXPECT_NEAR(t.First("p", 0)->time, upP, 2e-3);
                EXPECT_NEAR(t.First("s", 0)->time, upS, 2e-3);
                EXPECT_NEAR(t.First("firstP", 0)->time, upP, 2e-3);
            }
        }
    }
}

// Entries a user can look up in the printed ak135 tables (Kennett, Engdahl & Buland 1995),
// minutes and seconds as printed. The bounds: 0.05 s for the mantle phases, 0.06 s
// for the core phases, whose printed values carry interpolation errors of their own.
TEST(TravelTimes, PrintedAk135Tables) {
    struct Entry {
        const char* phase;
        double depth, deg;
        int min;
        double sec;
        const char* name;  // the branch the first arrival lies on
    };
    const Entry kTable[] = {
        {"firstP", 0, 1, 0, 19.17, "P"},         {"firstP", 0, 10, 2, 24.90, "P"},
        {"firstP", 0, 24, 5, 16.31, "P"},        {"firstP", 0, 30, 6, 10.27, "P"},
        {"firstP", 0, 90, 13, 1.40, "P"},        {"firstP", 0, 110, 14, 31.50, "Pdiff"},
        {"firstP", 35, 0, 0, 5.76, "p"},         {"firstP", 50, 15, 3, 28.75, "P"},
        {"firstP", 100, 70, 11, 0.76, "P"},      {"firstP", 250, 50, 8, 29.04, "P"},
        {"firstP", 250, 125, 15, 7.76, "Pdiff"}, {"firstS", 300, 1, 1, 12.42, "s"},
        {"firstS", 300, 14, 5, 40.30, "S"},      {"firstS", 300, 90, 22, 52.26, "S"},
        {"firstS", 400, 10, 4, 10.84, "S"},      {"firstS", 600, 12, 4, 49.03, "s"},
        {"firstS", 700, 21, 7, 10.88, "S"},      {"firstS", 700, 125, 26, 38.14, "Sdiff"},
        {"PKIKP", 0, 130, 19, 11.67, "PKIKP"},   {"PKIKP", 0, 180, 20, 12.53, "PKIKP"},
        {"PKIKP", 300, 115, 18, 5.33, "PKIKP"},  {"PKIKP", 700, 140, 18, 11.56, "PKIKP"},
    };
    const auto model = Model("ak135");
    TravelTimes t(*model);
    for (const Entry& e : kTable) {
        SCOPED_TRACE(testing::Message() << e.phase << " " << e.depth << " km " << e.deg << " deg");
        ASSERT_TRUE(t.SetDepth(e.depth));
        const auto a = t.First(e.phase, e.deg);
        ASSERT_TRUE(a);
        EXPECT_EQ(a->phase, e.name);
        EXPECT_NEAR(a->time, e.min * 60 + e.sec, std::string(e.phase) == "PKIKP" ? 0.06 : 0.05);
    }
}

TEST(TravelTimes, BranchesTriplicationsAndShadows) {
    const auto model = Model("ak135");
    TravelTimes t(*model);
    ASSERT_TRUE(t.SetDepth(0));
    // The 410 and 660 discontinuities fold P back on itself near 20 degrees: three rays at once,
    // the earliest of them the first arrival.
    const auto p20 = t.Arrivals("P", 20);
    ASSERT_GE(p20.size(), 3U);
    for (std::size_t i = 1; i < p20.size(); ++i)
        EXPECT_LT(p20[i - 1].time, p20[i].time);
    EXPECT_DOUBLE_EQ(t.First("firstP", 20)->time, p20.front().time);
    // PKP's two branches between the caustic B (about 145 degrees) and C (about 155).
    EXPECT_EQ(t.Arrivals("PKPab", 150).size(), 1U);
    EXPECT_EQ(t.Arrivals("PKPbc", 150).size(), 1U);
    EXPECT_LT(t.First("PKPbc", 150)->time, t.First("PKPab", 150)->time);
    EXPECT_TRUE(t.Arrivals("PKPbc", 120).empty());
    EXPECT_TRUE(t.Arrivals("PKPbc", 170).empty());
    // Phases with no ray at a distance give nothing.
    EXPECT_TRUE(t.Arrivals("PcP", 120).empty());
    EXPECT_TRUE(t.Arrivals("SKS", 40).empty());
    EXPECT_TRUE(t.Arrivals("Pdiff", 60).empty());
    EXPECT_TRUE(t.Arrivals("pP", 60).empty());  // no ray goes up from the surface
    // The depth phases follow P by about the two-way vertical time above the source.
    ASSERT_TRUE(t.SetDepth(100));
    const double P = t.First("P", 60)->time, pP = t.First("pP", 60)->time, sP = t.First("sP", 60)->time;
    EXPECT_GT(pP - P, 15);
    EXPECT_LT(pP - P, 30);
    EXPECT_GT(sP, pP);
    // Out of range
    EXPECT_TRUE(t.Arrivals("P", 181).empty());
    EXPECT_FALSE(t.SetDepth(-1));
    EXPECT_FALSE(t.SetDepth(3000));
    EXPECT_DOUBLE_EQ(t.Depth(), 100);
}

TEST(TravelTimes, ModelAndPhaseErrors) {
    std::string error;
    EXPECT_FALSE(EarthModel::Load("/nonexistent/model.tvel", error));
    EXPECT_NE(error.find("/nonexistent/model.tvel"), std::string::npos) << error;
    struct Bad {
        const char* text;
        const char* says;
    };
    const Bad kBad[] = {
        {"P\nS\n0 5.8 3.4 2.7\n20 x 3.4 2.7\n", "line 4"},
        {"P\nS\n0 5.8 3.4 2.7\n10 5.8 3.4 2.7\n5 6 3.5 2.8\n6371 8 4 3\n", "goes up"},
        {"P\nS\n0 5.8 6.4 2.7\n6371 5.8 3.4 2.7\n", "line 3"},
        {"P\nS\n0 5.8 3.4 2.7\n", "centre"},
        {"P\nS\n", "centre"},
    };
    for (const Bad& b : kBad) {
        error.clear();
        EXPECT_FALSE(EarthModel::FromText(b.text, "m.tvel", error)) << b.text;
        EXPECT_NE(error.find(b.says), std::string::npos) << error;
    }
    std::vector<std::string> phases;
    EXPECT_TRUE(traveltime::ParsePhaseList("firstP,PcP,SKS", phases, error));
    EXPECT_EQ(phases, (std::vector<std::string>{"firstP", "PcP", "SKS"}));
    EXPECT_FALSE(traveltime::ParsePhaseList("P,Pn", phases, error));
    EXPECT_NE(error.find("\"Pn\""), std::string::npos) << error;
    EXPECT_FALSE(traveltime::ParsePhaseList("P,", phases, error));
}

}  // namespace
