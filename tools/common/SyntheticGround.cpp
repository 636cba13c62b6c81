// The synthetic ground motion of the sample archives.
#include "tools/common/SyntheticGround.h"

#include "base/UserTime.h"
#include "traveltime/TravelTime.h"

#include <GeographicLib/Geodesic.hpp>

#include <cmath>
#include <cstdio>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

namespace samplefiles {

double EpochOf(int jday, int hour, int minute, double second) {
    CUserTime t;
    t.SetTime(kYear, 0, jday, hour, minute, 0, 0);
    return static_cast<double>(t.tEpoch) + second;
}

bool SyntheticGround::Predict(double stla, double stlo, double north) {
    north_ = north;
    predicted.clear();
    arrivals_.clear();
    std::string error;
    const std::unique_ptr<traveltime::EarthModel> model = traveltime::EarthModel::Load("ak135", error);
    if (!model) {
        std::fprintf(stderr, "mkarchive: %s\n", error.c_str());
        return false;
    }
    traveltime::TravelTimes times(*model);
    const GeographicLib::Geodesic& wgs84 = GeographicLib::Geodesic::WGS84();
    for (const Quake& q : kQuakes) {
        Prediction r;
        double s12 = 0, azi1 = 0, azi2 = 0;
        r.deg = wgs84.Inverse(q.lat, q.lon, stla, stlo, s12, azi1, azi2);
        r.km = s12 / 1000.0;
        r.az = std::fmod(azi1 + 360.0, 360.0);
        r.baz = std::fmod(azi2 + 180.0 + 360.0, 360.0);
        const auto p = times.SetDepth(q.depth) ? times.First("firstP", r.deg) : std::nullopt;
        const auto sw = times.SetDepth(q.depth) ? times.First("firstS", r.deg) : std::nullopt;
        if (!p || !sw) {
            std::fprintf(stderr, "mkarchive: no first P or S at %.2f degrees\n", r.deg);
            return false;
        }
        r.p = p->time;
        r.s = sw->time;
        predicted.push_back(r);
        // P arrival times, computed once and not for every sample.
        arrivals_.push_back(EpochOf(q.jday, q.hour, q.minute, q.second) + r.p);
    }
    return true;
}

// One sample of component c (0 Z, 1 N, 2 E) at an absolute time: seeded noise plus the
// P and S wave trains of every quake.
float SyntheticGround::Sample(std::int64_t index, int c, double t) const {
    std::uint64_t x = static_cast<std::uint64_t>(index) * 6364136223846793005ULL +
                      static_cast<std::uint64_t>(c + 1) * 1442695040888963407ULL;
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    double v = (static_cast<double>(x % 2001) - 1000.0) / 50.0;
    for (std::size_t k = 0; k < arrivals_.size(); ++k) {
        const Quake& q = kQuakes[k];
        const double p = t - arrivals_[k];
        if (p < 0 || p > 3000) continue;
        const double s = p - (predicted[k].s - predicted[k].p);
        const double amp = std::pow(10.0, q.mag - 3.0);
        // The ground moves as the waves do: P up and along the path (radial), S mostly across
        // it (transverse) with some radial; each horizontal sensor records the motion along its
        // own azimuth, so R and T come apart when the traces are rotated.
        const double toRad = M_PI / 180.0;
        const double radial = (predicted[k].baz + 180.0) * toRad, sensor = (north_ + (c == 2 ? 90.0 : 0.0)) * toRad;
        const double onR = std::cos(radial - sensor), onT = std::cos(radial + M_PI / 2 - sensor);
        const double pGain = c == 0 ? 1.0 : 0.5 * onR;
        const double sGain = c == 0 ? 0.6 : 0.5 * onR + 1.6 * onT;
        v += pGain * amp * std::exp(-p / 20.0) * std::sin(2 * M_PI * 1.1 * p);
        if (s >= 0) v += sGain * amp * std::exp(-s / 40.0) * std::sin(2 * M_PI * 0.4 * s);
    }
    // +0.0: a rounded -0.3 is no negative zero, as an integer sample is none.
    return static_cast<float>(std::round(v)) + 0.0F;
}

}  // namespace samplefiles
