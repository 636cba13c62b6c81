#include "processing/RemoveResponse.h"

#include "base/mystd.h"
#include "processing/SampleSteps.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <vector>

namespace processing {

using metadata::Complex;

double PreFilterAt(const std::array<double, 4>& f, double freq) {
    if (freq <= f[0] || freq >= f[3]) return 0.0;
    if (freq < f[1]) return 0.5 * (1.0 - std::cos(std::numbers::pi * (freq - f[0]) / (f[1] - f[0])));
    if (freq > f[2]) return 0.5 * (1.0 + std::cos(std::numbers::pi * (freq - f[2]) / (f[3] - f[2])));
    return 1.0;
}

std::size_t FastLength(std::size_t n) {
    for (std::size_t m = std::max<std::size_t>(n, 1);; ++m) {
        std::size_t r = m;
        for (const std::size_t p : {2U, 3U, 5U, 7U})
            while (r % p == 0)
                r /= p;
        if (r == 1) return m;
    }
}

void ResponseTaper(std::span<double> x, double fraction) {
    const auto n = static_cast<long>(x.size());
    if (!(fraction > 0.0) || n < 2) return;
    const double f = std::min(fraction, 1.0);
    const auto frac =
        static_cast<long>(f == 1.0 ? static_cast<double>(n) * f / 2.0 : static_cast<double>(n) * f / 2.0 + 0.5);
    long idx1 = 0, idx2 = frac - 1, idx3 = n - frac, idx4 = n - 1;
    ++idx2;  // SAC's taper: one sample more at each end
    --idx3;
    if (idx1 == idx2) ++idx2;
    if (idx3 == idx4) --idx3;
    idx2 = std::min(idx2, n - 1);
    idx3 = std::max(idx3, 0L);
    const double half = std::numbers::pi / 2.0;
    // Each end from its own formula; where both reach (a taper over the whole trace) the end's
    // weight holds, as ObsPy writes it last.
    std::vector<double> w(static_cast<std::size_t>(n), 1.0);
    for (long i = idx1; i <= idx2; ++i)
        w[static_cast<std::size_t>(i)] =
            std::cos(half * static_cast<double>(idx2 - i) / static_cast<double>(idx2 - idx1));
    for (long i = idx3; i <= idx4; ++i)
        w[static_cast<std::size_t>(i)] =
            std::cos(half * static_cast<double>(i - idx3) / static_cast<double>(idx4 - idx3));
    for (long i = 0; i < n; ++i)
        x[static_cast<std::size_t>(i)] *= w[static_cast<std::size_t>(i)];
}

std::size_t PaddedLength(std::size_t n) { return FastLength(2 * (n + (n & 1))); }

ResponseRemoval::~ResponseRemoval() { ReleasePlans(); }

void ResponseRemoval::ReleasePlans() {
    for (auto& [n, p] : plans_) {
        fftw_destroy_plan(p.forward);
        fftw_destroy_plan(p.inverse);
        fftw_free(p.data);
    }
    plans_.clear();
}

ResponseRemoval::Plan& ResponseRemoval::PlanFor(std::size_t n) {
    const auto it = plans_.find(n);
    if (it != plans_.end()) return it->second;
    Plan p;
    p.n = n;
    p.data = fftw_alloc_real(n + 2);
    auto* spectrum = reinterpret_cast<fftw_complex*>(p.data);
    const int len = static_cast<int>(n);
    // In place: the spectrum overwrites the samples; a measured plan is not worth its time for
    // one trace of each length.
    p.forward = fftw_plan_dft_r2c_1d(len, p.data, spectrum, FFTW_ESTIMATE);
    p.inverse = fftw_plan_dft_c2r_1d(len, spectrum, p.data, FFTW_ESTIMATE);
    return plans_.emplace(n, p).first->second;
}

bool ResponseRemoval::Remove(std::span<float> samples, double delta, const metadata::FrequencyResponse& response,
                             const RemovalOptions& o, std::string& why) {
    const std::size_t npts = samples.size();
    if (npts < 2) {
        why = "it holds fewer than two samples";
        return false;
    }
    if (!(delta > 0) || !std::isfinite(delta)) {
        why = "its sample interval is not positive";
        return false;
    }
    double mean = 0.0;
    for (const float v : samples) {
        if (!std::isfinite(v)) {
            why = "it holds samples that are not finite numbers";
            return false;
        }
        mean += v;
    }
    mean /= static_cast<double>(npts);
    if (npts > (std::size_t{1} << 29)) {
        why = "it is longer than a transform is made for";
        return false;
    }

    const std::size_t n = PaddedLength(npts);
    Plan& plan = PlanFor(n);
    double* x = plan.data;
    // Mean removed, the taper at each end, zeros after.
    for (std::size_t i = 0; i < npts; ++i)
        x[i] = static_cast<double>(samples[i]) - mean;
    ResponseTaper(std::span<double>(x, npts), o.taper);
    std::fill(x + npts, x + n + 2, 0.0);
    fftw_execute(plan.forward);

    // The instrument's response in its own input unit; the water level guards the division
    // by it, and the change of unit is exact: (i2πf)^(u - d), u the unit asked, d the sensed.
    // The response is evaluated block by block, twice (once for its peak, once to divide):
    // a second evaluation costs less than holding the whole response beside the spectrum.
    const std::size_t nf = n / 2 + 1;
    const double df = 1.0 / (static_cast<double>(n) * delta);
    response_.resize(std::min(nf, kResponseBlock));
    double peak2 = 0.0;  // squared magnitudes, no square root per frequency
    double peakF = 0.0;
    for (std::size_t k0 = 0; k0 < nf; k0 += kResponseBlock) {
        const std::span<Complex> block(response_.data(), std::min(kResponseBlock, nf - k0));
        response.OnGrid(df, block, k0);
        for (std::size_t b = 0; b < block.size(); ++b) {
            const std::size_t k = k0 + b;
            const double f = df * static_cast<double>(k);
            // Every frequency the trace needs (the mean aside, and where the pre-filter
            // passes anything) is divided by the response: it must be a number there.
            if (k > 0 && (!o.preFilter || PreFilterAt(*o.preFilter, f) > 0) &&
                !metadata::FrequencyResponse::Usable(block[b])) {
                why = Format("the response of %s is not a finite, non-zero number at %g Hz (stage %d)",
                             response.Channel().c_str(), f, response.StageToBlame(f));
                return false;
            }
            const double a2 = std::norm(block[b]);
            if (std::isfinite(a2) && a2 > peak2) peak2 = a2, peakF = f;
        }
    }
    if (!(peak2 > 0)) {
        why = Format("the response of %s is zero at every frequency (stage %d)", response.Channel().c_str(),
                     response.StageToBlame(1.0));
        return false;
    }
    // Where |H| is below the water level it is held there, its phase kept.
    const double level = std::sqrt(peak2) * std::pow(10.0, -o.waterLevelDb / 20.0);
    const double level2 = level * level;
    const int power = static_cast<int>(o.unit) - response.InputDerivatives();
    auto* spec = reinterpret_cast<Complex*>(x);
    const double scale = 1.0 / static_cast<double>(n);  // FFTW's transforms are not normalized
    for (std::size_t k0 = 0; k0 < nf; k0 += kResponseBlock) {
        const std::span<Complex> block(response_.data(), std::min(kResponseBlock, nf - k0));
        response.OnGrid(df, block, k0);
        for (std::size_t b = 0; b < block.size(); ++b) {
            const std::size_t k = k0 + b;
            const Complex h = block[b];
            double a2 = std::norm(h);
            if (k == 0 || !std::isfinite(a2) || a2 == 0.0) {
                spec[k] = 0.0;  // the mean, removed; a frequency the sensor does not see
                continue;
            }
            // Held at the water level: h scaled to |h| = level, so 1/h = conj(h) / (|h| level).
            if (a2 < level2) a2 = std::sqrt(a2) * level;
            double gain = scale;
            if (o.preFilter) gain *= PreFilterAt(*o.preFilter, df * static_cast<double>(k));
            if (gain == 0.0) {
                spec[k] = 0.0;
                continue;
            }
            // spec / h = spec conj(h) / |h|^2, without the library's guarded division.
            const Complex s = spec[k];
            const double g = gain / a2;
            Complex v((s.real() * h.real() + s.imag() * h.imag()) * g, (s.imag() * h.real() - s.real() * h.imag()) * g);
            if (power != 0) {
                // Multiplying by iw is (re, im) -> (-w im, w re); dividing, (w^-1 im, -w^-1 re).
                const double w = 2.0 * std::numbers::pi * df * static_cast<double>(k);
                for (int p = 0; p < power; ++p)
                    v = Complex(-w * v.imag(), w * v.real());
                for (int p = 0; p > power; --p)
                    v = Complex(v.imag() / w, -v.real() / w);
            }
            spec[k] = v;
        }
    }
    fftw_execute(plan.inverse);
    // Ground motion a trace can not hold (beyond single precision) leaves the counts as they are.
    constexpr double kMaxFloat = std::numeric_limits<float>::max();
    for (std::size_t i = 0; i < npts; ++i)
        if (!(std::fabs(x[i]) <= kMaxFloat)) {
            why = Format("removing the response of %s gives samples a trace can not hold (%g; stage %d)",
                         response.Channel().c_str(), x[i], response.StageToBlame(peakF));
            return false;
        }
    for (std::size_t i = 0; i < npts; ++i)
        samples[i] = static_cast<float>(x[i]);
    return true;
}

}  // namespace processing
