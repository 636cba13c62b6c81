// Butterworth filters, zero phase, resampling and detrending against values derived here:
// the digital Butterworth magnitude in closed form (the analog one at the prewarped
// frequency), sinusoids in closed form, the least-squares line computed in the test.
#include "processing/Butterworth.h"
#include "processing/SampleSteps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace {

using processing::FilterKind;
using processing::FilterSpec;

constexpr double kPi = std::numbers::pi;

// The bilinear transform maps f to the analog frequency tan(pi f / fs): a Butterworth filter
// of N poles with corners fc has |H|^2 = 1 / (1 + (W/Wc)^2N) (low-pass), 1 / (1 + (Wc/W)^2N)
// (high-pass) and 1 / (1 + ((W^2 - W1 W2) / (W (W2 - W1)))^2N) (band-pass) there.
double ClosedForm(const FilterSpec& s, double f, double rate) {
    auto w = [&](double x) { return std::tan(kPi * x / rate); };
    const double n2 = 2.0 * s.corners;
    switch (s.kind) {
        case FilterKind::Lowpass:
            return 1 / (1 + std::pow(w(f) / w(s.high), n2));
        case FilterKind::Highpass:
            return 1 / (1 + std::pow(w(s.low) / w(f), n2));
        case FilterKind::Bandpass: {
            const double x = (w(f) * w(f) - w(s.low) * w(s.high)) / (w(f) * (w(s.high) - w(s.low)));
            return 1 / (1 + std::pow(x, n2));
        }
    }
    return 0;
}

TEST(Butterworth, MagnitudeIsTheClosedFormFromAMillihertzToNyquist) {
    const double rate = 100;
    const FilterSpec specs[] = {
        {FilterKind::Lowpass, 0, 2, 4, false},     {FilterKind::Lowpass, 0, 45, 1, false},
        {FilterKind::Highpass, 0.05, 0, 4, false}, {FilterKind::Highpass, 10, 0, 3, false},
        {FilterKind::Bandpass, 0.05, 2, 4, false}, {FilterKind::Bandpass, 0.01, 0.1, 2, false},
        {FilterKind::Bandpass, 1, 20, 5, false},   {FilterKind::Bandpass, 0.002, 40, 6, false},
    };
    for (const FilterSpec& s : specs) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(s.kind) << " " << s.low << "-" << s.high << " N"
                                        << s.corners);
        std::string why;
        const auto sections = processing::DesignButterworth(s, rate, why);
        ASSERT_FALSE(sections.empty()) << why;
        EXPECT_EQ(sections.size(),
                  static_cast<std::size_t>((s.kind == FilterKind::Bandpass ? 2 * s.corners : s.corners) + 1) / 2);
        for (double f = 0.001; f < rate / 2; f *= 1.05) {
            const double got = std::norm(processing::ResponseAt(sections, f, rate));
            EXPECT_NEAR(got, ClosedForm(s, f, rate), 1e-6) << f << " Hz";
        }
        // Half the power at the corners; all of it at the band's centre.
        if (s.kind != FilterKind::Highpass) {
            EXPECT_NEAR(std::norm(processing::ResponseAt(sections, s.high, rate)), 0.5, 1e-6);
        }
        if (s.kind != FilterKind::Lowpass) {
            EXPECT_NEAR(std::norm(processing::ResponseAt(sections, s.low, rate)), 0.5, 1e-6);
        }
        if (s.kind == FilterKind::Bandpass) {
            const double centre =
                rate / kPi * std::atan(std::sqrt(std::tan(kPi * s.low / rate) * std::tan(kPi * s.high / rate)));
            EXPECT_NEAR(std::norm(processing::ResponseAt(sections, centre, rate)), 1.0, 1e-9);
        }
    }
}

TEST(Butterworth, BadCornersAreRefused) {
    struct Case {
        FilterSpec spec;
        const char* said;
    };
    const Case cases[] = {
        {{FilterKind::Lowpass, 0, 50, 4, false}, "not between 0 and the Nyquist frequency (50 Hz)"},
        {{FilterKind::Highpass, 60, 0, 4, false}, "not between 0 and the Nyquist frequency"},
        {{FilterKind::Bandpass, 2, 1, 4, false}, "not in rising order"},
        {{FilterKind::Bandpass, 0.1, 1, 0, false}, "at least one corner"},
    };
    for (const Case& c : cases) {
        std::string why;
        EXPECT_TRUE(processing::DesignButterworth(c.spec, 100, why).empty());
        EXPECT_NE(why.find(c.said), std::string::npos) << why;
    }
}

