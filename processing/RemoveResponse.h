// Instrument response removal: counts to displacement, velocity or acceleration by spectral
// division with a water level and a pre-filter, transforms by FFTW.
#pragma once

#include "metadata/Response.h"

#include <fftw3.h>

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace processing {

enum class GroundUnit { Disp = 0, Vel = 1, Acc = 2 };

struct RemovalOptions {
    GroundUnit unit = GroundUnit::Vel;
    std::optional<std::array<double, 4>> preFilter;  // F1 < F2 < F3 < F4, Hz
    double waterLevelDb = 60.0;
    // The fraction of the trace the taper before the transform covers, split over both ends
    // (ObsPy's taper_fraction of remove_response: 0.05 tapers 2.5 % at each end); 0: none.
    double taper = 0.05;
};

// The taper of the response removal, as ObsPy's remove_response makes it: a quarter cosine
// (0 at the first and last sample, 1 inside) over int(n x fraction / 2 + 0.5) samples at each
// end, in SAC's manner (one sample more at each end); a fraction of 0 leaves the samples.
void ResponseTaper(std::span<double> x, double fraction);

// The transform length for n samples: at least twice n (even), so that what the division
// spreads past either end falls on the padding and never wraps onto the trace.
std::size_t PaddedLength(std::size_t n);

// The cosine pre-filter: 0 below f1 and above f4, 1 from f2 to f3, half cosines between.
double PreFilterAt(const std::array<double, 4>& f, double freq);

// The smallest length >= n whose only prime factors are 2, 3, 5 and 7.
std::size_t FastLength(std::size_t n);

// Removes responses trace after trace; FFTW plans are made once per length and kept.
class ResponseRemoval {
public:
    ResponseRemoval() = default;
    ~ResponseRemoval();
    ResponseRemoval(const ResponseRemoval&) = delete;
    ResponseRemoval& operator=(const ResponseRemoval&) = delete;

    // Replaces the samples (taken at interval `delta` seconds) by ground motion in the unit
    // asked. False, samples untouched, with the reason when the trace can not be done.
    bool Remove(std::span<float> samples, double delta, const metadata::FrequencyResponse& response,
                const RemovalOptions& options, std::string& why);

    // Lets the kept transforms and their buffers go (before steps that need the memory).
    void ReleasePlans();

private:
    struct Plan {
        std::size_t n = 0;
        double* data = nullptr;  // n + 2 doubles: the samples, then their spectrum in place
        fftw_plan forward = nullptr;
        fftw_plan inverse = nullptr;
    };
    Plan& PlanFor(std::size_t n);
    std::map<std::size_t, Plan> plans_;
    static constexpr std::size_t kResponseBlock = 8192;
    std::vector<metadata::Complex> response_;  // one block, reused
};

}  // namespace processing
