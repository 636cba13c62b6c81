// Travel times against exact rays built in the test: in a model of uniform shells every ray
// is a chain of straight chords (Snell's law in a sphere keeps r sin(i) / v = p), so its
// distance and time have closed forms. Every ray of the construction that reaches a distance
// is an arrival there; the library must find each of them, and nothing where none arrives.
#include "traveltime/TravelTime.h"
#include "tests/support/Fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using traveltime::EarthModel;
using traveltime::TravelTimes;

constexpr double kDeg = M_PI / 180;

struct Shell {
    double top, bottom, v;  // radii (km), velocity (km/s)
};

// Which rays: those turning in the shells above the core (or reflected totally at an
// interface there), those reflected at the top of the core, or those turning in the core.
enum class Kind { Turning, CoreReflected, CoreTurning };

struct Ray {
    double dist = 0, time = 0;  // radians, seconds: surface to surface
};

// The ray of parameter p (s/rad) from the surface down and back, or none where it is not of
// that kind. core: the index of the first shell of the core.
std::optional<Ray> Exact(const std::vector<Shell>& shells, std::size_t core, Kind kind, double p) {
    double theta = 0, time = 0;
    for (std::size_t i = 0; i < shells.size(); ++i) {
        const Shell& s = shells[i];
        if (i == core && kind == Kind::Turning) return std::nullopt;  // it reaches the core
        if (i == core && kind == Kind::CoreReflected) return Ray{2 * theta, 2 * time};
        const double closest = p * s.v;  // the chord's nearest radius
        if (closest >= s.top) {
            // Reflected totally at the top of this shell: it turns there.
            if (kind == Kind::CoreTurning && i <= core) return std::nullopt;
            return kind == Kind::Turning ? std::optional<Ray>(Ray{2 * theta, 2 * time}) : std::nullopt;
        }
        const double at = std::acos(closest / s.top), lt = std::sqrt(s.top * s.top - closest * closest);
        if (closest >= s.bottom) {  // turns inside the shell
            if ((kind == Kind::CoreTurning) != (i >= core) || kind == Kind::CoreReflected) return std::nullopt;
            return Ray{2 * (theta + at), 2 * (time + lt / s.v)};
        }
        const double ab = std::acos(closest / s.bottom), lb = std::sqrt(s.bottom * s.bottom - closest * closest);
        theta += at - ab;
        time += (lt - lb) / s.v;
    }
    return std::nullopt;
}

// Every time at which a ray of that kind reaches `deg` degrees, earliest first: the rays
// found by scanning the ray parameter and bisecting where the distance crosses it. A jump
// of the distance across it (a shadow) is no ray.
std::vector<double> ExactTimes(const std::vector<Shell>& shells, std::size_t core, Kind kind, double deg) {
    const double pmax = shells.front().top / shells.front().v;
    const int n = 40000;
    std::vector<double> out;
    auto at = [&](double p) { return Exact(shells, core, kind, p); };
    // A ray past the antipode arrives at 360 degrees less its distance.
    for (const double target : {deg * kDeg, 2 * M_PI - deg * kDeg})
        for (int k = 0; k < n; ++k) {
            double lo = pmax * k / n, hi = pmax * (k + 1) / n;
            auto a = at(lo), b = at(hi);
            if (!a || !b || (a->dist - target) * (b->dist - target) > 0) continue;
            const bool rising = b->dist > a->dist;
            for (int it = 0; it < 100; ++it) {
                const double mid = 0.5 * (lo + hi);
                const auto m = at(mid);
                if (!m) break;
                ((m->dist < target) == rising ? lo : hi) = mid;
            }
            const auto r = at(0.5 * (lo + hi));
            if (r && std::fabs(r->dist - target) < 1e-9) out.push_back(r->time + 0.0);
        }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end(), [](double x, double y) { return std::fabs(x - y) < 1e-6; }),
              out.end());
    return out;
}

