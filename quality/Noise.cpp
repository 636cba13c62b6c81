// Power spectral densities of noise as ObsPy's PPSD computes them, and Peterson's models.
#include "quality/Noise.h"

#include <fftw3.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <numbers>

namespace noise {

namespace {

// A sub-window detrended by its line (mean my, slope b about the middle) and tapered, and the
// squared moduli of its transform added up: the loops of every window, in vector lanes where
// the processor has them.
// Σ y and Σ (i - mx) y over n samples (n a multiple of 16), in two vectors of four lanes a
// sum (the compiler keeps a sum's additions in order, so the lanes are written out).
using Double4 = double __attribute__((vector_size(32)));
using Float4 = float __attribute__((vector_size(16)));
__attribute__((target_clones("avx2", "default"))) void Sums(const float* y, int n, double mx, double& sy, double& sxy) {
    Double4 s0 = {0, 0, 0, 0}, s1 = s0, t0 = s0, t1 = s0;
    Double4 x0 = {-mx, 1 - mx, 2 - mx, 3 - mx};
    Double4 x1 = x0 + 4.0;
    for (int i = 0; i < n; i += 8) {
        Float4 f0, f1;
        std::memcpy(&f0, y + i, sizeof f0);
        std::memcpy(&f1, y + i + 4, sizeof f1);
        const Double4 v0 = __builtin_convertvector(f0, Double4);
        const Double4 v1 = __builtin_convertvector(f1, Double4);
        s0 += v0;
        s1 += v1;
        t0 += x0 * v0;
        t1 += x1 * v1;
        x0 += 8.0;
        x1 += 8.0;
    }
    const Double4 s = s0 + s1, t = t0 + t1;
    sy = (s[0] + s[1]) + (s[2] + s[3]);
    sxy = (t[0] + t[1]) + (t[2] + t[3]);
}
__attribute__((target_clones("avx2", "default"))) void DetrendTaper(double* in, const float* y, const double* w, int n,
                                                                    double mx, double my, double b) {
    for (int i = 0; i < n; ++i)
        in[i] = ((y[i] - my) - b * (static_cast<double>(i) - mx)) * w[i];
}
__attribute__((target_clones("avx2", "default"))) void AddPower(double* power, const double* spectrum, int bins) {
    for (int j = 0; j < bins; ++j)
        power[j] += spectrum[2 * j] * spectrum[2 * j] + spectrum[2 * j + 1] * spectrum[2 * j + 1];
}

// FFTW's planner is not safe to call from two threads at once.
std::mutex& PlannerLock() {
    static std::mutex m;
    return m;
}

}  // namespace

int PrevPow2(double x) {
    // As ObsPy writes it, int(math.pow(2, math.floor(math.log(x, 2)))): math.log(x, 2) is
    // log(x) / log(2), and its rounding decides the power at exact powers of two.
    return static_cast<int>(std::pow(2.0, std::floor(std::log(x) / std::log(2.0))));
}

std::int64_t Setup::StepNs() const { return std::llround(length * (1.0 - overlap) * 1e9); }

double Setup::Df() const { return 1.0 / (static_cast<double>(nfft) * (1.0 / rate)); }

std::optional<Setup> MakeSetup(double rate, double length, double overlap, std::string& why) {
    if (!(rate > 0.0) || !std::isfinite(rate)) {
        why = "its sampling rate is not a positive number";
        return std::nullopt;
    }
    if (!(overlap >= 0.0 && overlap < 1.0)) {
        why = "the overlap is not in [0, 1)";
        return std::nullopt;
    }
    const double quarter = length * rate / 4.0;
    if (!(quarter >= 16.0) || !std::isfinite(quarter) || quarter > 1e9) {
        why = "a segment of " + std::to_string(length) + " s holds too few samples at " + std::to_string(rate) +
              " Hz (a sub-window needs 16)";
        return std::nullopt;
    }
    Setup s;
    s.rate = rate;
    s.length = length;
    s.overlap = overlap;
    s.nfft = PrevPow2(quarter);
    s.nlap = static_cast<int>(0.75 * s.nfft);
    s.len = static_cast<std::int64_t>(rate * length);

    // numpy's rfftfreq(nfft, 1 / rate): k * (1 / (nfft * d)); periods from the highest
    // frequency down, the zero frequency left out.
    const int half = s.nfft / 2;
    const double val = s.Df();
    s.periods.resize(static_cast<std::size_t>(half));
    for (int k = 1; k <= half; ++k)
        s.periods[static_cast<std::size_t>(half - k)] = 1.0 / (static_cast<double>(k) * val);

    // One octave wide, every eighth of an octave, the first centred on the shortest period;
    // bins whose smoothing range misses the periods are left out.
    const double stepFactor = std::pow(2.0, 0.125);
    const double widthFactor = std::pow(2.0, 1.0);
    const double lo = s.periods.front(), hi = s.periods.back();
    double left = lo / std::pow(widthFactor, 0.5);
    double right = left * widthFactor;
    double centre = std::sqrt(left * right);
    std::vector<double> lefts{left}, rights{right}, centres{centre};
    while (centre < hi) {
        left *= stepFactor;
        right = left * widthFactor;
        centre = std::sqrt(left * right);
        lefts.push_back(left);
        rights.push_back(right);
        centres.push_back(centre);
    }
    const double halfStep = std::pow(stepFactor, 0.5);
    for (std::size_t i = 0; i < lefts.size(); ++i) {
        if (!(rights[i] > lo && lefts[i] < hi)) continue;
        s.binning[0].push_back(lefts[i]);
        s.binning[1].push_back(centres[i] / halfStep);
        s.binning[2].push_back(centres[i]);
        s.binning[3].push_back(centres[i] * halfStep);
        s.binning[4].push_back(rights[i]);
        const auto first = std::lower_bound(s.periods.begin(), s.periods.end(), lefts[i]);
        const auto last = std::upper_bound(s.periods.begin(), s.periods.end(), rights[i]);
        s.bins.emplace_back(static_cast<int>(first - s.periods.begin()), static_cast<int>(last - s.periods.begin()));
    }
    for (int i = 0; i <= 150; ++i)
        s.dbEdges.push_back(-200.0 + static_cast<double>(i));
    return s;
}

std::vector<double> CosineTaper(int n, double p) {
    std::vector<double> w(static_cast<std::size_t>(std::max(n, 0)), 0.0);
    if (n <= 0) return w;
    const int frac = p == 0.0 || p == 1.0 ? static_cast<int>(n * p / 2.0) : static_cast<int>(n * p / 2.0 + 0.5);
    const int idx1 = 0;
    int idx2 = frac - 1;
    int idx3 = n - frac;
    const int idx4 = n - 1;
    if (idx1 == idx2) ++idx2;
    if (idx3 == idx4) --idx3;
    const double pi = std::numbers::pi;
    for (int i = idx1; i <= idx2 && i < n; ++i)
        w[static_cast<std::size_t>(i)] = 0.5 * (1.0 - std::cos(pi * (i - idx1) / (idx2 - idx1)));
    for (int i = std::max(idx2 + 1, 0); i < idx3; ++i)
        w[static_cast<std::size_t>(i)] = 1.0;
    for (int i = std::max(idx3, 0); i <= idx4; ++i)
        w[static_cast<std::size_t>(i)] = 0.5 * (1.0 + std::cos(pi * (idx3 - i) / (idx4 - idx3)));
    if (idx1 == idx2) w[static_cast<std::size_t>(idx1)] = 0.0;
    if (idx3 == idx4) w[static_cast<std::size_t>(idx3)] = 0.0;
    return w;
}

Estimator::Estimator(const Setup& setup) : setup_(setup), window_(CosineTaper(setup.nfft, 0.2)) {
    for (const double w : window_)
        windowPower_ += w * w;
    const auto n = static_cast<std::size_t>(setup.nfft);
    in_ = fftw_alloc_real(n);
    out_ = fftw_alloc_complex(n / 2 + 1);
    std::lock_guard<std::mutex> hold(PlannerLock());
    // Planned by estimate: a measured plan costs more than a channel-day of transforms.
    plan_ = fftw_plan_dft_r2c_1d(setup.nfft, in_, static_cast<fftw_complex*>(out_), FFTW_ESTIMATE);
    power_.resize(n / 2 + 1);
    db_.resize(n / 2);
}

Estimator::~Estimator() {
    std::lock_guard<std::mutex> hold(PlannerLock());
    if (plan_ != nullptr) fftw_destroy_plan(static_cast<fftw_plan>(plan_));
    fftw_free(in_);
    fftw_free(out_);
}

std::span<const double> Estimator::Density(const float* segment) {
    const int n = setup_.nfft;
    const int stride = n - setup_.nlap;
    const auto windows = static_cast<int>((setup_.len - setup_.nlap) / stride);
    std::fill(power_.begin(), power_.end(), 0.0);
    // detrend_linear: the least-squares line over x = 0 .. n - 1, whose mean is (n - 1) / 2
    // and whose variance is (n² - 1) / 12.
    const double mx = (n - 1) / 2.0;
    const double nvar = static_cast<double>(n) * ((static_cast<double>(n) * n - 1.0) / 12.0);
    const double* w = window_.data();
    auto* out = static_cast<fftw_complex*>(out_);
    for (int k = 0; k < windows; ++k) {
        const float* y = segment + static_cast<std::ptrdiff_t>(k) * stride;
        double sy = 0.0, sxy = 0.0;
        Sums(y, n, mx, sy, sxy);
        const double my = sy / n;
        const double b = sxy / nvar;
        DetrendTaper(in_, y, w, n, mx, my, b);
        fftw_execute(static_cast<fftw_plan>(plan_));
        AddPower(power_.data(), &out[0][0], n / 2 + 1);
    }
    // One-sided: twice the power but at 0 and the Nyquist frequency; per hertz and per the
    // window's power; the mean over the sub-windows.
    const double scale = 1.0 / (setup_.rate * windowPower_) / std::max(windows, 1);
    for (int j = 0; j <= n / 2; ++j)
        power_[static_cast<std::size_t>(j)] *= (j == 0 || j == n / 2 ? 1.0 : 2.0) * scale;
    return power_;
}

void Estimator::Binned(const float* segment, std::span<const double> factor, std::vector<float>& out) {
    const std::span<const double> density = Density(segment);
    const int half = setup_.nfft / 2;
    // Period order: index p holds frequency half - p.
    for (int j = 1; j <= half; ++j) {
        double v = density[static_cast<std::size_t>(j)] * factor[static_cast<std::size_t>(j - 1)];
        if (v < DBL_MIN) v = DBL_MIN;
        db_[static_cast<std::size_t>(half - j)] = 10.0 * std::log10(v);
    }
    out.resize(setup_.bins.size());
    for (std::size_t b = 0; b < setup_.bins.size(); ++b) {
        const auto [first, last] = setup_.bins[b];
        if (last <= first) {
            out[b] = std::numeric_limits<float>::quiet_NaN();
            continue;
        }
        double sum = 0.0;
        for (int p = first; p < last; ++p)
            sum += db_[static_cast<std::size_t>(p)];
        out[b] = static_cast<float>(sum / (last - first));
    }
}

Histogram Stack(const Setup& setup, const std::vector<std::vector<float>>& psds) {
    Histogram h;
    h.periodBins = setup.bins.size();
    h.dbBins = setup.dbEdges.size() - 1;
    h.counts.assign(h.periodBins * h.dbBins, 0);
    h.segments = static_cast<std::int64_t>(psds.size());
    for (const std::vector<float>& psd : psds)
        for (std::size_t p = 0; p < h.periodBins && p < psd.size(); ++p) {
            // numpy's searchsorted(edges, v, 'left') - 1: v in (edge i, edge i + 1] is bin i; NaN
            // sorts past the last edge.
            const double v = psd[p];
            std::size_t d =
                std::isnan(v)
                    ? setup.dbEdges.size()
                    : static_cast<std::size_t>(std::lower_bound(setup.dbEdges.begin(), setup.dbEdges.end(), v) -
                                               setup.dbEdges.begin());
            d = d == 0 ? 0 : d - 1;
            d = std::min(d, h.dbBins - 1);
            ++h.counts[p * h.dbBins + d];
        }
    return h;
}

std::vector<double> Percentile(const Setup& setup, const Histogram& h, double percent) {
    std::vector<double> out(h.periodBins);
    const double share = percent / 100.0;
    for (std::size_t p = 0; p < h.periodBins; ++p) {
        std::int64_t total = 0;
        for (std::size_t d = 0; d < h.dbBins; ++d)
            total += h.At(p, d);
        const double norm = total == 0 ? 1.0 : static_cast<double>(total);
        std::int64_t run = 0;
        std::size_t i = 0;
        for (; i < h.dbBins; ++i) {
            run += h.At(p, i);
            const double cum = static_cast<double>(run) / norm;
            if (share == 0.0 ? cum > share : cum >= share) break;
        }
        out[p] = setup.dbEdges[std::min(i, setup.dbEdges.size() - 1)];
    }
    return out;
}

std::vector<double> Mode(const Setup& setup, const Histogram& h) {
    std::vector<double> out(h.periodBins);
    for (std::size_t p = 0; p < h.periodBins; ++p) {
        std::size_t best = 0;
        for (std::size_t d = 1; d < h.dbBins; ++d)
            if (h.At(p, d) > h.At(p, best)) best = d;
        out[p] = (setup.dbEdges[best] + setup.dbEdges[best + 1]) / 2.0;
    }
    return out;
}

namespace {

// Peterson, J. (1993): Observations and modeling of seismic background noise. U.S. Geological
// Survey Open-File Report 93-322, Table 1 (NLNM) and Table 2 (NHNM): from each period on, the
// model is A + B log10(P) dB of (m/s²)²/Hz.
constexpr ModelSegment kNlnm[] = {
    {0.10, -162.36, 5.64},      {0.17, -166.70, 0.00},    {0.40, -170.00, -8.30},   {0.80, -166.40, 28.90},
    {1.24, -168.60, 52.48},     {2.40, -159.98, 29.81},   {4.30, -141.10, 0.00},    {5.00, -71.36, -99.77},
    {6.00, -97.26, -66.49},     {10.00, -132.18, -31.57}, {12.00, -205.27, 36.16},  {15.60, -37.65, -104.33},
    {21.90, -114.37, -47.10},   {31.60, -160.58, -16.28}, {45.00, -187.50, 0.00},   {70.00, -216.47, 15.70},
    {101.00, -185.00, 0.00},    {154.00, -168.34, -7.61}, {328.00, -217.43, 11.90}, {600.00, -258.28, 26.60},
    {10000.00, -346.88, 48.75}, {100000.00, 0.0, 0.0},
};
constexpr ModelSegment kNhnm[] = {
    {0.10, -108.73, -17.23}, {0.22, -150.34, -80.50}, {0.32, -122.31, -23.87},  {0.80, -116.85, 32.51},
    {3.80, -108.48, 18.08},  {4.60, -74.66, -32.95},  {6.30, 0.66, -127.18},    {7.90, -93.37, -22.42},
    {15.40, 73.54, -162.98}, {20.00, -151.52, 10.01}, {354.80, -206.66, 31.63}, {100000.00, 0.0, 0.0},
};

double Model(std::span<const ModelSegment> table, double period) {
    if (!(period >= table.front().period && period <= table.back().period)) return std::nan("");
    std::size_t i = 0;
    while (i + 2 < table.size() && period >= table[i + 1].period)
        ++i;
    return table[i].a + table[i].b * std::log10(period);
}

}  // namespace

std::span<const ModelSegment> NlnmTable() { return kNlnm; }
std::span<const ModelSegment> NhnmTable() { return kNhnm; }
double Nlnm(double period) { return Model(kNlnm, period); }
double Nhnm(double period) { return Model(kNhnm, period); }

std::optional<ModelShares> Shares(const Setup& setup, const std::vector<std::vector<float>>& psds, double lo,
                                  double hi) {
    ModelShares s;
    std::int64_t above = 0, below = 0;
    for (std::size_t b = 0; b < setup.bins.size(); ++b) {
        const double p = setup.binning[2][b];
        if (!(p >= lo && p < hi)) continue;
        const double high = Nhnm(p), low = Nlnm(p);
        if (std::isnan(high) || std::isnan(low)) continue;
        for (const std::vector<float>& psd : psds) {
            if (b >= psd.size() || std::isnan(psd[b])) continue;
            ++s.values;
            above += psd[b] > high;
            below += psd[b] < low;
        }
    }
    if (s.values == 0) return std::nullopt;
    s.aboveNhnm = 100.0 * static_cast<double>(above) / static_cast<double>(s.values);
    s.belowNlnm = 100.0 * static_cast<double>(below) / static_cast<double>(s.values);
    return s;
}

}  // namespace noise
