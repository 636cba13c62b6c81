// The synthetic ground motion of the sample archives: three earthquakes, the sample stations
// and their sensors, and what each sensor records at a time (seeded noise, and P and S wave
// trains at the arrivals ak135 predicts).
#pragma once

#include <cstdint>
#include <vector>

namespace samplefiles {

struct Quake {
    int jday, hour, minute;
    double second;
    double lat, lon, depth, mag;
    const char* region;
};

inline constexpr int kYear = 2004;
inline constexpr int kFirstDay = 123;
inline constexpr double kDelta = 0.01;
inline constexpr int kPerHour = 360000;

inline const Quake kQuakes[] = {
    {123, 10, 20, 30.5, 38.32, 142.37, 24.0, 6.1, "Near east coast of Honshu"},
    {123, 21, 47, 12.3, -17.95, -178.48, 598.0, 6.4, "Fiji Islands region"},
    {124, 6, 5, 44.0, 36.45, 70.69, 210.0, 5.8, "Hindu Kush region, Afghanistan"},
};

// The sample stations, at distances from the quakes that differ by degrees, and their sensors
// as a data centre would describe them (some not aligned to north).
struct Site {
    const char* sta;
    const char* lat;
    const char* lon;
    const char* elev;
    const char* depth;
    const char* zdip;
    double north;
    const char* remark;
};
inline const Site kSites[] = {{"QRV0", "35.100", "105.000", "1500.0", "0", "-90", 0, "test site"},
                              {"QRV1", "35.412", "104.873", "1843.0", "0", "-90", 0, "synthetic broadband, vault"},
                              {"QRV2", "29.650", "94.360", "3650.0", "120", "-87", 7, "synthetic broadband, borehole"},
                              {"QRV3", "41.770", "123.430", "52.0", "0", "-90", 352, "synthetic short period, hut"},
                              {"QRV4", "24.480", "118.090", "40.0", "0", "-90", 0, "synthetic broadband, SDS archive"}};

// Epoch seconds of a time of the sample year.
double EpochOf(int jday, int hour, int minute, double second);

// What quarvel-events predicts for a quake at the station: distances and azimuths on the
// WGS84 ellipsoid, first P and S in ak135 from the quake's depth.
struct Prediction {
    double km = 0, deg = 0, az = 0, baz = 0;
    double p = 0, s = 0;  // seconds after the origin
};

// The ground under one station.
class SyntheticGround {
public:
    // Predicts the quakes at the station (its "north" sensor at `north` degrees); false, said
    // on standard error, when the model or an arrival is missing.
    bool Predict(double stla, double stlo, double north);
    // One sample of component c (0 Z, 1 N, 2 E) at an absolute time.
    float Sample(std::int64_t index, int c, double t) const;

    std::vector<Prediction> predicted;  // one per quake

private:
    double north_ = 0;              // the azimuth of the station's "north" sensor, degrees
    std::vector<double> arrivals_;  // of P, epoch seconds
};

}  // namespace samplefiles