// The model as .tvel text: each shell's two lines, a repeated depth between shells.
std::string Tvel(const std::vector<Shell>& shells, const std::vector<double>& vs) {
    std::ostringstream t;
    t << "shells P\nshells S\n";
    const double R = shells.front().top;
    for (std::size_t i = 0; i < shells.size(); ++i) {
        t << R - shells[i].top << " " << shells[i].v << " " << vs[i] << " 3.0\n";
        t << R - shells[i].bottom << " " << shells[i].v << " " << vs[i] << " 3.0\n";
    }
    return t.str();
}

std::vector<double> Times(const TravelTimes& t, const std::vector<std::string>& phases, double deg) {
    std::vector<double> out;
    for (const std::string& ph : phases)
        for (const auto& a : t.Arrivals(ph, deg))
            out.push_back(a.time);
    std::sort(out.begin(), out.end());
    return out;
}

void ExpectSameArrivals(const std::vector<double>& got, const std::vector<double>& want, double deg) {
    SCOPED_TRACE(testing::Message() << deg << " degrees");
    ASSERT_EQ(got.size(), want.size()) << (got.empty() ? 0.0 : got.front()) << " / "
                                       << (want.empty() ? 0.0 : want.front());
    for (std::size_t i = 0; i < got.size(); ++i)
        EXPECT_NEAR(got[i], want[i], 0.01) << "arrival " << i;
}

struct Case {
    const char* what;
    std::vector<Shell> shells;
    std::vector<double> vs;
    std::size_t core;  // shells.size() without a core
};

