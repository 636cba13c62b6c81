// The steps over a trace's samples that need no metadata: the mean or the least-squares line
// removed, a cosine (Hann) taper at each end, and resampling to another rate (libsoxr).
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

namespace processing {

enum class DetrendKind { Demean, Linear };
// Removes the mean, or the least-squares line through the samples against their index.
void Detrend(std::span<double> x, DetrendKind kind);

// The taper's width, in samples, for a fraction of n at each end (never more than half).
std::size_t TaperWidth(std::size_t n, double fraction);
// The Hann weight of sample i (0 <= i < width) of a taper `width` samples wide: it rises from
// 0 at the trace's end towards 1.
double HannWeight(std::size_t i, std::size_t width);
// Tapers both ends of the samples over a fraction of their number.
void Taper(std::span<double> x, double fraction);

// The ratios of new rate to old the resampler serves.
inline constexpr double kLeastRatio = 1e-6;
inline constexpr double kMostRatio = 1e6;

// Resamples from `rate` to `newRate` Hz with a linear-phase anti-alias filter that passes
// 0.913 of the lower Nyquist frequency flat and stops from it on by more than 100 dB. The
// first output sample lies at the time of the first input sample; outputs reach the last
// input sample's time, no further. Empty with the reason when the library refuses.
std::vector<double> Resample(std::span<const double> x, double rate, double newRate, std::string& why);

}  // namespace processing
