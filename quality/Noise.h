// The noise of a channel as probabilistic power spectral densities (McNamara and Buland, 2004)
// computed as ObsPy's PPSD (version 3) computes them: segments of a set length, each a Welch
// average of detrended, tapered sub-windows, in acceleration, averaged in decibels over one
// octave every eighth of an octave; the histogram of those over -200 to -50 dB; Peterson's
// (1993) noise models to hold them against.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace noise {

// The largest power of two not above x (x >= 1).
int PrevPow2(double x);

// What a channel's rate and the segment length and overlap make: the numbers and axes a PPSD
// stores, each computed in the order of operations ObsPy computes it, so that they are equal.
struct Setup {
    double rate = 0.0;                           // samples per second
    double length = 3600.0;                      // seconds a segment
    double overlap = 0.5;                        // of a segment by the next
    std::int64_t len = 0;                        // samples a segment: int(rate * length)
    int nfft = 0;                                // samples a sub-window
    int nlap = 0;                                // samples a sub-window shares with the next
    std::vector<double> periods;                 // 1 / f for the frequencies above 0, ascending
    std::array<std::vector<double>, 5> binning;  // left edge, left x-edge, centre, right x-edge, right edge
    std::vector<double> dbEdges;                 // -200 to -50 in 1 dB
    std::vector<std::pair<int, int>> bins;       // each bin's [first, last) index into periods
    std::int64_t StepNs() const;                 // from one segment's start to the next's
    std::size_t Bins() const { return bins.size(); }
    // Frequencies of the transform's grid: k * Df() for k = 0 .. nfft / 2.
    double Df() const;
};

// Empty with the reason when the values make no PPSD: a sub-window of fewer than 16 samples
// (the segment too short for the rate), an overlap outside [0, 1).
std::optional<Setup> MakeSetup(double rate, double length, double overlap, std::string& why);

// ObsPy's cosine_taper(n, p): a half cosine over p / 2 of the window at each end.
std::vector<double> CosineTaper(int n, double p);

// The transform of one channel's segments: one FFTW plan and its buffers, reused.
class Estimator {
public:
    explicit Estimator(const Setup& setup);
    ~Estimator();
    Estimator(const Estimator&) = delete;
    Estimator& operator=(const Estimator&) = delete;

    // The one-sided density of a segment of setup.len samples as matplotlib's mlab.psd gives it
    // (detrend_linear, the taper as window, noverlap nlap, scale_by_freq): nfft / 2 + 1 values
    // from frequency 0 up, in counts squared per hertz.
    std::span<const double> Density(const float* segment);
    // The segment's binned acceleration density in dB: the density above frequency 0 times
    // `factor` (ω² / |velocity response|², one value a frequency from the lowest up), values
    // under the smallest double set to it, averaged over each bin. NaN for a bin that holds
    // no frequency.
    void Binned(const float* segment, std::span<const double> factor, std::vector<float>& out);

private:
    const Setup& setup_;
    std::vector<double> window_;
    double windowPower_ = 0.0;  // Σ w²
    double* in_ = nullptr;
    void* out_ = nullptr;  // fftw_complex[nfft / 2 + 1]
    void* plan_ = nullptr;
    std::vector<double> power_;
    std::vector<double> db_;
};

// The stack of a channel's binned densities: per period bin, how many fall in each dB bin
// (a value below the first or above the last edge in the first or last bin, as ObsPy counts).
struct Histogram {
    std::size_t periodBins = 0, dbBins = 0;
    std::vector<std::int64_t> counts;  // [period bin][dB bin]
    std::int64_t segments = 0;
    std::int64_t At(std::size_t p, std::size_t d) const { return counts[p * dbBins + d]; }
};
Histogram Stack(const Setup& setup, const std::vector<std::vector<float>>& psds);
// Per period bin: the lower edge of the dB bin where the cumulative share first reaches
// `percent`, as ObsPy's get_percentile; the centre of the fullest dB bin, as its get_mode.
std::vector<double> Percentile(const Setup& setup, const Histogram& h, double percent);
std::vector<double> Mode(const Setup& setup, const Histogram& h);

// Peterson's (1993) new low and high noise models, dB of (m/s²)²/Hz at a period in seconds;
// NaN outside 0.1 to 100,000 s.
double Nlnm(double period);
double Nhnm(double period);
// Their segment tables: period at which the segment begins, A, B (dB = A + B log10 P); the
// last row holds the end period alone.
struct ModelSegment {
    double period, a, b;
};
std::span<const ModelSegment> NlnmTable();
std::span<const ModelSegment> NhnmTable();

// MUSTANG's pct_above_nhnm and pct_below_nlnm over the bins whose centre lies in [lo, hi)
// seconds and inside the models' range: the percent of (segment, bin) values above the high
// model, and below the low. Empty when no such value exists.
struct ModelShares {
    double aboveNhnm = 0.0, belowNlnm = 0.0;
    std::int64_t values = 0;
};
std::optional<ModelShares> Shares(const Setup& setup, const std::vector<std::vector<float>>& psds, double lo,
                                  double hi);

}  // namespace noise