// A velocity drop at 200 km (7.0 to 6.0 km/s) over a fast mantle: the rays that graze the
// drop end the first branch, those just below it dive and come up far away, and between
// lies a shadow; a crust over a mantle, whose reflections fold the branch back (every ray
// of the triplication arrives); and a model with a uniform core.
TEST(TravelTimeRays, EveryArrivalOfUniformShellsAndNoneInAShadow) {
    const double R = 6371;
    const std::vector<Case> cases = {
        {"velocity drop", {{R, R - 200, 7.0}, {R - 200, R - 600, 6.0}, {R - 600, 0, 6.4}}, {4.0, 3.5, 3.7}, 3},
        {"crust over mantle", {{R, R - 35, 6.0}, {R - 35, 0, 8.0}}, {3.5, 4.5}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        const auto model = EarthModel::FromText(Tvel(c.shells, c.vs), c.what, error);
        ASSERT_TRUE(model) << error;
        TravelTimes t(*model);
        ASSERT_TRUE(t.SetDepth(0));
        int shadows = 0;
        for (double deg = 1; deg < 180; deg += 1.37) {
            const std::vector<double> want = ExactTimes(c.shells, c.core, Kind::Turning, deg);
            shadows += want.empty();
            ExpectSameArrivals(Times(t, {"P"}, deg), want, deg);
            // The first arrival is the earliest ray, and none in a shadow.
            const auto first = t.First("firstP", deg);
            EXPECT_EQ(first.has_value(), !want.empty()) << deg;
            if (first && !want.empty()) {
                EXPECT_NEAR(first->time, want.front(), 0.01) << deg;
            }
        }
        if (std::string(c.what) == "velocity drop") {
            EXPECT_GT(shadows, 3);
        }
    }
}

// A mantle, a fluid outer core and a solid inner core, each uniform.
constexpr double kR = 6371, kCmb = 3480, kIcb = 1221;
const std::vector<Shell> kCoreShells = {{kR, kCmb, 11.0}, {kCmb, kIcb, 8.5}, {kIcb, 0, 11.2}};
std::unique_ptr<EarthModel> UniformCore() {
    std::string error;
    auto model = EarthModel::FromText(Tvel(kCoreShells, {6.2, 0.0, 3.6}), "core", error);
    EXPECT_TRUE(model) << error;
    return model;
}

TEST(TravelTimeRays, ReflectionsFromAndRaysThroughAUniformCore) {
    const std::vector<Shell>& shells = kCoreShells;
    const auto model = UniformCore();
    ASSERT_TRUE(model);
    TravelTimes t(*model);
    ASSERT_TRUE(t.SetDepth(0));
    for (const double deg : {5.0, 25.0, 47.3, 70.0, 85.0}) {
        ExpectSameArrivals(Times(t, {"PcP"}, deg), ExactTimes(shells, 1, Kind::CoreReflected, deg), deg);
    }
    // Rays that turn in the outer core (PKP's two branches) or pass into the inner core.
    for (const double deg : {120.0, 140.0, 155.0, 170.0, 178.0}) {
        std::vector<double> want = ExactTimes(shells, 1, Kind::CoreTurning, deg);
        ExpectSameArrivals(Times(t, {"PKPab", "PKPbc", "PKIKP"}, deg), want, deg);
    }
}

std::string ModelText(const std::string& name) {
    return fx::ReadText(std::string(QUARVEL_SOURCE_DIR) + "/traveltime/models/" + name + ".tvel");
}

// Near the source every phase has a ray through ak135's uniform upper crust (20 km of 5.8 and
// 3.46 km/s): a chord. Beyond a degree or so it is no longer the first, but it arrives.
TEST(TravelTimeRays, RaysInAk135sUniformCrustAreChords) {
    std::string error;
    const auto model = EarthModel::Load("ak135", error);
    ASSERT_TRUE(model) << error;
    TravelTimes t(*model);
    ASSERT_TRUE(t.SetDepth(0));
    const double R = 6371;
    auto chord = [&](double deg) { return 2 * R * std::sin(deg * kDeg / 2); };
    auto arrives = [&](const char* phase, double deg, double time) {
        double nearest = INFINITY;
        for (const auto& a : t.Arrivals(phase, deg))
            nearest = std::min(nearest, std::fabs(a.time - time));
        return nearest;
    };
    for (const double deg : {0.5, 1.0, 2.0, 3.0}) {
        SCOPED_TRACE(deg);
        EXPECT_LT(arrives("P", deg, chord(deg) / 5.8), 0.01);
        EXPECT_LT(arrives("S", deg, chord(deg) / 3.46), 0.01);
        // SS: two chords of half the distance.
        EXPECT_LT(arrives("SS", deg, 2 * chord(deg / 2) / 3.46), 0.01);
    }
    EXPECT_NEAR(t.First("firstP", 0.5)->time, chord(0.5) / 5.8, 0.01);
}

// ak135 resampled every 0.6 km or so (more than ten thousand lines): the same times as its
// 138 lines, within a millisecond.
TEST(TravelTimeRays, AResampledModelGivesItsSourcesTimes) {
    const std::string text = ModelText("ak135");
    std::istringstream in(text);
    std::string title1, title2;
    std::getline(in, title1);
    std::getline(in, title2);
    std::vector<std::array<double, 4>> lines;
    std::array<double, 4> l{};
    while (in >> l[0] >> l[1] >> l[2] >> l[3])
        lines.push_back(l);
    std::ostringstream dense;
    dense.precision(10);
    dense << title1 << "\n" << title2 << "\n";
    std::size_t count = 0;
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        const auto& a = lines[i];
        const auto& b = lines[i + 1];
        const int n = std::max(1, static_cast<int>(std::ceil((b[0] - a[0]) / 0.6)));
        for (int k = 0; k < n; ++k, ++count) {
            const double f = static_cast<double>(k) / n;
            dense << a[0] + f * (b[0] - a[0]) << " " << a[1] + f * (b[1] - a[1]) << " " << a[2] + f * (b[2] - a[2])
                  << " " << a[3] + f * (b[3] - a[3]) << "\n";
        }
    }
    dense << lines.back()[0] << " " << lines.back()[1] << " " << lines.back()[2] << " " << lines.back()[3] << "\n";
    ASSERT_GT(count, 10000U);
    std::string error;
    const auto coarse = EarthModel::Load("ak135", error);
    const auto fine = EarthModel::FromText(dense.str(), "dense", error);
    ASSERT_TRUE(coarse && fine) << error;
    TravelTimes a(*coarse), b(*fine);
    for (const double depth : {0.0, 33.0, 250.0, 600.0}) {
        ASSERT_TRUE(a.SetDepth(depth) && b.SetDepth(depth));
        for (const char* phase : {"firstP", "firstS", "PcP", "PKIKP", "SKS", "PP"}) {
            for (double deg = 0.5; deg < 180; deg += 7.3) {
                SCOPED_TRACE(testing::Message() << phase << " " << depth << " km " << deg << " deg");
                const auto x = a.Arrivals(phase, deg), y = b.Arrivals(phase, deg);
                ASSERT_EQ(x.size(), y.size());
                for (std::size_t i = 0; i < x.size(); ++i)
                    EXPECT_NEAR(x[i].time, y[i].time, 1e-3);
            }
        }
    }
}

