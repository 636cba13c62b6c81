#include "processing/SampleSteps.h"

#include "base/mystd.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>

namespace processing {

void Detrend(std::span<double> x, DetrendKind kind) {
    const std::size_t n = x.size();
    if (n == 0) return;
    double mean = 0;
    for (const double v : x)
        mean += v;
    mean /= static_cast<double>(n);
    if (kind == DetrendKind::Demean || n < 2) {
        for (double& v : x)
            v -= mean;
        return;
    }
    // The line a + b (i - c) with c the mean index: b = S(i - c) x / S(i - c)^2.
    const double c = 0.5 * static_cast<double>(n - 1);
    double sxy = 0, sxx = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double d = static_cast<double>(i) - c;
        sxy += d * x[i];
        sxx += d * d;
    }
    const double b = sxy / sxx;
    for (std::size_t i = 0; i < n; ++i)
        x[i] -= mean + b * (static_cast<double>(i) - c);
}

std::size_t TaperWidth(std::size_t n, double fraction) {
    return std::min(n / 2, static_cast<std::size_t>(std::floor(fraction * static_cast<double>(n))));
}

double HannWeight(std::size_t i, std::size_t width) {
    return 0.5 * (1.0 - std::cos(std::numbers::pi * static_cast<double>(i) / static_cast<double>(width)));
}

void Taper(std::span<double> x, double fraction) {
    const std::size_t n = x.size(), width = TaperWidth(n, fraction);
    for (std::size_t i = 0; i < width; ++i) {
        const double w = HannWeight(i, width);
        x[i] *= w;
        x[n - 1 - i] *= w;
    }
}

std::vector<double> Resample(std::span<const double> x, double rate, double newRate, std::string& why) {
    if (x.empty()) return {};
    // The library's set-up does not end for ratios far beyond any seismic use (1e-8 and below).
    const double ratio = newRate / rate;
    if (!(ratio >= kLeastRatio && ratio <= kMostRatio)) {
        why = Format("%g Hz from %g Hz is a ratio of %g, outside the %g to %g the resampler serves", newRate, rate,
                     ratio, kLeastRatio, kMostRatio);
        return {};
    }
    // The new grid from the first sample's time to the last one's.
    const double span = static_cast<double>(x.size() - 1) / rate;
    if (!(span * newRate >= 1.0 - 1e-9)) {
        why = Format("at %g Hz its %.6g s would hold a single sample", newRate, span);
        return {};
    }
    const auto m = static_cast<std::size_t>(std::floor(span * newRate + 1e-9)) + 1;
    // The library gives about n newRate / rate samples, which can stop one short of a grid
    // point at the last input time: the last sample goes on a little, held, to reach it.
    const auto extra = static_cast<std::size_t>(std::ceil(1.0 / ratio)) + 2;
    std::vector<double> in(x.begin(), x.end());
    in.resize(x.size() + extra, x.back());
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
    // High quality (20 bits: about 120 dB down past the band), linear phase: no time shift.
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ | SOXR_LINEAR_PHASE, SOXR_DOUBLE_PRECISION);
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_error_t error = nullptr;
    std::unique_ptr<soxr, void (*)(soxr_t)> r(soxr_create(rate, newRate, 1, &error, &io, &quality, &runtime),
                                              soxr_delete);
    if (error != nullptr || r == nullptr) {
        why = std::string("the resampler can not be made: ") + soxr_strerror(error);
        return {};
    }
    // The library delays nothing it gives out: its output begins at the first input sample.
    // It is fed whole, then flushed, and gives about n newRate / rate samples.
    std::vector<double> out(m + static_cast<std::size_t>(std::ceil(static_cast<double>(extra) * ratio)) + 16);
    std::size_t done = 0, used = 0, got = 0;
    error = soxr_process(r.get(), in.data(), in.size(), &used, out.data(), out.size(), &got);
    done += got;
    while (error == nullptr && done < out.size()) {
        error = soxr_process(r.get(), nullptr, 0, nullptr, out.data() + done, out.size() - done, &got);
        if (got == 0) break;
        done += got;
    }
    if (error != nullptr) {
        why = std::string("the resampler failed: ") + soxr_strerror(error);
        return {};
    }
    out.resize(std::min(done, m));
    if (out.size() < m) {
        why = Format("the resampler gave %zu of the %zu samples of the new grid", out.size(), m);
        return {};
    }
    return out;
}

}  // namespace processing
