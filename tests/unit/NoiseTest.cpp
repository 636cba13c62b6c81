// Noise densities against values worked out here: ObsPy's setup numbers, white noise through a
// known response in closed form (with the bias of averaging decibels derived), a sine's peak,
// the segmenting of runs with a gap and an overlap, the histogram's statistics, Peterson's
// models.
#include "metadata/Inventory.h"
#include "quality/Noise.h"
#include "quality/NoiseRun.h"
#include "tests/support/Fixtures.h"
#include "tools/common/StationXmlWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <vector>

namespace {

constexpr double kPi = std::numbers::pi;

noise::Setup SetupOf(double rate, double length = 3600.0, double overlap = 0.5) {
    std::string why;
    auto s = noise::MakeSetup(rate, length, overlap, why);
    EXPECT_TRUE(s) << why;
    return s ? *s : noise::Setup{};
}

TEST(Noise, SetupEqualsObsPysForCommonRates) {
    // ObsPy's PPSD.__init__ and _setup_period_binning evaluated with numpy for a 3600 s segment
    // (its nfft, nlap and len, and the bins it keeps: their number, first and last centre, and
    // how many frequencies the first three and the last average).
    struct Case {
        double rate;
        int nfft, nlap;
        std::int64_t len;
        std::size_t bins;
        double firstCentre, lastCentre;
        int firstCounts[3];
    };
    const Case cases[] = {
        {1.0, 512, 384, 3600, 65, 1.9999999999999998, 512.0000000000009, {75, 91, 104}},
        {20.0, 16384, 12288, 72000, 105, 0.1, 819.2000000000006, {2400, 2881, 3322}},
        {40.0, 32768, 24576, 144000, 113, 0.05, 819.2000000000006, {4799, 5761, 6643}},
        {100.0, 65536, 49152, 360000, 121, 0.019999999999999997, 655.3600000000004, {9598, 11521, 13285}},
        {200.0, 131072, 98304, 720000, 129, 0.009999999999999998, 655.3600000000004, {19196, 23042, 26569}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        const noise::Setup s = SetupOf(c.rate);
        EXPECT_EQ(s.nfft, c.nfft);
        EXPECT_EQ(s.nlap, c.nlap);
        EXPECT_EQ(s.len, c.len);
        ASSERT_EQ(s.Bins(), c.bins);
        EXPECT_EQ(s.binning[2].front(), c.firstCentre);
        EXPECT_EQ(s.binning[2].back(), c.lastCentre);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(s.bins[static_cast<std::size_t>(i)].second - s.bins[static_cast<std::size_t>(i)].first,
                      c.firstCounts[i]);
        EXPECT_EQ(s.bins.back().second - s.bins.back().first, 1);
        EXPECT_EQ(s.periods.front(), 2.0 / c.rate);
        EXPECT_EQ(s.dbEdges.size(), 151U);
    }
    std::string why;
    EXPECT_FALSE(noise::MakeSetup(1.0, 60.0, 0.5, why)) << "15 samples a sub-window";
    EXPECT_FALSE(noise::MakeSetup(20.0, 3600.0, 1.0, why));
}

TEST(Noise, CosineTaperIsObsPys) {
    // cosine_taper(10, 0.2): frac 1, so the ends move in by one and are 0.
    const std::vector<double> ten = noise::CosineTaper(10, 0.2);
    const std::vector<double> expected = {0, 1, 1, 1, 1, 1, 1, 1, 1, 0};
    EXPECT_EQ(ten, expected);
    // 65536: 6554 samples of half cosine at each end, symmetric.
    const std::vector<double> w = noise::CosineTaper(65536, 0.2);
    EXPECT_EQ(w[0], 0.0);
    EXPECT_NEAR(w[3276], 0.5 * (1 - std::cos(kPi * 3276 / 6553)), 1e-15);
    EXPECT_EQ(w[6553], 1.0);
    EXPECT_EQ(w[32768], 1.0);
    for (std::size_t i = 0; i < w.size(); i += 97)
        EXPECT_NEAR(w[i], w[w.size() - 1 - i], 1e-12) << i;
}

// The velocity response of the sample sensor, written out from its description: two zeros at
// 0, poles at 1/120 Hz damped 0.707 and at 50 Hz, normalized to 1 at 1 Hz, times 1500 V/(m/s)
// and 419430 counts/V.
double SensorGainSquared(double f) {
    using C = std::complex<double>;
    const double w0 = 2 * kPi / 120.0, h = 0.707, wc = 2 * kPi * 50.0;
    const C poles[] = {C(-h * w0, w0 * std::sqrt(1 - h * h)), C(-h * w0, -w0 * std::sqrt(1 - h * h)), C(-wc, 0)};
    const auto pz = [&](double freq) {
        const C s(0, 2 * kPi * freq);
        C v = s * s;
        for (const C& p : poles)
            v /= s - p;
        return v;
    };
    return std::norm(1500.0 * 419430.0 * pz(f) / std::abs(pz(1.0)));
}

// ψ(x) by recurrence to x >= 10 and the asymptotic series.
double Digamma(double x) {
    double r = 0.0;
    while (x < 10.0) {
        r -= 1.0 / x;
        x += 1.0;
    }
    const double x2 = 1.0 / (x * x);
    return r + std::log(x) - 0.5 / x - x2 * (1.0 / 12 - x2 * (1.0 / 120 - x2 / 252));
}

// Runs one segment after another of `samples` through the estimator.
std::vector<std::vector<float>> Segments(const noise::Setup& s, const std::vector<float>& samples,
                                         const std::vector<double>& factor) {
    noise::Estimator e(s);
    std::vector<std::vector<float>> out;
    std::vector<float> binned;
    const auto step = static_cast<std::size_t>(std::llround(s.length * (1 - s.overlap) * s.rate));
    for (std::size_t at = 0; at + static_cast<std::size_t>(s.len) <= samples.size(); at += step) {
        e.Binned(samples.data() + at, factor, binned);
        out.push_back(binned);
    }
    return out;
}

TEST(Noise, WhiteNoiseThroughAResponseGivesItsClosedFormDensity) {
    // Gaussian counts of variance σ² at rate fs have the one-sided density 2σ²/fs; in
    // acceleration through the sensor, 2σ²/fs · ω² / |H(f)|².
    const double rate = 20.0, sigma = 1000.0;
    const noise::Setup s = SetupOf(rate);
    fx::TempDir d;
    const std::string xml = d / "inv.xml";
    samplefiles::XmlChannel ch;
    ch.rate = "20.0";
    fx::WriteText(xml, samplefiles::StationXmlText({ch}));
    metadata::Inventory inv;
    metadata::Messages messages;
    ASSERT_TRUE(metadata::ReadStationXml(xml, inv, messages));
    noise::ResponseBook book(inv, "QV", "QRV1", "");
    std::string why;
    const std::vector<double>* factor = book.At("QV.QRV1.00.BHZ", 1083456000000000000, s, why);
    ASSERT_NE(factor, nullptr) << why;

    std::mt19937_64 rng(20270104);
    std::normal_distribution<double> normal(0.0, sigma);
    std::vector<float> samples(static_cast<std::size_t>(rate * 3600 * 12));
    for (float& x : samples)
        x = static_cast<float>(normal(rng));
    const std::vector<std::vector<float>> psds = Segments(s, samples, *factor);
    ASSERT_EQ(psds.size(), 23U);

    // The bias of averaging decibels: each frequency's Welch estimate is close to χ² with ν
    // degrees of freedom (ν from the sub-windows' overlap correlation of the taper, Percival
    // and Walden's equivalent degrees of freedom), and E[10 log10(χ²_ν / ν)] is
    // (10 / ln 10)(ψ(ν/2) − ln(ν/2)).
    const std::vector<double> w = noise::CosineTaper(s.nfft, 0.2);
    const int stride = s.nfft - s.nlap;
    const int k = static_cast<int>((s.len - s.nlap) / stride);
    double w2 = 0.0;
    for (const double v : w)
        w2 += v * v;
    double sum = 0.0;
    for (int j = 1; j < k; ++j) {
        double rho = 0.0;
        for (int n = 0; n + j * stride < s.nfft; ++n)
            rho += w[static_cast<std::size_t>(n)] * w[static_cast<std::size_t>(n + j * stride)];
        rho /= w2;
        sum += (1.0 - static_cast<double>(j) / k) * rho * rho;
    }
    const double nu = 2.0 * k / (1.0 + 2.0 * sum);
    const double bias = 10.0 / std::log(10.0) * (Digamma(nu / 2) - std::log(nu / 2));
    EXPECT_NEAR(bias, -0.3, 0.15) << "ν " << nu;

    double offsets = 0.0;
    int checked = 0;
    const double df = rate / s.nfft;
    for (std::size_t b = 0; b < s.Bins(); ++b) {
        // The frequencies whose periods lie in the bin's smoothing range, counted here.
        double expected = 0.0;
        int n = 0;
        for (int j = 1; j <= s.nfft / 2; ++j) {
            const double f = j * df;
            if (1.0 / f < s.binning[0][b] || 1.0 / f > s.binning[4][b]) continue;
            const double omega = 2 * kPi * f;
            expected += 10 * std::log10(2 * sigma * sigma / rate * omega * omega / SensorGainSquared(f));
            ++n;
        }
        if (n < 64) continue;
        expected = expected / n + bias;
        double mean = 0.0;
        for (const auto& p : psds)
            mean += p[b];
        mean /= static_cast<double>(psds.size());
        EXPECT_NEAR(mean, expected, 0.5) << "bin centred on " << s.binning[2][b] << " s, " << n << " frequencies";
        offsets += mean - expected;
        ++checked;
    }
    EXPECT_GT(checked, 40);
    // Over all those bins the estimate sits on the closed form once the bias is counted.
    EXPECT_NEAR(offsets / checked, 0.0, 0.1);
}

TEST(Noise, ASinePeaksInTheBinsAroundItsPeriod) {
    const double rate = 20.0, period = 7.0;
    const noise::Setup s = SetupOf(rate);
    std::mt19937_64 rng(7);
    std::normal_distribution<double> normal(0.0, 1.0);
    std::vector<float> samples(static_cast<std::size_t>(s.len));
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] =
            static_cast<float>(1000.0 * std::sin(2 * kPi * static_cast<double>(i) / rate / period) + normal(rng));
    const std::vector<double> ones(static_cast<std::size_t>(s.nfft / 2), 1.0);
    const std::vector<float> psd = Segments(s, samples, ones).at(0);
    // Decibels averaged over a bin: the sine's few frequencies raise only the bins whose
    // range holds its period, the most where the range holds fewest frequencies. Among the
    // bins of 64 frequencies or more the highest holds it.
    std::size_t peak = 0;
    for (std::size_t b = 0; b < s.Bins(); ++b)
        if (s.bins[b].second - s.bins[b].first >= 64 && psd[b] > psd[peak]) peak = b;
    EXPECT_LE(s.binning[0][peak], period);
    EXPECT_GE(s.binning[4][peak], period);
    EXPECT_GT(psd[peak], 10 * std::log10(2.0 / rate) + 1.0);
    // Far from the sine (periods more than an octave off either side of the bin's range) the
    // bins hold the noise alone: 2/fs in counts, -10 dB.
    for (std::size_t b = 0; b < s.Bins(); ++b)
        if (s.binning[4][b] < period / 2.5 && s.bins[b].second - s.bins[b].first >= 64) {
            EXPECT_NEAR(psd[b], 10 * std::log10(2.0 / rate), 1.0) << s.binning[2][b];
        }
}

// A response that passes counts as they are.
const noise::ResponseAt kUnit = [](const std::string&, std::int64_t, const noise::Setup& s, std::string&) {
    static std::vector<double> ones;
    ones.assign(static_cast<std::size_t>(s.nfft / 2), 1.0);
    return &ones;
};

TEST(Noise, SegmentsFollowEachRunsGridAndSkipGaps) {
    // 20 Hz, 100 s segments every 50 s: a run of 330 s holds segments at 0 .. 200 s (the next,
    // 250 to 350 s, would end past its last sample at 329.95 s); the places at 250 and 300 s
    // begin inside it and reach into the gap. The run from 400 s to 699.95 s holds five, the
    // last ending on its last sample.
    const noise::Setup s = SetupOf(20.0, 100.0, 0.5);
    ASSERT_EQ(s.len, 2000);
    constexpr std::int64_t t0 = 1083456000000000;  // 2004-05-02, microseconds
    std::mt19937_64 rng(1);
    std::normal_distribution<double> normal(0.0, 100.0);
    std::vector<float> a(6600), b(6000);
    for (float& x : a)
        x = static_cast<float>(normal(rng));
    for (float& x : b)
        x = static_cast<float>(normal(rng));
    std::vector<std::string> said;
    const auto run = [&](std::size_t chunk) {
        noise::Accumulator acc("QV.QRV1.00.BHZ", s, kUnit, [&](const std::string& m) { said.push_back(m); });
        for (std::size_t i = 0; i < a.size(); i += chunk)
            acc.Add(t0 + static_cast<std::int64_t>(i) * 50000, a.data() + i, std::min(chunk, a.size() - i));
        // The last 10 s again (an overlap), then the next run after a gap.
        acc.Add(t0 + 320'000'000, a.data() + 6400, 200);
        for (std::size_t i = 0; i < b.size(); i += chunk)
            acc.Add(t0 + 400'000'000 + static_cast<std::int64_t>(i) * 50000, b.data() + i,
                    std::min(chunk, b.size() - i));
        acc.Finish();
        return acc.Result();
    };
    const noise::ChannelNoise whole = run(100000);
    const std::int64_t ns0 = t0 * 1000;
    const std::vector<std::int64_t> times = {ns0,
                                             ns0 + 50'000'000'000,
                                             ns0 + 100'000'000'000,
                                             ns0 + 150'000'000'000,
                                             ns0 + 200'000'000'000,
                                             ns0 + 400'000'000'000,
                                             ns0 + 450'000'000'000,
                                             ns0 + 500'000'000'000,
                                             ns0 + 550'000'000'000,
                                             ns0 + 600'000'000'000};
    EXPECT_EQ(whole.times, times);
    EXPECT_EQ(whole.skipped, 2);
    ASSERT_EQ(whole.data.size(), 2U);
    EXPECT_EQ(whole.data[0], (std::array<std::int64_t, 2>{ns0, ns0 + 329'950'000'000}));
    EXPECT_EQ(whole.data[1], (std::array<std::int64_t, 2>{ns0 + 400'000'000'000, ns0 + 699'950'000'000}));
    // The overlap as ObsPy lists it (the earlier end, the later start), then the gap.
    ASSERT_EQ(whole.gaps.size(), 2U);
    EXPECT_EQ(whole.gaps[0], (std::array<std::int64_t, 2>{ns0 + 329'950'000'000, ns0 + 320'000'000'000}));
    EXPECT_EQ(whole.gaps[1], (std::array<std::int64_t, 2>{ns0 + 329'950'000'000, ns0 + 400'000'000'000}));
    // The densities do not depend on how the samples came.
    const noise::ChannelNoise pieces = run(777);
    EXPECT_EQ(pieces.times, whole.times);
    EXPECT_EQ(pieces.psds, whole.psds);
    EXPECT_TRUE(said.empty());
}

TEST(Noise, HistogramModeAndPercentilesAreObsPys) {
    // One period bin, ten segments: values in (-151, -150] four times, (-141, -140] five
    // times, one below -200 (counted in the first bin) .
    noise::Setup s = SetupOf(1.0);
    s.bins.resize(1);
    std::vector<std::vector<float>> psds;
    for (int i = 0; i < 4; ++i)
        psds.push_back({-150.0f});
    for (int i = 0; i < 5; ++i)
        psds.push_back({-140.5f});
    psds.push_back({-250.0f});
    const noise::Histogram h = noise::Stack(s, psds);
    EXPECT_EQ(h.At(0, 0), 1);
    EXPECT_EQ(h.At(0, 49), 4);  // -150 lies in (-151, -150]: bin 49
    EXPECT_EQ(h.At(0, 59), 5);
    EXPECT_EQ(noise::Mode(s, h)[0], -140.5);
    EXPECT_EQ(noise::Percentile(s, h, 10)[0], -200.0);  // the first bin holds 10 %
    EXPECT_EQ(noise::Percentile(s, h, 50)[0], -151.0);  // 50 % reached in bin 49, whose lower edge is -151
    EXPECT_EQ(noise::Percentile(s, h, 90)[0], -141.0);
    EXPECT_EQ(noise::Percentile(s, h, 100)[0], -141.0);
}

TEST(Noise, PetersonModelsAtTheirBreakpoints) {
    // Values at breakpoints, worked out from Peterson's (1993) tables by hand.
    struct Case {
        double period, nlnm, nhnm;
    };
    const Case cases[] = {
        {0.1, -168.0, -91.5},    {0.8, -169.2, -120.0},    {10.0, -163.75, -115.8},    {20.0, -173.39, -138.5},
        {45.0, -187.5, -134.97}, {100.0, -185.07, -131.5}, {100000.0, -103.13, -48.5},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(noise::Nlnm(c.period), c.nlnm, 0.02) << c.period;
        EXPECT_NEAR(noise::Nhnm(c.period), c.nhnm, 0.02) << c.period;
    }
    // Each segment meets the next at its breakpoint.
    for (const auto table : {noise::NlnmTable(), noise::NhnmTable()})
        for (std::size_t i = 1; i + 1 < table.size(); ++i) {
            const double lp = std::log10(table[i].period);
            EXPECT_NEAR(table[i - 1].a + table[i - 1].b * lp, table[i].a + table[i].b * lp, 0.06) << table[i].period;
        }
    EXPECT_TRUE(std::isnan(noise::Nlnm(0.05)));
    EXPECT_TRUE(std::isnan(noise::Nhnm(200000.0)));
}

}  // namespace