// A model that stops above the centre is refused, naming its last depth, unless the standard
// model goes on below it; an ocean carries P and leaves S to the sea floor; a fluid layer
// inside the mantle is refused; Pdiff reaches 60 degrees past the grazing ray.
TEST(TravelTimeRays, PartialWetAndDiffractedModels) {
    const std::string ak135 = ModelText("ak135");
    std::string cut;
    {
        std::istringstream in(ak135);
        for (std::string line; std::getline(in, line);) {
            cut += line + "\n";
            if (line.find("809.500") != std::string::npos) break;
        }
    }
    std::string error;
    EXPECT_FALSE(EarthModel::FromText(cut, "regional.tvel", error));
    EXPECT_NE(error.find("regional.tvel ends at 809.5 km"), std::string::npos) << error;
    const std::string path = testing::TempDir() + "regional.tvel";
    { std::ofstream(path) << cut; }
    const auto over = EarthModel::Load(path + "+ak135", error);
    const auto whole = EarthModel::Load("ak135", error);
    ASSERT_TRUE(over && whole) << error;
    TravelTimes a(*over), b(*whole);
    ASSERT_TRUE(a.SetDepth(10) && b.SetDepth(10));
    EXPECT_NEAR(a.First("firstP", 30)->time, b.First("firstP", 30)->time, 1e-6);
    EXPECT_NEAR(a.First("firstP", 30)->time, 368.7, 1.0);

    // 3 km of water over a uniform sphere: P crosses it, S ends at its floor.
    const double R = 6371;
    const auto wet =
        EarthModel::FromText("wet P\nwet S\n0 1.5 0 1\n3 1.5 0 1\n3 8 4.5 3\n6371 8 4.5 3\n", "wet", error);
    ASSERT_TRUE(wet) << error;
    ASSERT_EQ(wet->Notes().size(), 1U);
    EXPECT_NE(wet->Notes()[0].find("ocean 3 km deep"), std::string::npos) << wet->Notes()[0];
    TravelTimes w(*wet);
    ASSERT_TRUE(w.SetDepth(100));
    // S from 100 km below the surface straight up: 97 km of rock to the sea floor.
    EXPECT_NEAR(w.First("firstS", 0)->time, 97 / 4.5, 1e-3);
    EXPECT_NEAR(w.First("firstP", 0)->time, 97 / 8.0 + 3 / 1.5, 1e-3);
    EXPECT_FALSE(w.Arrivals("S", 40).empty());
    (void)R;
    // A fluid layer above the outer core's.
    EXPECT_FALSE(
        EarthModel::FromText("m P\nm S\n0 6 3.5 3\n100 6 3.5 3\n100 5 0 3\n150 5 0 3\n150 8 4.5 3\n"
                             "2891 13 7 5\n2891 8 0 10\n5150 10 0 12\n5150 11 3.5 13\n6371 11 3.5 13\n",
                             "fluid.tvel", error));
    EXPECT_NE(error.find("fluid layer from 100 to 150 km"), std::string::npos) << error;

    // Pdiff from the grazing ray (about 98 degrees) to 60 degrees past it; beyond, firstP is PKP.
    ASSERT_TRUE(b.SetDepth(0));
    EXPECT_FALSE(b.Arrivals("Pdiff", 150).empty());
    EXPECT_TRUE(b.Arrivals("Pdiff", 165).empty());
    EXPECT_EQ(b.First("firstP", 165)->phase.rfind("PK", 0), 0U) << b.First("firstP", 165)->phase;
    b.SetMaxDiffraction(80);
    EXPECT_FALSE(b.Arrivals("Pdiff", 165).empty());
}

