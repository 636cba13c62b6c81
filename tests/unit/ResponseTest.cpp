// Response evaluation and response removal against closed forms written here.
#include "metadata/Inventory.h"
#include "metadata/Response.h"
#include "processing/RemoveResponse.h"
#include "tests/support/Fixtures.h"
#include "tools/common/StationXmlWriter.h"

#include <fftw3.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>
#include <numbers>
#include <random>

namespace {

using C = std::complex<double>;
constexpr double kPi = std::numbers::pi;
const C I(0.0, 1.0);

// The response of the first channel of a document.
metadata::Response ReadResponse(const std::string& path) {
    // ASSERT macros need a function returning void, so failures are recorded with EXPECT and
    // ADD_FAILURE and reading goes on. Any message from the reader fails the test, and at() throws
    // when the document gave no network, station or channel.
    metadata::Inventory inv;
    metadata::Messages msgs;
    EXPECT_TRUE(metadata::ReadStationXml(path, inv, msgs));
    for (const std::string& m : msgs)
        ADD_FAILURE() << m;
    return inv.networks.at(0).stations.at(0).channels.at(0).response;
}

// The document goes through the real StationXML reader, so these tests cover the parsing of a
// stage as well as its evaluation. The response comes back by value, and the same file name serves
// each call.
metadata::Response ResponseOf(const fx::TempDir& d, const std::string& response) {
    samplefiles::XmlChannel ch;
    ch.response = response;
    const std::string path = d / "r.xml";
    fx::WriteText(path, samplefiles::StationXmlText({ch}));
    return ReadResponse(path);
}

std::string Units(const char* in, const char* out) {
    return std::string("<InputUnits><Name>") + in + "</Name></InputUnits><OutputUnits><Name>" + out +
           "</Name></OutputUnits>";
}
// std::to_string writes six decimals, so a root must be exact to 1e-6 or the document will not
// match its closed form. The same holds for the rates, corrections and gains below.
std::string Root(const char* kind, double re, double im, int n) {
    return std::string("<") + kind + " number=\"" + std::to_string(n) + "\"><Real>" + std::to_string(re) +
           "</Real><Imaginary>" + std::to_string(im) + "</Imaginary></" + kind + ">";
}
// With a factor of 1 the output rate equals the input rate. The delay and the correction get the
// same number, so a test can not tell from this helper alone which of the two is applied.
std::string Decimation(double rate, double correction) {
    return "<Decimation><InputSampleRate>" + std::to_string(rate) +
           "</InputSampleRate><Factor>1</Factor><Offset>0</Offset><Delay>" + std::to_string(correction) +
           "</Delay><Correction>" + std::to_string(correction) + "</Correction></Decimation>";
}
std::string Gain(double g) {
    return "<StageGain><Value>" + std::to_string(g) + "</Value><Frequency>1</Frequency></StageGain>";
}

// x (its first part the samples, zeros after, m + 2 long) filtered on that padding of m: each
// frequency k of the spectrum multiplied by factor(k) (FFTW, normalized).
void OnPadding(std::vector<double>& x, std::size_t m, const std::function<C(std::size_t)>& factor) {
    // The transform is done in place: m real samples become m / 2 + 1 complex values, which take m
    // + 2 doubles for an even m. That is why callers must size x two longer than the padding.
    auto* spec = reinterpret_cast<fftw_complex*>(x.data());
    // FFTW_ESTIMATE plans without touching the array. A measuring plan would overwrite the samples
    // that x already holds.
    fftw_plan fwd = fftw_plan_dft_r2c_1d(static_cast<int>(m), x.data(), spec, FFTW_ESTIMATE);
    fftw_plan inv = fftw_plan_dft_c2r_1d(static_cast<int>(m), spec, x.data(), FFTW_ESTIMATE);
    fftw_execute(fwd);
    for (std::size_t k = 0; k <= m / 2; ++k) {
        // FFTW's forward and inverse transforms together scale the data by m, so the division here
        // brings the amplitude back.
        const C v = C(spec[k][0], spec[k][1]) * factor(k) / static_cast<double>(m);
        spec[k][0] = v.real();
        spec[k][1] = v.imag();
    }
    fftw_execute(inv);
    fftw_destroy_plan(fwd);
    fftw_destroy_plan(inv);
}

// The closed form of the real ANMO channel from the numbers of its document.
C AnmoExact(double f) {
    // Coefficient k acts k / 40 s late. The largest, .837233, is number 17, so the filter by
    // itself delays a signal by about 17 / 40 = 0.425 s.
    static const double fir[] = {.000000000000418952,
                                 .000330318,
                                 .00102921,
                                 -.00314123,
                                 .000205709,
                                 .00152521,
                                 -.00623193,
                                 .0104801,
                                 -.0131202,
                                 .0107821,
                                 -.00144455,
                                 -.0158729,
                                 .0395074,
                                 -.0651036,
                                 .0853716,
                                 -.0891913,
                                 .0500619,
                                 .837233,
                                 .266723,
                                 -.166693,
                                 .095284,
                                 -.0509218,
                                 .0161458,
                                 .00706362,
                                 -.0183877,
                                 .0199414,
                                 -.0154895,
                                 .00852735,
                                 -.00255789,
                                 -.00181103,
                                 .00242649,
                                 -.00375769,
                                 .000467293,
                                 .000633072,
                                 -.00000156874,
                                 -.000012548,
                                 .000000321041,
                                 -.0000000263324,
                                 -.0000000509997};
    // The analog stage is written in radians per second, so s carries the 2 pi; the closed forms
    // in hertz further down use I * f instead.
    const C s = 2 * kPi * f * I;
    C h = 72698900.0 * s * s;
    // Dividing by one pole at a time gives the product of all five. The complex poles come in
    // conjugate pairs, which keeps the impulse response real.
    for (const C p : {C(-.0374903, .036711), C(-.0374903, -.036711), C(-197.9, 197.9), C(-197.9, -197.9), C(-911.1, 0)})
        h /= s - p;
    C firSum = 0;
    for (int k = 0; k < 39; ++k)
        firSum += fir[k] * std::exp(-2 * kPi * I * f * static_cast<double>(k) / 40.0);
    // The two constants are the gains of the later stages. The last exponential is an advance of
    // 0.43046 s, which nearly cancels the delay of the filter; with the sign reversed the delay
    // would double.
    return h * 19746.0 * 1677720.0 * firSum * std::exp(2 * kPi * I * f * 0.43046);
}

// The error is the size of the complex difference over the size of the exact value, so a wrong
// phase or time shift fails just as a wrong amplitude does. The closed form must not vanish at a
// tested frequency.
void ExpectResponse(const metadata::FrequencyResponse& r, const std::function<C(double)>& exact, double nyquist) {
    double worst = 0;
    // Steps of 2 % spread the frequencies evenly on a logarithmic axis: about 500 of them from
    // 0.001 to 20 Hz, as dense at long periods as at short ones.
    for (double f = 0.001; f <= nyquist; f *= 1.02)
        worst = std::max(worst, std::abs(r.At(f) - exact(f)) / std::abs(exact(f)));
    EXPECT_LT(worst, 1e-6);
    // The grid gives the same values as single frequencies.
    const double df = nyquist / 4000;
    // 4000 intervals need 4001 points, so the grid holds both zero frequency and Nyquist.
    std::vector<C> grid(4001);
    r.OnGrid(df, grid);
    double gridWorst = 0;
    // Index 0 is left out too, since a response with a zero at the origin is 0 there and the
    // relative error would divide by it. The even filter below shows the case at Nyquist: 0.1 -
    // 0.4 + 0.4 - 0.1 = 0.
    for (std::size_t k = 1; k + 1 < grid.size(); ++k) {  // a symmetric FIR may vanish at Nyquist
        const double f = df * static_cast<double>(k);
        gridWorst = std::max(gridWorst, std::abs(grid[k] - exact(f)) / std::abs(exact(f)));
    }
    EXPECT_LT(gridWorst, 1e-6);
}

TEST(Response, RealAnmoChannelEqualsItsClosedForm) {
    const std::string path = QUARVEL_REAL_DATA "/xml/IU.ANMO.10.BHZ.response.xml";
    // Without the recorded data the test is reported as skipped, not as passed or failed.
    if (!fx::Exists(path)) GTEST_SKIP() << "real data not present: " << path;
    std::string why;
    std::vector<std::string> warnings;
    const std::optional<metadata::FrequencyResponse> r =
        metadata::FrequencyResponse::Make(ReadResponse(path), why, warnings);
    ASSERT_TRUE(r) << why;
    EXPECT_TRUE(warnings.empty());
    // One derivative leads from displacement to velocity, the input this channel's response takes.
    EXPECT_EQ(r->InputDerivatives(), 1);
    ExpectResponse(*r, AnmoExact, 20.0);
}

// Each kind of stage alone (with its gain) against its closed form.
TEST(Response, StagesEqualTheirClosedForms) {
    fx::TempDir d;
    const double rate = 100.0;
    // A delay of one sample, the inverse of z. The lambdas of the table hold it by reference, so
    // it has to stay in the same scope as the table.
    auto zinv = [&](double f) { return std::exp(-2 * kPi * I * f / rate); };
    struct Case {
        const char* name;
        std::string stages;
        std::function<C(double)> exact;
    };
    // Each closed form multiplies the stage's own factor by its gain, as in the first case where
    // 3.5 * 2.0 gives 7. In the recursive case the denominator -0.6 keeps its sign in 1 - 0.6 / z,
    // and at zero frequency the result is 0.4 / 0.4 = 1.
    const Case cases[] = {
        {"laplace hertz",
         "<Stage number=\"1\"><PolesZeros>" + Units("M/S", "V") +
             "<PzTransferFunctionType>LAPLACE (HERTZ)</PzTransferFunctionType><NormalizationFactor>3.5"
             "</NormalizationFactor><NormalizationFrequency>1</NormalizationFrequency>" +
             Root("Zero", 0, 0, 0) + Root("Pole", -0.7, 0.7, 1) + Root("Pole", -0.7, -0.7, 2) + "</PolesZeros>" +
             Gain(2.0) + "</Stage>",
         [](double f) { return 7.0 * (I * f) / ((I * f - C(-0.7, 0.7)) * (I * f - C(-0.7, -0.7))); }},
        {"digital z",
         "<Stage number=\"1\"><PolesZeros>" + Units("M/S", "COUNTS") +
             "<PzTransferFunctionType>DIGITAL (Z-TRANSFORM)</PzTransferFunctionType><NormalizationFactor>0.5"
             "</NormalizationFactor><NormalizationFrequency>1</NormalizationFrequency>" +
             Root("Zero", -1, 0, 0) + Root("Pole", 0.5, 0.25, 1) + Root("Pole", 0.5, -0.25, 2) + "</PolesZeros>" +
             Decimation(rate, 0) + Gain(4.0) + "</Stage>",
         [&](double f) {
             // Here z is the true z, because the document gives its roots in z; in the two FIR
             // cases below the same name holds the one-sample delay. The factor 2 is the
             // normalization 0.5 times the gain 4.
             const C z = 1.0 / zinv(f);
             return 2.0 * (z + 1.0) / ((z - C(0.5, 0.25)) * (z - C(0.5, -0.25)));
         }},
        {"fir even with a correction",
         "<Stage number=\"1\"><FIR>" + Units("M/S", "COUNTS") +
             "<Symmetry>EVEN</Symmetry><NumeratorCoefficient>0.1</NumeratorCoefficient>"
             "<NumeratorCoefficient>0.4</NumeratorCoefficient></FIR>" +
             Decimation(rate, 0.015) + Gain(1.0) + "</Stage>",
         [&](double f) {
             // EVEN symmetry mirrors the two coefficients into four: 0.1, 0.4, 0.4, 0.1. Their
             // centre lies 1.5 samples in, 0.015 s at 100 Hz, so the correction takes the delay
             // away and leaves zero phase.
             const C z = zinv(f);
             return (0.1 + 0.4 * z + 0.4 * z * z + 0.1 * z * z * z) * std::exp(2 * kPi * I * f * 0.015);
         }},
        {"fir odd",
         "<Stage number=\"1\"><FIR>" + Units("M/S", "COUNTS") +
             "<Symmetry>ODD</Symmetry><NumeratorCoefficient>0.25</NumeratorCoefficient>"
             "<NumeratorCoefficient>0.5</NumeratorCoefficient></FIR>" +
             Decimation(rate, 0) + Gain(3.0) + "</Stage>",
         [&](double f) {
             // ODD symmetry mirrors about the last coefficient without repeating it, so two become
             // three: 0.25, 0.5, 0.25. They sum to 1, and the response at zero frequency is the
             // gain 3.
             const C z = zinv(f);
             return 3.0 * (0.25 + 0.5 * z + 0.25 * z * z);
         }},
        {"iir",
         "<Stage number=\"1\"><Coefficients>" + Units("M/S", "COUNTS") +
             "<CfTransferFunctionType>DIGITAL</CfTransferFunctionType><Numerator>0.2</Numerator>"
             "<Numerator>0.2</Numerator><Denominator>1</Denominator><Denominator>-0.6</Denominator>"
             "</Coefficients>" +
             Decimation(rate, 0) + Gain(1.0) + "</Stage>",
         [&](double f) { return (0.2 + 0.2 * zinv(f)) / (1.0 - 0.6 * zinv(f)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string why;
        std::vector<std::string> warnings;
        const std::optional<metadata::FrequencyResponse> r =
            metadata::FrequencyResponse::Make(ResponseOf(d, "<Response>" + c.stages + "</Response>"), why, warnings);
        ASSERT_TRUE(r) << why;
        // The sweep ends at 50 Hz, the Nyquist frequency of the 100 Hz stages. The Laplace stage
        // has no rate of its own and is simply tested over the same band.
        ExpectResponse(*r, c.exact, rate / 2);
    }
}

TEST(Response, ResponsesThatCanNotBeEvaluatedAreNamed) {
    fx::TempDir d;
    // A stage that evaluates without complaint, so that in the cases that use it the refusal can
    // come only from what is put around it: a gain of 0 or an unsupported second stage.
    const std::string pz = "<PolesZeros>" + Units("M/S", "V") +
                           "<PzTransferFunctionType>LAPLACE (RADIANS/SECOND)</PzTransferFunctionType>"
                           "<NormalizationFactor>1</NormalizationFactor><NormalizationFrequency>1"
                           "</NormalizationFrequency>" +
                           Root("Pole", -1, 0, 0) + "</PolesZeros>";
    struct Case {
        std::string response;
        const char* said;
    };
    // The digital case has its pole at 0 + 1i, whose modulus is exactly 1, so the response would
    // be infinite at a quarter of the sampling rate. In the last case the input V is no ground
    // motion, so no count of derivatives can be given.
    const Case cases[] = {
        {"<Response/>", "its response has no stages"},
        {"<Response><Stage number=\"1\">" + pz + Gain(0) + "</Stage></Response>", "stage 1 has a gain of 0"},
        {"<Response><Stage number=\"1\"><PolesZeros>" + Units("M/S", "COUNTS") +
             "<PzTransferFunctionType>DIGITAL (Z-TRANSFORM)</PzTransferFunctionType>" + Root("Pole", 0, 1, 0) +
             "</PolesZeros>" + Decimation(100, 0) + Gain(1) + "</Stage></Response>",
         "digital stage 1 has a pole on the unit circle"},
        {"<Response><Stage number=\"1\">" + pz + Gain(1) + "</Stage><Stage number=\"2\"><ResponseList>" +
             Units("V", "COUNTS") + "</ResponseList></Stage></Response>",
         "stage 2 (ResponseList) is not supported"},
        {"<Response><Stage number=\"1\"><PolesZeros>" + Units("V", "COUNTS") +
             "<PzTransferFunctionType>LAPLACE (RADIANS/SECOND)</PzTransferFunctionType></PolesZeros>" + Gain(1) +
             "</Stage></Response>",
         "its response's input \"V\" is not M, M/S or M/S**2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said);
        std::string why;
        std::vector<std::string> warnings;
        EXPECT_FALSE(metadata::FrequencyResponse::Make(ResponseOf(d, c.response), why, warnings));
        // The whole message is compared, so rewording one in the program means changing it here as
        // well.
        EXPECT_EQ(why, c.said);
    }
    // A chain that does not connect still evaluates, with a warning.
    std::string why;
    std::vector<std::string> warnings;
    EXPECT_TRUE(metadata::FrequencyResponse::Make(
        ResponseOf(d, "<Response><Stage number=\"1\">" + pz + Gain(1) + "</Stage><Stage number=\"2\"><Coefficients>" +
                          Units("COUNTS", "COUNTS") +
                          "<CfTransferFunctionType>DIGITAL</CfTransferFunctionType>"
                          "</Coefficients>" +
                          Gain(2) + "</Stage></Response>"),
        why, warnings));
    // An ASSERT, because the next line indexes the vector and must not do so when it is empty.
    ASSERT_EQ(warnings.size(), 1U);
    EXPECT_EQ(warnings[0], "stage 2 takes COUNTS where stage 1 gives V");
}

// A known motion, put through the response here (linear convolution by FFTW on a long
// padding) and removed by the program, comes back within 1 % RMS inside the flat band.
TEST(Response, RemovalRecoversAKnownGroundMotion) {
    fx::TempDir d;
    const std::string anmo = QUARVEL_REAL_DATA "/xml/IU.ANMO.10.BHZ.response.xml";
    // The poles lie 100 Hz from the origin, so well below that the response is flat: 12500 * 2.5 *
    // 160000 / 100^2 = 500000 counts per m/s^2.
    const std::string hertz =
        "<Response><Stage number=\"1\"><PolesZeros>" + Units("M/S**2", "V") +
        "<PzTransferFunctionType>LAPLACE (HERTZ)</PzTransferFunctionType><NormalizationFactor>12500"
        "</NormalizationFactor><NormalizationFrequency>1</NormalizationFrequency>" +
        Root("Pole", -80, 60, 0) + Root("Pole", -80, -60, 1) + "</PolesZeros>" + Gain(2.5) +
        "</Stage><Stage number=\"2\"><Coefficients>" + Units("V", "COUNTS") +
        "<CfTransferFunctionType>DIGITAL</CfTransferFunctionType></Coefficients>" + Gain(160000) +
        "</Stage></Response>";
    struct Setup {
        const char* name;
        double rate;
        std::function<C(double)> exact;  // counts per (m/s) for ANMO, per (m/s^2) for the other
        int derivatives;
        std::optional<metadata::FrequencyResponse> response;
    };
    std::vector<Setup> setups;
    std::string why;
    std::vector<std::string> warnings;
    // The recorded channel joins only when its file is there; the hertz setup is built from text,
    // so the test has work to do either way.
    if (fx::Exists(anmo)) {
        setups.push_back(
            {"ANMO", 40.0, AnmoExact, 1, metadata::FrequencyResponse::Make(ReadResponse(anmo), why, warnings)});
    }
    setups.push_back(
        {"hertz", 100.0,
         [](double f) { return 12500.0 * 2.5 * 160000.0 / ((I * f - C(-80, 60)) * (I * f - C(-80, -60))); }, 2,
         metadata::FrequencyResponse::Make(ResponseOf(d, hertz), why, warnings)});
    // One removal object serves each setup and unit in turn, so anything it keeps between calls
    // must not leak from one response or sampling interval into the next.
    processing::ResponseRemoval removal;
    for (Setup& s : setups) {
        ASSERT_TRUE(s.response) << why;
        for (const processing::GroundUnit unit :
             {processing::GroundUnit::Disp, processing::GroundUnit::Vel, processing::GroundUnit::Acc}) {
            SCOPED_TRACE(std::string(s.name) + " unit " + std::to_string(static_cast<int>(unit)));
            const std::size_t n = 8000;
            const double dt = 1.0 / s.rate;
            // Truth: wave packets and random sinusoids from 0.8 to 4 Hz, zero at both ends.
            std::vector<double> truth(n, 0.0);
            // The generator starts from the same seed on each pass, so the same random
            // frequencies, phases and amplitudes are used for each unit and a failure can be
            // repeated.
            std::mt19937 rng(11);
            std::uniform_real_distribution<double> u(0.0, 1.0);
            for (int k = 0; k < 40; ++k) {
                const double f = 0.8 + 3.2 * u(rng), ph = 2 * kPi * u(rng), a = u(rng);
                for (std::size_t i = 0; i < n; ++i)
                    truth[i] += a * std::sin(2 * kPi * f * static_cast<double>(i) * dt + ph);
            }
            for (std::size_t i = 0; i < n; ++i) {
                const double x = static_cast<double>(i) / static_cast<double>(n - 1);
                // The eighth power makes the ends very quiet: a tenth of the way in, sin(18
                // degrees)^8 is about 8e-5. Little is then lost when the counts are cut to n
                // samples or tapered.
                truth[i] *= std::pow(std::sin(kPi * x), 8) * 1e-6;  // smooth, zero at the ends
            }
            // Counts = truth * H_u, on a padding four times as long so nothing wraps around.
            const std::size_t m = 4 * n;
            std::vector<double> x(m + 2, 0.0);
            std::copy(truth.begin(), truth.end(), x.begin());
            OnPadding(x, m, [&](std::size_t k) {
                const double f = static_cast<double>(k) / (static_cast<double>(m) * dt);
                // The enum's values must run 0, 1, 2 for displacement, velocity and acceleration,
                // since they are subtracted as numbers. ANMO with acceleration gives 1 - 2 = -1,
                // an integration, which at f = 0 would divide by zero; hence the separate value
                // for k = 0.
                return k == 0 ? C(0) : s.exact(f) * std::pow(2 * kPi * f * I, s.derivatives - static_cast<int>(unit));
            });
            std::vector<float> counts(n);
            for (std::size_t i = 0; i < n; ++i)
                counts[i] = static_cast<float>(x[i]);

            processing::RemovalOptions o;
            o.unit = unit;
            // The filter is flat from 0.5 to 8 Hz and so passes the motion's 0.8 to 4 Hz
            // unchanged; a corner moved inside that band would raise the error compared below.
            o.preFilter = std::array<double, 4>{0.2, 0.5, 8.0, 12.0};
            ASSERT_TRUE(removal.Remove(counts, dt, *s.response, o, why)) << why;
            double err = 0, ref = 0;
            // A tenth at either end stays out of the comparison, where the removal's taper acts.
            // Remove has replaced the counts in place, so here they hold ground motion.
            for (std::size_t i = n / 10; i < n - n / 10; ++i) {
                err += (counts[i] - truth[i]) * (counts[i] - truth[i]);
                ref += truth[i] * truth[i];
            }
            EXPECT_LT(std::sqrt(err / ref), 0.01);
        }
    }
}

// Below the water level the response is held there: a sinusoid at 0.1 Hz, where a high-pass
// sensor is 80 dB below its peak, comes back divided by the level, not by the response.
TEST(Response, WaterLevelHoldsTheResponse) {
    fx::TempDir d;
    std::string why;
    std::vector<std::string> warnings;
    // Two zeros at the origin and a double pole at -10 Hz give |H| = f^2 / (f^2 + 100), which
    // rises all the way to Nyquist. No normalization factor is given, and the expected values
    // count it as 1.
    const std::optional<metadata::FrequencyResponse> r = metadata::FrequencyResponse::Make(
        ResponseOf(d, "<Response><Stage number=\"1\"><PolesZeros>" + Units("M/S", "COUNTS") +
                          "<PzTransferFunctionType>LAPLACE (HERTZ)</PzTransferFunctionType>" + Root("Zero", 0, 0, 0) +
                          Root("Zero", 0, 0, 1) + Root("Pole", -10, 0, 2) + Root("Pole", -10, 0, 3) + "</PolesZeros>" +
                          Gain(1) + "</Stage></Response>"),
        why, warnings);
    ASSERT_TRUE(r) << why;
    // A period is 1000 samples, and its crest falls on sample 250 of each, so the largest sample
    // of the input is the true amplitude.
    const std::size_t n = 40000;  // 400 s at 100 Hz: forty whole periods
    processing::ResponseRemoval removal;
    for (const double db : {60.0, 100.0}) {
        SCOPED_TRACE(db);
        std::vector<float> x(n);
        for (std::size_t i = 0; i < n; ++i)
            x[i] = static_cast<float>(std::sin(2 * kPi * 0.1 * static_cast<double>(i) * 0.01));
        // The expected value has no power of 2 pi f in it, so the test also rests on the default
        // output being velocity, the unit this response takes.
        processing::RemovalOptions o;
        o.waterLevelDb = db;
        ASSERT_TRUE(removal.Remove(x, 0.01, *r, o, why)) << why;
        const double at = 0.01 / (0.01 + 100.0);  // |H(0.1 Hz)| = f^2 / (f^2 + 100)
        const double peak = 2500.0 / 2600.0;      // at Nyquist
        const double level = peak * std::pow(10.0, -db / 20.0);
        // The two levels fall on either side of |H|, about 1e-4. At 60 dB the level is 9.6e-4 and
        // takes over, giving about 1040; at 100 dB it is 9.6e-6 and the response itself divides,
        // giving about 10001.
        const double expected = 1.0 / std::max(at, level);
        // Away from the ends, where the transform's padding cuts the sinusoid.
        const double got = *std::max_element(x.begin() + n / 4, x.end() - n / 4);
        EXPECT_NEAR(got, expected, 0.01 * expected);
    }
}

TEST(Response, RemovalRefusesWhatItCanNotDo) {
    fx::TempDir d;
    std::string why;
    std::vector<std::string> warnings;
    const std::optional<metadata::FrequencyResponse> r =
        metadata::FrequencyResponse::Make(ResponseOf(d, samplefiles::SensorResponse()), why, warnings);
    ASSERT_TRUE(r) << why;
    processing::ResponseRemoval removal;
    std::vector<float> one = {5.0F};
    // The empty braces stand for default options, so the refusal comes from the samples and not
    // from a setting.
    EXPECT_FALSE(removal.Remove(one, 0.01, *r, {}, why));
    EXPECT_EQ(why, "it holds fewer than two samples");
    std::vector<float> nan = {1.0F, std::nanf(""), 2.0F};
    EXPECT_FALSE(removal.Remove(nan, 0.01, *r, {}, why));
    EXPECT_EQ(why, "it holds samples that are not finite numbers");
    // A refused trace must keep its samples, so the check for finite values has to come before
    // anything is written back.
    EXPECT_EQ(nan[0], 1.0F);
}

// The removal's own taper is ObsPy's taper_fraction: the fraction split over both ends, a
// quarter sine from 0 at the first sample to 1 at sample int(n p / 2 + 0.5) (SAC's one more),
// mirrored at the end. Through a flat response a line through zero comes back multiplied by
// it: P a minute into a half-hour window keeps its amplitude (a 5 % Hann at each end would
// leave it 0.75).
TEST(Response, TheRemovalsTaperIsObspysTaperFraction) {
    fx::TempDir d;
    std::string why;
    std::vector<std::string> warnings;
    // A stage without poles or zeros and with a gain of 1 is 1 at each frequency. What the removal
    // changes is then its own treatment of the trace: the mean, the taper and the transform.
    const std::optional<metadata::FrequencyResponse> flat = metadata::FrequencyResponse::Make(
        ResponseOf(d, "<Response><Stage number=\"1\"><PolesZeros>" + Units("M/S", "COUNTS") +
                          "<PzTransferFunctionType>LAPLACE (HERTZ)</PzTransferFunctionType></PolesZeros>" + Gain(1) +
                          "</Stage></Response>"),
        why, warnings);
    ASSERT_TRUE(flat) << why;
    processing::ResponseRemoval removal;
    for (const auto& [n, p] : std::vector<std::pair<std::size_t, double>>{{36000, 0.05}, {1001, 0.1}, {400, 0.5}}) {
        SCOPED_TRACE(std::to_string(n) + " " + std::to_string(p));
        // For 36000 samples and 0.05 this is int(900.5) = 900, for 1001 and 0.1 it is int(50.55) =
        // 50, and for 400 and 0.5 it is int(100.5) = 100. The odd length checks that the rounding
        // and the mirroring agree.
        const auto m = static_cast<std::size_t>(static_cast<double>(n) * p / 2.0 + 0.5);  // the last tapered
        auto closed = [&](std::size_t i) {
            if (i <= m) return std::sin(kPi / 2 * static_cast<double>(i) / static_cast<double>(m));
            if (i >= n - 1 - m) return std::sin(kPi / 2 * static_cast<double>(n - 1 - i) / static_cast<double>(m));
            return 1.0;
        };
        std::vector<double> ones(n, 1.0);
        processing::ResponseTaper(ones, p);
        // The weights are checked alone first, to 1e-12 in double precision, so that a failure
        // further down points to the removal around the taper and not to its shape.
        for (std::size_t i = 0; i < n; ++i)
            ASSERT_NEAR(ones[i], closed(i), 1e-12) << i;
        // A line through zero at the middle (odd about it, so the taper keeps its mean 0).
        std::vector<float> line(n);
        // The mean must be 0 both before and after tapering, or taking it off would shift the line
        // and the plain product below would no longer be the right answer.
        for (std::size_t i = 0; i < n; ++i)
            line[i] = static_cast<float>(static_cast<double>(i) - static_cast<double>(n - 1) / 2.0);
        std::vector<float> out = line;
        processing::RemovalOptions o;
        o.taper = p;
        ASSERT_TRUE(removal.Remove(out, 0.05, *flat, o, why)) << why;
        // The tolerance grows with the sample because the values are floats that reach about 18000
        // at the ends; the fixed 1e-3 covers the middle, where the line passes through zero.
        for (std::size_t i = 0; i < n; ++i)
            ASSERT_NEAR(out[i], line[i] * closed(i), 1e-3 + 1e-5 * std::fabs(line[i])) << i;
    }
    std::vector<float> p60(36000, 0.0F);
    p60[1200] = 1.0F;  // 60 s in at 20 Hz
    processing::RemovalOptions o;
    ASSERT_TRUE(removal.Remove(p60, 0.05, *flat, o, why));
    // The tolerance leaves room for the mean, which is 1 / 36000 or about 2.8e-5 for this single
    // pulse. With a fraction of 0.05 the ramp ends at sample 900, before the pulse at 1200.
    EXPECT_NEAR(p60[1200], 1.0, 1e-4);
    o.taper = 0.0;
    std::vector<double> untouched(10, 3.0);
    // For a fraction of 0 the ramp length comes to int(0.5) = 0, and the quarter sine would be 0 /
    // 0 at the first sample, so this case has to leave the values exactly as they are.
    processing::ResponseTaper(untouched, 0.0);
    EXPECT_EQ(untouched, std::vector<double>(10, 3.0));
}

// The division's result spread past the trace's ends falls on the padding: the removal equals
// the linear deconvolution of the same trace (here on an eightfold padding, by the closed form
// of the response) within 1e-6 of its peak, next to either end too.
TEST(Response, NothingWrapsAroundTheTransform) {
    fx::TempDir d;
    const std::string hertz =
        "<Response><Stage number=\"1\"><PolesZeros>" + Units("M/S", "V") +
        "<PzTransferFunctionType>LAPLACE (HERTZ)</PzTransferFunctionType><NormalizationFactor>1"
        "</NormalizationFactor><NormalizationFrequency>1</NormalizationFrequency>" +
        Root("Zero", 0, 0, 0) + Root("Pole", -0.1, 0.1, 1) + Root("Pole", -0.1, -0.1, 2) + "</PolesZeros>" + Gain(1) +
        "</Stage><Stage number=\"2\"><Coefficients>" + Units("V", "COUNTS") +
        "<CfTransferFunctionType>DIGITAL</CfTransferFunctionType></Coefficients>" + Gain(1) + "</Stage></Response>";
    std::string why;
    std::vector<std::string> warnings;
    const std::optional<metadata::FrequencyResponse> r =
        metadata::FrequencyResponse::Make(ResponseOf(d, hertz), why, warnings);
    ASSERT_TRUE(r) << why;
    const auto exact = [](double f) { return I * f / ((I * f - C(-0.1, 0.1)) * (I * f - C(-0.1, -0.1))); };
    const std::size_t n = 36000;  // half an hour at 20 Hz
    const double dt = 0.05;
    // The response is 0 at zero frequency, so its inverse grows without bound there. The filter is
    // 0 below 0.005 Hz and keeps the quotient finite.
    const std::array<double, 4> pre = {0.005, 0.01, 8.0, 9.0};
    // Counts: noise, so that both ends are far from zero.
    std::mt19937 rng(5);
    std::normal_distribution<double> g(0.0, 1000.0);
    std::vector<float> counts(n);
    for (float& c : counts)
        c = static_cast<float>(g(rng));
    processing::ResponseRemoval removal;
    processing::RemovalOptions o;
    o.preFilter = pre;
    // 300 dB is a factor of 1e-15 below the peak, far under the response anywhere the filter lets
    // through, so no value is held at the level.
    o.waterLevelDb = 300.0;  // the division alone
    // Without a taper the noise keeps its full size up to both ends, and energy wrapped from one
    // end to the other would show there.
    o.taper = 0.0;
    std::vector<float> got = counts;
    ASSERT_TRUE(removal.Remove(got, dt, *r, o, why)) << why;

    double mean = 0;
    for (const float c : counts)
        mean += c;
    mean /= static_cast<double>(n);
    const std::size_t m = 8 * n;
    std::vector<double> x(m + 2, 0.0);
    // The removal takes the mean off before it divides, so the reference must do the same;
    // otherwise the step at each end of the trace would differ between the two.
    for (std::size_t i = 0; i < n; ++i)
        x[i] = counts[i] - mean;
    // The padding is 8 * 36000 = 288000 samples, which leaves seven trace lengths of zeros for the
    // result to spread into before it could come round to the start.
    OnPadding(x, m, [&](std::size_t k) {
        const double f = static_cast<double>(k) / (static_cast<double>(m) * dt);
        return k == 0 ? C(0) : processing::PreFilterAt(pre, f) / exact(f);
    });
    double peak = 0, worst = 0;
    for (std::size_t i = 0; i < n; ++i) {
        peak = std::max(peak, std::fabs(x[i]));
        // The whole trace is compared, first and last samples included, as it is near the ends
        // that a padding too short would show.
        worst = std::max(worst, std::fabs(got[i] - x[i]));
    }
    EXPECT_LT(worst, 1e-6 * peak) << worst / peak;
}

TEST(Response, FastLengthsAndPreFilter) {
    // 8640000 is 2^9 * 3^3 * 5^4 and comes back unchanged. 1021 is prime, 1022 has the factor 73
    // and 1023 the factors 11 and 31, so the next length made of small primes is 1024.
    EXPECT_EQ(processing::FastLength(8640000), 8640000U);
    EXPECT_EQ(processing::FastLength(1021), 1024U);
    EXPECT_EQ(processing::FastLength(1), 1U);
    const std::array<double, 4> f = {1, 2, 4, 8};
    // The values 0 outside the corners and 1 between the inner two are compared exactly. 1.5 and 6
    // lie halfway up and down the ramps, where a linear ramp and a cosine both give 0.5, so these
    // points do not fix the ramp's shape.
    EXPECT_EQ(processing::PreFilterAt(f, 0.5), 0.0);
    EXPECT_DOUBLE_EQ(processing::PreFilterAt(f, 1.5), 0.5);
    EXPECT_EQ(processing::PreFilterAt(f, 3), 1.0);
    EXPECT_DOUBLE_EQ(processing::PreFilterAt(f, 6), 0.5);
    EXPECT_EQ(processing::PreFilterAt(f, 9), 0.0);
}

}  // namespace
