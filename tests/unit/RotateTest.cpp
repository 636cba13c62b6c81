// Rotation against closed forms written here: R and T at every back azimuth, the true ZNE of
// misaligned sensors, and a plane P wave on L.
#include "processing/Rotate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr double kPi = std::numbers::pi;

double Energy(const std::vector<float>& a, const std::vector<float>& b) {
    double e = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        e += static_cast<double>(a[i]) * a[i] + static_cast<double>(b[i]) * b[i];
    return e;
}

// Z, N, E rows of sensors already on Z, N, E.
processing::Rows Aligned() {
    std::string why;
    return processing::ZneRows({processing::Orientation{0, 0}, {0, 90}, {90, 90}}, why).value();
}

TEST(Rotation, RadialAndTransverseComeBackAtEveryBackAzimuth) {
    std::mt19937 rng(3);
    std::normal_distribution<float> g(0.0F, 100.0F);
    std::vector<float> r(500), t(500), z(500);
    for (std::size_t i = 0; i < r.size(); ++i) {
        r[i] = g(rng);
        t[i] = g(rng);
        z[i] = g(rng);
    }
    for (const double baz : {0.0, 37.5, 90.0, 181.0, 270.0, 359.0}) {
        SCOPED_TRACE(baz);
        // R points to BAZ + 180, T to BAZ + 270: N and E by the geometry of the two directions.
        const double ar = (baz + 180) * kPi / 180, at = (baz + 270) * kPi / 180;
        std::vector<float> n(r.size()), e(r.size());
        for (std::size_t i = 0; i < r.size(); ++i) {
            n[i] = static_cast<float>(r[i] * std::cos(ar) + t[i] * std::cos(at));
            e[i] = static_cast<float>(r[i] * std::sin(ar) + t[i] * std::sin(at));
        }
        const processing::Rows rtz = processing::RtzRows(Aligned(), baz);
        EXPECT_EQ(rtz[0].letter, 'R');
        EXPECT_NEAR(rtz[0].cmpaz, std::fmod(baz + 180, 360), 1e-9);
        EXPECT_NEAR(rtz[1].cmpaz, std::fmod(baz + 270, 360), 1e-9);
        const std::vector<float> rr = processing::Apply(rtz[0], {z, n, e});
        const std::vector<float> tt = processing::Apply(rtz[1], {z, n, e});
        for (std::size_t i = 0; i < r.size(); ++i) {
            ASSERT_NEAR(rr[i], r[i], 1e-3);
            ASSERT_NEAR(tt[i], t[i], 1e-3);
        }
        EXPECT_NEAR(Energy(rr, tt), Energy(n, e), 1e-6 * Energy(n, e));
        EXPECT_EQ(processing::Apply(rtz[2], {z, n, e}), z);
    }
}

// A horizontal at azimuth 7, one at 97, a borehole vertical at dip -87 (CMPINC 3) leaning to
// azimuth 30: each records its direction's share of the true motion; the rows give it back.
TEST(Rotation, TrueZneFromMisalignedSensors) {
    std::mt19937 rng(5);
    std::normal_distribution<float> g(0.0F, 1000.0F);
    const std::size_t len = 400;
    std::vector<float> z(len), n(len), e(len);
    for (std::size_t i = 0; i < len; ++i) {
        z[i] = g(rng);
        n[i] = g(rng);
        e[i] = g(rng);
    }
    struct Sensor {
        double az, inc;
    };
    for (const auto& sensors :
         {std::array<Sensor, 3>{{{30, 3}, {7, 90}, {97, 90}}}, std::array<Sensor, 3>{{{30, 3}, {7, 80}, {100, 95}}}}) {
        SCOPED_TRACE(sensors[1].inc);
        std::array<std::vector<float>, 3> rec;
        for (std::size_t s = 0; s < 3; ++s) {
            const double a = sensors[s].az * kPi / 180, c = sensors[s].inc * kPi / 180;
            rec[s].resize(len);
            for (std::size_t i = 0; i < len; ++i)
                rec[s][i] =
                    static_cast<float>(std::cos(c) * z[i] + std::sin(c) * (std::cos(a) * n[i] + std::sin(a) * e[i]));
        }
        std::string why;
        const auto rows = processing::ZneRows({processing::Orientation{sensors[0].az, sensors[0].inc},
                                               {sensors[1].az, sensors[1].inc},
                                               {sensors[2].az, sensors[2].inc}},
                                              why);
        ASSERT_TRUE(rows) << why;
        const std::array<std::vector<float>*, 3> truth = {&z, &n, &e};
        for (std::size_t k = 0; k < 3; ++k) {
            const std::vector<float> got = processing::Apply((*rows)[k], {rec[0], rec[1], rec[2]});
            for (std::size_t i = 0; i < len; ++i)
                ASSERT_NEAR(got[i], (*truth[k])[i], 0.05);
        }
    }
    // Three horizontals lie in one plane.
    std::string why;
    EXPECT_FALSE(processing::ZneRows({processing::Orientation{0, 90}, {7, 90}, {97, 90}}, why));
    EXPECT_EQ(why.rfind("the three sensors are nearly coplanar", 0), 0U) << why;
}

// A plane P wave arriving at incidence 25 degrees from back azimuth 60: all its energy on L.
TEST(Rotation, PlanePWaveLiesOnL) {
    const double baz = 60, inc = 25;
    const std::size_t len = 300;
    std::vector<float> z(len), n(len), e(len);
    const double ar = (baz + 180) * kPi / 180, i0 = inc * kPi / 180;
    for (std::size_t i = 0; i < len; ++i) {
        const double a = std::sin(0.1 * static_cast<double>(i)) * std::exp(-0.0001 * static_cast<double>(i * i));
        // Motion along the ray: up by cos(i), away from the source by sin(i).
        z[i] = static_cast<float>(a * std::cos(i0));
        n[i] = static_cast<float>(a * std::sin(i0) * std::cos(ar));
        e[i] = static_cast<float>(a * std::sin(i0) * std::sin(ar));
    }
    const processing::Rows lqt = processing::LqtRows(Aligned(), baz, inc);
    const std::vector<float> l = processing::Apply(lqt[0], {z, n, e});
    const std::vector<float> q = processing::Apply(lqt[1], {z, n, e});
    const std::vector<float> t = processing::Apply(lqt[2], {z, n, e});
    double el = 0, rest = 0;
    for (std::size_t i = 0; i < len; ++i) {
        el += l[i] * l[i];
        rest += q[i] * q[i] + t[i] * t[i];
    }
    EXPECT_GT(el, 1.0);
    EXPECT_LT(rest, 1e-10 * el);
    EXPECT_EQ(std::string({lqt[0].letter, lqt[1].letter, lqt[2].letter}), "LQT");
    EXPECT_DOUBLE_EQ(lqt[0].cmpinc, inc);
}

}  // namespace