// Phases read from their names, against rays put together from the same chords: a P leg and
// an S leg of one ray parameter (PS), two core reflections (PcPPcP), K twice under the
// mantle (PKKP), the depth phase of a core phase (pPKIKP); names that can not be built say
// which leg.
TEST(TravelTimeRays, PhasesReadFromTheirNames) {
    const double R = kR, cmb = kCmb, icb = kIcb;
    std::string error;
    const auto model = UniformCore();
    ASSERT_TRUE(model);
    TravelTimes t(*model);
    ASSERT_TRUE(t.SetDepth(0));
    // One-way legs of ray parameter p (s/rad) in a uniform shell from `top` down to `bottom`
    // (or to where the chord turns): distance and time.
    auto leg = [](double p, double v, double top, double bottom) {
        const double c = std::min(p * v, top);
        const double b = std::max(bottom, c);
        return Ray{std::acos(c / top) - std::acos(c / b),
                   (std::sqrt(top * top - c * c) - std::sqrt(b * b - c * c)) / v};
    };
    // Every time at which the ray made of `n` legs of each kind reaches `deg`.
    // A ray of negative distance is none; rays past the antipode count at 360 degrees less
    // (or more) their distance.
    auto times = [&](auto&& ray, double deg) {
        std::vector<double> out;
        const double pmax = R / 8.0;
        const int n = 20000;
        for (const double target : {deg * kDeg, 2 * M_PI - deg * kDeg, 2 * M_PI + deg * kDeg})
            for (int k = 0; k < n; ++k) {
                double lo = pmax * k / n, hi = pmax * (k + 1) / n;
                const Ray a = ray(lo), b = ray(hi);
                if (a.dist < 0 || b.dist < 0 || (a.dist - target) * (b.dist - target) > 0) continue;
                const bool rising = b.dist > a.dist;
                for (int it = 0; it < 100; ++it) {
                    const double mid = 0.5 * (lo + hi);
                    ((ray(mid).dist < target) == rising ? lo : hi) = mid;
                }
                const Ray r = ray(0.5 * (lo + hi));
                if (std::fabs(r.dist - target) < 1e-9) out.push_back(r.time);
            }
        std::sort(out.begin(), out.end());
        out.erase(std::unique(out.begin(), out.end(), [](double x, double y) { return std::fabs(x - y) < 1e-6; }),
                  out.end());
        return out;
    };
    // PcPPcP: four mantle legs to the core and back; PKKP: two mantle legs and four legs in
    // the outer core that turn there (above the inner core: p * 8.5 > icb).
    const auto pcppcp = [&](double p) {
        if (p * 11.0 >= cmb) return Ray{-1, 0};
        const Ray m = leg(p, 11.0, R, cmb);
        return Ray{4 * m.dist, 4 * m.time};
    };
    const auto pkkp = [&](double p) {
        if (p * 8.5 <= icb || p * 11.0 >= cmb) return Ray{-1, 0};
        const Ray m = leg(p, 11.0, R, cmb), k = leg(p, 8.5, cmb, 0);
        return Ray{2 * m.dist + 4 * k.dist, 2 * m.time + 4 * k.time};
    };
    for (const double deg : {20.0, 60.0, 100.0}) {
        ExpectSameArrivals(Times(t, {"PcPPcP"}, deg), times(pcppcp, deg), deg);
    }
    for (const double deg : {60.0, 90.0, 110.0}) {
        ExpectSameArrivals(Times(t, {"PKKP"}, deg), times(pkkp, deg), deg);
    }
    // pPKIKP from 300 km: up to the surface, then PKIKP from there: at 180 degrees, straight.
    ASSERT_TRUE(t.SetDepth(300));
    const double straight = 300 / 11.0 + 2 * ((R - cmb) / 11.0 + (cmb - icb) / 8.5 + icb / 11.2);
    EXPECT_NEAR(t.First("pPKIKP", 180)->time, straight, 0.01);
    EXPECT_NEAR(t.First("PKPdf", 180)->time, t.First("PKIKP", 180)->time, 1e-9);

    // PS in a uniform sphere: a P chord and an S chord of the same ray parameter.
    const auto sphere = EarthModel::FromText("u P\nu S\n0 8 4.5 3\n6371 8 4.5 3\n", "uniform", error);
    ASSERT_TRUE(sphere) << error;
    TravelTimes u(*sphere);
    ASSERT_TRUE(u.SetDepth(0));
    const auto ps = [&](double p) {
        const Ray a = leg(p, 8.0, R, 0), b = leg(p, 4.5, R, 0);
        return Ray{2 * a.dist + 2 * b.dist, 2 * a.time + 2 * b.time};
    };
    for (const double deg : {30.0, 80.0, 140.0}) {
        ExpectSameArrivals(Times(u, {"PS"}, deg), times(ps, deg), deg);
        ExpectSameArrivals(Times(u, {"SP"}, deg), times(ps, deg), deg);
    }

    struct Bad {
        const char* name;
        const char* says;
    };
    for (const Bad& b : {Bad{"PKJKP", "J legs"}, Bad{"PKXKP", "\"KXK\" can not be built"},
                         Bad{"PK", "must come up through the mantle"}, Bad{"SKdiffS", "only Pdiff and Sdiff"},
                         Bad{"Pn", "'n' after P is no leg"}}) {
        std::string why;
        EXPECT_FALSE(traveltime::IsPhase(b.name, why)) << b.name;
        EXPECT_NE(why.find(b.says), std::string::npos) << why;
    }
}

}  // namespace

