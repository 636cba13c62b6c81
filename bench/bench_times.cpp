// Travel-time throughput: events at random depths, each to stations at random distances, the
// first P and first S of every event-station pair, on one core. Prints the time of the whole
// (model load excluded) for a grid of event and station counts, min and median of five
// rounds each, so that the cost per event and per pair can be read off.
#include "traveltime/TravelTime.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

struct Result {
    double seconds = 0;
    double checksum = 0;
    long missing = 0;
};

Result Run(const traveltime::EarthModel& model, int events, int stations, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> depth(0.0, 700.0), dist(0.0, 180.0);
    std::vector<double> depths(static_cast<std::size_t>(events));
    std::vector<double> dists(static_cast<std::size_t>(events) * static_cast<std::size_t>(stations));
    for (double& d : depths)
        d = depth(rng);
    for (double& d : dists)
        d = dist(rng);
    Result r;
    traveltime::TravelTimes times(model);
    const auto t0 = std::chrono::steady_clock::now();
    std::size_t k = 0;
    for (const double d : depths) {
        times.SetDepth(d);
        for (int s = 0; s < stations; ++s, ++k) {
            for (const char* phase : {"firstP", "firstS"}) {
                const auto a = times.First(phase, dists[k]);
                if (a)
                    r.checksum += a->time;
                else
                    ++r.missing;
            }
        }
    }
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return r;
}

}  // namespace

int main() {
    std::string error;
    const auto model = traveltime::EarthModel::Load("ak135", error);
    if (!model) {
        std::fprintf(stderr, "bench_times: %s\n", error.c_str());
        return 1;
    }
    std::printf("travel times, ak135, firstP and firstS per pair, one core (5 rounds: min / median s)\n");
    std::printf("%8s %8s %12s %10s %10s %14s\n", "events", "stations", "pairs", "min", "median", "ns/pair(med)");
    const int grid[][2] = {{2000, 500}, {1000, 500}, {4000, 500}, {2000, 250}, {2000, 1000}, {2000, 1}};
    for (const auto& g : grid) {
        std::vector<double> secs;
        Result last;
        for (unsigned round = 0; round < 5; ++round) {
            last = Run(*model, g[0], g[1], 42 + round);
            secs.push_back(last.seconds);
        }
        std::sort(secs.begin(), secs.end());
        const double pairs = static_cast<double>(g[0]) * g[1];
        std::printf("%8d %8d %12.0f %10.3f %10.3f %14.1f\n", g[0], g[1], pairs, secs.front(), secs[2],
                    secs[2] / pairs * 1e9);
        if (last.missing != 0) std::printf("  (%ld pairs without an arrival)\n", last.missing);
    }
    return 0;
}
