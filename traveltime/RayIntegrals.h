// The integrals of a ray through one slice of a spherical model, in which r/v follows a power
// law of the radius: distance and delay time in closed form; and the cubic between two rays.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cmath>
#include <numbers>

namespace traveltime {

constexpr double kRadToDeg = 180.0 / std::numbers::pi;
// The two waves, P and S: an index of the per-wave arrays.
enum Wave : std::size_t { kP = 0, kS = 1 };
inline constexpr Wave kWaves[] = {kP, kS};
struct Slice {
    double rt = 0, rb = 0;             // radii of top and bottom
    std::array<double, 2> et{}, eb{};  // r/v at top and bottom, per wave
    std::array<double, 2> k{};         // ln(rt/rb) / ln(et/eb), per wave
    std::array<bool, 2> flat{};        // r/v constant through the slice
};

// A ray's distance (radians) and delay time tau (seconds) over a stretch of the model.
struct Leg {
    double dist = 0, tau = 0;
    bool ok = false;
};

inline double SafeAcos(double x) { return std::acos(std::clamp(x, -1.0, 1.0)); }

// Adds a slice's distance and tau for ray parameter p (s/rad), going down from its top, where
// p < et. Returns true when the ray turns inside the slice or at its bottom.
inline bool AddSlice(double p, double rt, double rb, double et, double eb, double k, bool flat, double& dist,
                     double& tau) {
    if (flat) {
        const double q = std::sqrt(et * et - p * p);
        const double lr = std::log(rt / rb);
        dist += p * lr / q;
        tau += q * lr;
        return false;
    }
    const double qt = std::sqrt(et * et - p * p);
    const double at = SafeAcos(p / et);
    if (p >= eb) {  // turns where r/v = p: the bottom terms vanish
        dist += k * at;
        tau += k * (qt - p * at);
        return true;
    }
    const double qb = std::sqrt(eb * eb - p * p);
    const double ab = SafeAcos(p / eb);
    dist += k * (at - ab);
    tau += k * ((qt - p * at) - (qb - p * ab));
    return false;
}

inline void SetSliceShape(Slice& s) {
    for (const Wave w : kWaves) {
        s.flat[w] = false;
        const double et = s.et[w];
        const double eb = s.eb[w];
        if (s.rb <= 0) {  // the centre: velocity constant, r/v proportional to r
            s.k[w] = 1.0;
            continue;
        }
        if (et <= 0 || eb <= 0) {  // no shear waves in a fluid
            s.k[w] = 0.0;
            continue;
        }
        const double le = std::log(et / eb);
        const double lr = std::log(s.rt / s.rb);
        if (std::fabs(le) < 1e-12) {
            s.flat[w] = true;
            s.k[w] = 0.0;
        } else {
            s.k[w] = lr / le;
        }
    }
}

// Between two rays, finds the ray whose cubic tau has slope -target and returns its time and
// ray parameter (s/rad).
inline void Between(double p0, double p1, double x0, double x1, double t0, double t1, double target, double& time,
                    double& ray) {
    const double h = p1 - p0;
    const double m0 = -x0, m1 = -x1;
    const double d = (t0 - t1) / h;
    // -X(s) = a s^2 + b s + m0 for s in [0, 1]; solve -X(s) = -target
    const double a = 6 * d + 3 * m0 + 3 * m1;
    const double b = -6 * d - 4 * m0 - 2 * m1;
    const double c = m0 + target;
    const double lin = x1 != x0 ? (target - x0) / (x1 - x0) : 0.5;
    double s = -1;
    auto consider = [&](double r) {
        if (!(r >= -1e-9 && r <= 1 + 1e-9)) return;
        r = std::clamp(r, 0.0, 1.0);
        if (s < 0 || std::fabs(r - lin) < std::fabs(s - lin)) s = r;
    };
    if (std::fabs(a) <= 1e-12 * (std::fabs(b) + std::fabs(c))) {
        if (b != 0) consider(-c / b);
    } else {
        const double disc = b * b - 4 * a * c;
        if (disc >= 0) {
            const double q = -0.5 * (b + std::copysign(std::sqrt(disc), b));
            consider(q / a);
            if (q != 0) consider(c / q);
        }
    }
    if (s < 0) s = std::clamp(lin, 0.0, 1.0);
    const double s2 = s * s, s3 = s2 * s;
    const double tauS =
        (2 * s3 - 3 * s2 + 1) * t0 + (s3 - 2 * s2 + s) * h * m0 + (-2 * s3 + 3 * s2) * t1 + (s3 - s2) * h * m1;
    ray = p0 + s * h;
    time = tauS + ray * target;
}

}  // namespace traveltime