namespace {

// The shells of a crust over a uniform mantle and core, as they are handed to .tvel.
constexpr double kCrust = kR - 35;
const std::vector<Shell> kCrustCoreShells = {
    {kR, kCrust, 6.0}, {kCrust, kCmb, 8.5}, {kCmb, kIcb, 9.0}, {kIcb, 0, 11.0}};
const std::vector<double> kCrustCoreVs = {3.5, 4.7, 0.0, 3.5};

// A one-way leg of ray parameter p (s/rad) through the uniform shells from radius `from` down
// to `to` (both on or between shell boundaries), with velocities `v` of each shell: its
// distance and time as straight chords. Not a ray (dist < 0) where it turns above `to`.
Ray Down(const std::vector<Shell>& shells, const std::vector<double>& v, double p, double from, double to) {
    Ray r;
    for (std::size_t i = 0; i < shells.size(); ++i) {
        const double top = std::min(shells[i].top, from), bottom = std::max(shells[i].bottom, to);
        if (top <= bottom) continue;
        const double c = p * v[i];
        if (c >= bottom) return Ray{-1, 0};
        r.dist += std::acos(c / top) - std::acos(c / bottom);
        r.time += (std::sqrt(top * top - c * c) - std::sqrt(bottom * bottom - c * c)) / v[i];
    }
    return r;
}

// The ray integrals of a .tvel model evaluated independently: in each layer the velocity is
// linear in depth, and a leg of ray parameter p that does not turn there has distance
// integral p / (r eta) dr and time integral u^2 / (r eta) dr (u = r / v, eta = sqrt(u^2 - p^2)),
// summed by Gauss-Legendre quadrature on ever finer pieces until they agree to 1e-12.
struct TvelLayer {
    double rTop, rBottom, vpTop, vpBottom, vsTop, vsBottom;
};
std::vector<TvelLayer> TvelLayers(const std::string& text) {
    std::istringstream in(text);
    std::string line;
    std::getline(in, line);
    std::getline(in, line);
    std::vector<std::array<double, 3>> rows;
    for (std::array<double, 4> l{}; in >> l[0] >> l[1] >> l[2] >> l[3];)
        rows.push_back({l[0], l[1], l[2]});
    std::vector<TvelLayer> out;
    for (std::size_t i = 0; i + 1 < rows.size(); ++i)
        if (rows[i + 1][0] > rows[i][0])
            out.push_back(
                {kR - rows[i][0], kR - rows[i + 1][0], rows[i][1], rows[i + 1][1], rows[i][2], rows[i + 1][2]});
    return out;
}

// The top of the first fluid layer.
double CoreRadius(const std::vector<TvelLayer>& layers) {
    for (const TvelLayer& l : layers)
        if (l.vsTop == 0) return l.rTop;
    return 0;
}

Ray Integrate(const std::vector<TvelLayer>& layers, bool s, double p, double from, double to) {
    // 8-point Gauss-Legendre nodes and weights on [-1, 1].
    static constexpr std::array<double, 4> kX = {0.1834346424956498, 0.5255324099163290, 0.7966664774136267,
                                                 0.9602898564975363};
    static constexpr std::array<double, 4> kW = {0.3626837833783620, 0.3137066458778873, 0.2223810344533745,
                                                 0.1012285362903763};
    Ray r;
    for (const TvelLayer& l : layers) {
        const double top = std::min(l.rTop, from), bottom = std::max(l.rBottom, to);
        if (top <= bottom) continue;
        const double vt = s ? l.vsTop : l.vpTop, vb = s ? l.vsBottom : l.vpBottom;
        auto v = [&](double rad) { return vb + (vt - vb) * (rad - l.rBottom) / (l.rTop - l.rBottom); };
        auto piece = [&](double a, double b) {
            Ray q;
            for (std::size_t k = 0; k < 8; ++k) {
                const double x = (k < 4 ? -1 : 1) * kX[k % 4], w = kW[k % 4];
                const double rad = 0.5 * (a + b) + 0.5 * (b - a) * x;
                const double u = rad / v(rad), eta = std::sqrt(u * u - p * p);
                q.dist += 0.5 * (b - a) * w * p / (rad * eta);
                q.time += 0.5 * (b - a) * w * u * u / (rad * eta);
            }
            return q;
        };
        Ray prev{-1, -1};
        for (int n = 4;; n *= 2) {
            Ray sum;
            for (int k = 0; k < n; ++k) {
                const Ray q = piece(bottom + (top - bottom) * k / n, bottom + (top - bottom) * (k + 1) / n);
                sum.dist += q.dist;
                sum.time += q.time;
            }
            if (std::fabs(sum.time - prev.time) < 1e-12 * sum.time || n > 4096) {
                r.dist += sum.dist;
                r.time += sum.time;
                break;
            }
            prev = sum;
        }
    }
    return r;
}

}  // namespace