// Forward then backward: the output of a sinusoid in the band is the sinusoid times |H|^2,
// with no shift in time; one pass shifts it by the filter's phase.
TEST(Butterworth, ZeroPhaseHasZeroPhase) {
    const double rate = 100, f = 0.3;  // off the centre, where one pass shifts the phase
    const FilterSpec spec{FilterKind::Bandpass, 0.1, 5, 4, true};
    std::string why;
    const auto sections = processing::DesignButterworth(spec, rate, why);
    const std::size_t n = 60000;
    std::vector<double> x(n);
    for (std::size_t i = 0; i < n; ++i)
        x[i] = std::sin(2 * kPi * f * static_cast<double>(i) / rate);
    std::vector<double> once = x;
    processing::ApplySections(sections, x, true);
    processing::ApplySections(sections, once, false);
    const double gain = ClosedForm(spec, f, rate);
    double worst = 0, shifted = 0;
    for (std::size_t i = n / 4; i < 3 * n / 4; ++i) {
        const double want = gain * std::sin(2 * kPi * f * static_cast<double>(i) / rate);
        worst = std::max(worst, std::fabs(x[i] - want));
        shifted = std::max(
            shifted, std::fabs(once[i] - std::sqrt(gain) * std::sin(2 * kPi * f * static_cast<double>(i) / rate)));
    }
    EXPECT_LT(worst, 1e-4);
    EXPECT_GT(shifted, 0.1);  // one pass does shift it
}

// Sinusoids resampled: in the band, their closed form at the new grid's times (the first
// output at the first input's time); above the new Nyquist frequency, next to nothing.
TEST(Resample, SinusoidsInTheBandKeepTheirTimeAndThoseAboveAreGone) {
    struct Case {
        double rate, newRate;
    };
    for (const Case c : {Case{100, 20}, Case{100, 40}, Case{20, 100}, Case{40, 25}, Case{100, 7.3}}) {
        SCOPED_TRACE(testing::Message() << c.rate << " to " << c.newRate);
        const std::size_t n = static_cast<std::size_t>(600 * c.rate);
        const double nyquist = std::min(c.rate, c.newRate) / 2;
        for (const double fraction : {0.05, 0.4, 0.8}) {
            const double f = fraction * nyquist, phase = 0.3;
            std::vector<double> x(n);
            for (std::size_t i = 0; i < n; ++i)
                x[i] = std::cos(2 * kPi * f * static_cast<double>(i) / c.rate + phase);
            std::string why;
            const std::vector<double> y = processing::Resample(x, c.rate, c.newRate, why);
            ASSERT_FALSE(y.empty()) << why;
            EXPECT_EQ(y.size(),
                      static_cast<std::size_t>(std::floor(static_cast<double>(n - 1) / c.rate * c.newRate + 1e-9)) + 1);
            double worst = 0;
            for (std::size_t k = y.size() / 10; k < y.size() * 9 / 10; ++k)
                worst = std::max(worst,
                                 std::fabs(y[k] - std::cos(2 * kPi * f * static_cast<double>(k) / c.newRate + phase)));
            EXPECT_LT(worst, 1e-3) << f << " Hz";  // flat within 0.1 %, and on the new grid's times
        }
        if (c.newRate < c.rate) {
            // Between the new Nyquist frequency and the old one: at least 80 dB down in energy.
            for (const double fraction : {1.05, 1.3, 1.9}) {
                const double f = fraction * c.newRate / 2;
                if (f >= c.rate / 2) continue;
                std::vector<double> x(n);
                for (std::size_t i = 0; i < n; ++i)
                    x[i] = std::cos(2 * kPi * f * static_cast<double>(i) / c.rate);
                std::string why;
                const std::vector<double> y = processing::Resample(x, c.rate, c.newRate, why);
                double energy = 0;
                std::size_t count = 0;
                for (std::size_t k = y.size() / 10; k < y.size() * 9 / 10; ++k, ++count)
                    energy += y[k] * y[k];
                EXPECT_LT(10 * std::log10(energy / static_cast<double>(count) / 0.5), -80) << f << " Hz";
            }
        }
    }
}

// The line removed is the least-squares line, computed here by the normal equations of a
// straight line fit in x = t (not the index centred as the step does it).
TEST(Detrend, TheLeastSquaresLineAndTheMean) {
    const std::size_t n = 1001;
    std::vector<double> x(n);
    for (std::size_t i = 0; i < n; ++i)
        x[i] = 3.5 - 0.02 * static_cast<double>(i) + std::sin(0.37 * static_cast<double>(i)) +
               static_cast<double>((i * 7919) % 13) * 0.1;
    double s1 = 0, st = 0, stt = 0, sx = 0, stx = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i);
        s1 += 1;
        st += t;
        stt += t * t;
        sx += x[i];
        stx += t * x[i];
    }
    const double slope = (s1 * stx - st * sx) / (s1 * stt - st * st), icpt = (sx - slope * st) / s1;
    std::vector<double> lin = x, mean = x;
    processing::Detrend(lin, processing::DetrendKind::Linear);
    processing::Detrend(mean, processing::DetrendKind::Demean);
    for (std::size_t i = 0; i < n; ++i) {
        EXPECT_NEAR(lin[i], x[i] - (icpt + slope * static_cast<double>(i)), 1e-9);
        EXPECT_NEAR(mean[i], x[i] - sx / s1, 1e-12);
    }
}

}  // namespace
