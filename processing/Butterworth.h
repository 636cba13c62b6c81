// Butterworth filters as the field designs them: the analog prototype of N poles, moved to its
// corners (low-pass, high-pass, or band-pass by the low-to-band-pass transform), made digital
// by the bilinear transform with prewarped corners, and run as second-order sections in double
// precision, once forward or forward then backward (zero phase, no padding).
#pragma once

#include <array>
#include <complex>
#include <span>
#include <string>
#include <vector>

namespace processing {

enum class FilterKind { Lowpass, Highpass, Bandpass };

struct FilterSpec {
    FilterKind kind = FilterKind::Bandpass;
    double low = 0;   // Hz: the high-pass corner, or the band's lower one
    double high = 0;  // Hz: the low-pass corner, or the band's upper one
    int corners = 4;  // the prototype's poles
    bool zerophase = false;
};

// One section: b0 + b1 z^-1 + b2 z^-2 over 1 + a1 z^-1 + a2 z^-2.
struct Biquad {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
};

// The sections of the filter for samples at `rate` Hz; empty with the reason when a corner is
// not between 0 and the Nyquist frequency, the corners are in the wrong order, or there are
// fewer than one.
std::vector<Biquad> DesignButterworth(const FilterSpec& spec, double rate, std::string& why);

// The filter's response at f Hz (samples at `rate` Hz).
std::complex<double> ResponseAt(std::span<const Biquad> sections, double f, double rate);

// Runs the sections over the samples in place (zero initial state), once, or forward and then
// backward for zero phase.
void ApplySections(std::span<const Biquad> sections, std::span<double> x, bool zerophase);

}  // namespace processing