// Core reflections (PcP, ScS, PcS, ScP) out to the ray that grazes the core: every ray of the
// construction is an arrival of the library's within 0.01 s, from the surface and from a
// buried source, in uniform shells (chords) and in ak135 (the ray integrals summed in the test).
TEST(TravelTimeRays, CoreReflectionsOutToTheGrazingRay) {
    struct Model {
        const char* name;
        std::unique_ptr<EarthModel> model;
        std::function<Ray(bool, double, double, double)> leg;  // S?, p, from, to
        std::function<double(bool, double)> slowest;           // S?, from: the least r / v from there to the core
        double cmb = kCmb;                                     // the radius of the core
    };
    std::string error;
    std::vector<Model> models;
    {
        auto shells = EarthModel::FromText(Tvel(kCrustCoreShells, kCrustCoreVs), "crust over core", error);
        ASSERT_TRUE(shells) << error;
        std::vector<double> vp;
        for (const Shell& s : kCrustCoreShells)
            vp.push_back(s.v);
        models.push_back({"uniform shells", std::move(shells),
                          [vp](bool s, double p, double from, double to) {
                              return Down(kCrustCoreShells, s ? kCrustCoreVs : vp, p, from, to);
                          },
                          [vp](bool s, double from) {
                              double least = INFINITY;
                              for (std::size_t i = 0; i < kCrustCoreShells.size(); ++i)
                                  if (kCrustCoreShells[i].bottom >= kCmb && kCrustCoreShells[i].bottom < from)
                                      least =
                                          std::min(least, kCrustCoreShells[i].bottom / (s ? kCrustCoreVs[i] : vp[i]));
                              return least;
                          }});
    }
    {
        auto ak = EarthModel::Load("ak135", error);
        ASSERT_TRUE(ak) << error;
        const auto layers = TvelLayers(ModelText("ak135"));
        models.push_back(
            {"ak135", std::move(ak),
             [layers](bool s, double p, double from, double to) { return Integrate(layers, s, p, from, to); },
             [layers](bool s, double from) {
                 double least = INFINITY;
                 for (const TvelLayer& l : layers)
                     if (l.rBottom >= CoreRadius(layers) && l.rBottom < from) {
                         // v is linear in r, so r / v is least at an end.
                         const double vt = s ? l.vsTop : l.vpTop, vb = s ? l.vsBottom : l.vpBottom;
                         const double top = std::min(from, l.rTop);
                         const double v = vb + (vt - vb) * (top - l.rBottom) / (l.rTop - l.rBottom);
                         least = std::min({least, l.rBottom / vb, top / v});
                     }
                 return least;
             },
             CoreRadius(layers)});
    }
    struct Reflection {
        const char* name;
        bool down, up;  // S legs?
    };
    for (const Model& m : models) {
        TravelTimes t(*m.model);
        for (const double depth : {0.0, 100.0, 600.0}) {
            ASSERT_TRUE(t.SetDepth(depth));
            for (const Reflection& ph : {Reflection{"PcP", false, false}, Reflection{"ScS", true, true},
                                         Reflection{"PcS", false, true}, Reflection{"ScP", true, false}}) {
                // The grazing ray: the least r / v on the way of either leg.
                const double graze = std::min(m.slowest(ph.down, kR - depth), m.slowest(ph.up, kR));
                int rays = 0;
                for (double p = 0; p < graze; p += graze / 400) {
                    const Ray a = m.leg(ph.down, p, kR - depth, m.cmb), b = m.leg(ph.up, p, kR, m.cmb);
                    if (a.dist < 0 || b.dist < 0) continue;
                    const double deg = (a.dist + b.dist) / kDeg, time = a.time + b.time;
                    if (deg > 180) continue;
                    ++rays;
                    double nearest = INFINITY;
                    for (const auto& arrival : t.Arrivals(ph.name, deg))
                        nearest = std::min(nearest, std::fabs(arrival.time - time));
                    EXPECT_LT(nearest, 0.01) << m.name << " " << ph.name << " from " << depth << " km at " << deg
                                             << " deg (p " << p * kDeg << " s/deg): exact " << time;
                }
                EXPECT_GT(rays, 300) << m.name << " " << ph.name;
            }
        }
    }
}
