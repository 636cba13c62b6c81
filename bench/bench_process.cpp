// bench_process: the workloads and the yardsticks of the metadata and processing pairs.
//   bench_process xml FILE            a StationXML of 1,000 stations with full responses (~100 MB)
//   bench_process parse FILE          pugixml alone: the file read and parsed, nothing else
//   bench_process model FILE          the same file read into the inventory model
//   bench_process day DIR             a day of 100 Hz counts in three components (24-bit-like
//                                     noise and a quake), their StationXML (ANMO's three stages
//                                     at 100 Hz) and headers as a cut leaves them
//   bench_process rotate DIR          the least work a rotation of the day to R and T can do
//   bench_process fft TRACE OUT       FFTW's forward and inverse real transform of the trace at
//                                     the padded length quarvel-process uses, read and written
//                                     as it does: the floor of response removal
//   bench_process prefloor TRACE OUT  the least work of detrend, taper, a zero-phase 0.05-2 Hz
//                                     band-pass and resampling to 20 Hz: the sections run over
//                                     a plain array forward and back, libsoxr alone
//   bench_process chainfloor DIR OUT  the three components through the floors of response
//                                     removal, the band-pass and resampling, and rotation
#include "base/Handles.h"
#include "base/mystd.h"
#include "metadata/Inventory.h"
#include "processing/RemoveResponse.h"
#include "sources/SacTrace.h"
#include "tests/support/Fixtures.h"
#include "tools/common/StationXmlWriter.h"

#include "processing/Butterworth.h"

#include <fftw3.h>
#include <pugixml.hpp>
#include <soxr.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <cstdio>
#include <random>
#include <string>

namespace {

// ANMO's BHZ stages (StationXML 1.1 as a data centre writes it), at `rate` Hz.
std::string AnmoResponse(double rate) {
    // The 39 coefficients stay as text, so each reaches the XML digit for digit, without passing
    // through a double.
    static const char* kFir[] = {".000000000000418952",
                                 ".000330318",
                                 ".00102921",
                                 "-.00314123",
                                 ".000205709",
                                 ".00152521",
                                 "-.00623193",
                                 ".0104801",
                                 "-.0131202",
                                 ".0107821",
                                 "-.00144455",
                                 "-.0158729",
                                 ".0395074",
                                 "-.0651036",
                                 ".0853716",
                                 "-.0891913",
                                 ".0500619",
                                 ".837233",
                                 ".266723",
                                 "-.166693",
                                 ".095284",
                                 "-.0509218",
                                 ".0161458",
                                 ".00706362",
                                 "-.0183877",
                                 ".0199414",
                                 "-.0154895",
                                 ".00852735",
                                 "-.00255789",
                                 "-.00181103",
                                 ".00242649",
                                 "-.00375769",
                                 ".000467293",
                                 ".000633072",
                                 "-.00000156874",
                                 "-.000012548",
                                 ".000000321041",
                                 "-.0000000263324",
                                 "-.0000000509997"};
    // %g drops trailing zeros, so 40.0 becomes 40 and 100.0 becomes 100 in both InputSampleRate
    // elements.
    const std::string r = Format("%g", rate);
    // Builds the InputUnits and OutputUnits pair that the sensitivity and all three stages need.
    // The output unit of one stage must be the input unit of the next: M/S to V, V to COUNTS,
    // COUNTS to COUNTS.
    auto units = [](const char* in, const char* inText, const char* out, const char* outText) {
        return Format(
            "       <InputUnits>\n        <Name>%s</Name>\n        <Description>%s</Description>\n"
            "       </InputUnits>\n       <OutputUnits>\n        <Name>%s</Name>\n"
            "        <Description>%s</Description>\n       </OutputUnits>\n",
            in, inText, out, outText);
    };
    // The overall sensitivity is the product of the stage gains further down: 19746 * 1677720 * 1
    // = 33128259120, written as 3.31283E10. Changing a stage gain means changing this value too.
    std::string t =
        "<Response>\n     <InstrumentSensitivity>\n      <Value>3.31283E10</Value>\n"
        "      <Frequency>0.02</Frequency>\n" +
        units("M/S", "Velocity in Meters Per Second", "COUNTS", "Digital Counts") +
        "     </InstrumentSensitivity>\n     <Stage number=\"1\">\n      <PolesZeros>\n" +
        units("M/S", "Velocity in Meters Per Second", "V", "Volts") +
        "       <PzTransferFunctionType>LAPLACE (RADIANS/SECOND)</PzTransferFunctionType>\n"
        "       <NormalizationFactor>72698900</NormalizationFactor>\n"
        "       <NormalizationFrequency>.1</NormalizationFrequency>\n";
    // Each row holds the element name, the real part and the imaginary part. Complex poles stand
    // as conjugate pairs, which keeps the filter's response to a real signal real.
    const char* roots[][3] = {{"Zero", "0", "0"},
                              {"Zero", "0", "0"},
                              {"Pole", "-.0374903", ".036711"},
                              {"Pole", "-.0374903", "-.036711"},
                              {"Pole", "-197.9", "197.9"},
                              {"Pole", "-197.9", "-197.9"},
                              {"Pole", "-911.1", "0"}};
    // One counter runs through zeros and poles together, so the zeros get numbers 0 and 1 and the
    // poles 2 to 6.
    int n = 0;
    for (const auto& z : roots)
        t += Format(
            "       <%s number=\"%d\">\n        <Real>%s</Real>\n        <Imaginary>%s</Imaginary>\n       </%s>\n",
            z[0], n++, z[1], z[2], z[0]);
    // Stage 2 has no numerators: it contributes only its gain. Its decimation factor is 1, so
    // stage 3 receives the same sample rate.
    t += "      </PolesZeros>\n      <StageGain>\n       <Value>19746</Value>\n       <Frequency>.02</Frequency>\n"
         "      </StageGain>\n     </Stage>\n     <Stage number=\"2\">\n      <Coefficients>\n" +
         units("V", "Volts", "COUNTS", "Digital Counts") +
         "       <CfTransferFunctionType>DIGITAL</CfTransferFunctionType>\n      </Coefficients>\n      <Decimation>\n"
         "       <InputSampleRate>" +
         r +
         "</InputSampleRate>\n       <Factor>1</Factor>\n       <Offset>0</Offset>\n"
         "       <Delay>0.0</Delay>\n       <Correction>0.0</Correction>\n      </Decimation>\n      <StageGain>\n"
         "       <Value>1677720</Value>\n       <Frequency>0</Frequency>\n      </StageGain>\n     </Stage>\n"
         "     <Stage number=\"3\">\n      <Coefficients>\n" +
         units("COUNTS", "Digital Counts", "COUNTS", "Digital Counts") +
         "       <CfTransferFunctionType>DIGITAL</CfTransferFunctionType>\n";
    // The order of the Numerator elements is the order of the filter's taps, so the table must not
    // be sorted or regrouped.
    for (const char* c : kFir)
        t += Format("       <Numerator>%s</Numerator>\n", c);
    // A factor of 1 again leaves the rate alone, so the channel's final rate equals the rate
    // argument. Correction equals Delay, which declares the filter's delay as already compensated
    // in the time stamps.
    t += "      </Coefficients>\n      <Decimation>\n       <InputSampleRate>" + r +
         "</InputSampleRate>\n       <Factor>1</Factor>\n       <Offset>0</Offset>\n       <Delay>0.43046</Delay>\n"
         "       <Correction>0.43046</Correction>\n      </Decimation>\n      <StageGain>\n       <Value>1</Value>\n"
         "       <Frequency>0</Frequency>\n      </StageGain>\n     </Stage>\n    </Response>";
    return t;
}

// Writes 1000 stations * 7 epochs * 3 components = 21000 channel entries, each carrying the full
// response text. The whole list and then the whole document are held in memory before the file is
// written.
int Xml(const std::string& path) {
    std::vector<samplefiles::XmlChannel> channels;
    // The response does not vary between channels, so it is built once and copied into each entry.
    // Its 40 Hz must agree with ch.rate below.
    const std::string response = AnmoResponse(40.0);
    for (int s = 0; s < 1000; ++s)
        for (int epoch = 0; epoch < 7; ++epoch)
            for (const char c : std::string("ZNE")) {
                samplefiles::XmlChannel ch;
                // Stations S000 to S499 go to XA and S500 to S999 to XB; station codes are
                // therefore unique across both networks.
                ch.net = s < 500 ? "XA" : "XB";
                ch.sta = Format("S%03d", s);
                ch.code = std::string("BH") + c;
                // Epochs of four years follow each other without gap or overlap: epoch 0 runs from
                // 2000 to 2004 and epoch 6 from 2024 to 2028, the end of one being the start of
                // the next.
                ch.start = Format("%d-01-01T00:00:00", 2000 + 4 * epoch);
                ch.end = Format("%d-01-01T00:00:00", 2004 + 4 * epoch);
                // The steps keep the coordinates valid for s up to 999: latitude ends at 59.88 and
                // longitude at 169.66. More stations would need smaller steps.
                ch.lat = Format("%.4f", -60.0 + 0.12 * s);
                ch.lon = Format("%.4f", -170.0 + 0.34 * s);
                ch.azimuth = c == 'E' ? "90" : "0";
                // StationXML counts dip downward from the horizontal, so -90 is a sensor pointing
                // up.
                ch.dip = c == 'Z' ? "-90" : "0";
                ch.rate = "40";
                ch.response = response;
                channels.push_back(ch);
            }
    fx::WriteText(path, samplefiles::StationXmlText(channels));
    return 0;
}

int Parse(const std::string& path) {
    // As the reader does: the whole file in a buffer, parsed in place.
    StdioHandle f(std::fopen(path.c_str(), "rb"));
    if (!f) return 1;
    // The size comes from seeking to the end; the stream must then return to the start, or the
    // read below would find nothing.
    std::fseek(f.get(), 0, SEEK_END);
    const long size = std::ftell(f.get());
    std::fseek(f.get(), 0, SEEK_SET);
    // The buffer is declared before the document and so is destroyed after it. That order matters:
    // after parsing in place, the nodes point into this memory. The extra byte is not passed to
    // the parser.
    std::unique_ptr<char[]> buf(new char[static_cast<std::size_t>(size) + 1]);
    if (std::fread(buf.get(), 1, static_cast<std::size_t>(size), f.get()) != static_cast<std::size_t>(size)) return 1;
    pugi::xml_document doc;
    // Parsing in place writes into the buffer, for example to end strings and expand entities, so
    // its content is no longer the file's text afterwards.
    const pugi::xml_parse_result r =
        doc.load_buffer_inplace(buf.get(), static_cast<std::size_t>(size), pugi::parse_default | pugi::parse_doctype);
    std::printf("%s\n", r ? "parsed" : r.description());
    return r ? 0 : 1;
}

// Sums the channel entries over every station of every network as the result to print. Messages
// collected while reading are not shown; only a failed read changes the exit status.
int Model(const std::string& path) {
    metadata::Inventory inv;
    metadata::Messages msgs;
    if (!metadata::ReadStationXml(path, inv, msgs)) return 1;
    std::size_t channels = 0;
    for (const auto& n : inv.networks)
        for (const auto& s : n.stations)
            channels += s.channels.size();
    std::printf("%zu channel epochs\n", channels);
    return 0;
}

int Day(const std::string& dir) {
    fx::MakeDirs(dir);
    // One day at 100 samples a second: 86400 * 100 = 8640000.
    const std::size_t n = 8640000;
    // The generator is seeded once, outside the component loop: the three components get different
    // noise, while repeated runs with the same standard library give the same files.
    std::mt19937 rng(17);
    std::normal_distribution<double> noise(0.0, 120.0);
    for (const char c : std::string("ZNE")) {
        fx::SacSpec s;
        s.year = 2010;
        s.jday = 100;
        s.kstnm = "ANMO";
        s.knetwk = "IU";
        s.kcmpnm = c == 'Z' ? "Vertical" : c == 'N' ? "North" : "East";
        s.samples.resize(n);
        // 24-bit counts: background noise of about a hundred counts, a quake of larger amplitude.
        for (std::size_t i = 0; i < n; ++i) {
            // Seconds since the quake's onset, which falls 36000 s into the trace, at sample
            // 3600000. Earlier samples have a negative t and hold noise alone.
            const double t = static_cast<double>(i) * 0.01 - 36000.0;
            // A 0.2 Hz sine, period 5 s, whose amplitude falls by a factor e every 200 s: from
            // 200000 counts to about 10000 after 600 s. The sine starts at zero, so the onset
            // makes no step.
            const double quake = t > 0 ? 2.0e5 * std::exp(-t / 200.0) * std::sin(2 * M_PI * 0.2 * t) : 0.0;
            // Rounding gives whole counts and the clamp keeps them in the signed 24-bit range. A
            // float represents every whole number of that size exactly, so the cast loses nothing.
            s.samples[i] = static_cast<float>(std::clamp(std::round(noise(rng) + quake), -8388608.0, 8388607.0));
        }
        // The header is derived from the spec first and then completed; setting these fields
        // earlier is not possible, as the call returns a whole new header.
        SacHeader h = fx::MakeSacHeader(s);
        // The same back azimuth is written as a constant in ChainFloor and RotateFloor, which do
        // not read it from the header. The three places must change together.
        h.f[sac::BAZ] = 231.5F;
        h.f[sac::CMPAZ] = c == 'E' ? 90.0F : 0.0F;
        // SAC measures inclination from the upward vertical: 0 is up and 90 horizontal. The same
        // vertical sensor has dip -90 in the StationXML below.
        h.f[sac::CMPINC] = c == 'Z' ? 0.0F : 90.0F;
        // RotateFloor and ChainFloor build these very names again from their own stem, so a change
        // of date, station or suffix must be made there too.
        fx::WriteSac(dir + "/2010.100.00.00.00.ANMO." + c + ".sac", s, h);
    }
    std::vector<samplefiles::XmlChannel> channels;
    for (const char c : std::string("ZNE")) {
        samplefiles::XmlChannel ch;
        ch.net = "IU";
        ch.sta = "ANMO";
        ch.loc = "10";
        ch.code = std::string("BH") + c;
        ch.azimuth = c == 'E' ? "90" : "0";
        ch.dip = c == 'Z' ? "-90" : "0";
        // The response is built for 100 Hz here, the rate of the traces, not the 40 Hz used by
        // Xml.
        ch.response = AnmoResponse(100.0);
        channels.push_back(ch);
    }
    fx::WriteText(dir + "/anmo.xml", samplefiles::StationXmlText(channels));
    return 0;
}

int Fft(const std::string& in, const std::string& out) {
    std::string why;
    std::optional<SacTrace> t = SacTrace::Read(in, why);
    if (!t) return 1;
    // The transform length is at least as long as the work needs for the data plus zeros; both
    // transforms and the scaling below use this n, not the trace's own length.
    const std::size_t n = processing::PaddedLength(t->data.size());
    // A real transform in place needs room for n/2 + 1 complex values, which is n + 2 doubles for
    // even n: with n = 8, five complex values or ten doubles.
    double* x = fftw_alloc_real(n + 2);
    auto* spec = reinterpret_cast<fftw_complex*>(x);
    // Both plans are made before the samples are copied in. FFTW_ESTIMATE leaves the array
    // untouched, but a measuring flag would overwrite it, so this order should be kept. The length
    // must fit an int.
    fftw_plan f = fftw_plan_dft_r2c_1d(static_cast<int>(n), x, spec, FFTW_ESTIMATE);
    fftw_plan b = fftw_plan_dft_c2r_1d(static_cast<int>(n), spec, x, FFTW_ESTIMATE);
    for (std::size_t i = 0; i < t->data.size(); ++i)
        x[i] = t->data[i];
    // Memory from fftw_alloc_real is not initialised, so everything behind the samples has to be
    // cleared for the padding to be zeros.
    std::fill(x + t->data.size(), x + n + 2, 0.0);
    fftw_execute(f);
    fftw_execute(b);
    // FFTW does not normalise: forward and inverse together multiply each sample by n, which the
    // division undoes. The padding is left behind, so the trace keeps its length and its header
    // stays valid.
    for (std::size_t i = 0; i < t->data.size(); ++i)
        t->data[i] = static_cast<float>(x[i] / static_cast<double>(n));
    fftw_destroy_plan(f);
    fftw_destroy_plan(b);
    fftw_free(x);
    return t->Write(out, why) ? 0 : 1;
}

// The bare preprocessing of samples already in doubles: the mean and line removed in one sum,
// a Hann taper, the band-pass's sections forward and back over the array, libsoxr one-shot.
std::vector<double> BarePreprocess(std::vector<double> x, double rate) {
    const std::size_t n = x.size();
    double sx = 0, sxy = 0, sxx = 0;
    // Counting indices from the centre makes their sum zero, so mean and slope can be found
    // independently in one loop. For n = 5 the distances are -2 to 2 and sxx is 10. At least two
    // samples are needed: with one, sxx is 0 and the slope undefined.
    const double c = 0.5 * static_cast<double>(n - 1);
    for (std::size_t i = 0; i < n; ++i) {
        const double d = static_cast<double>(i) - c;
        sx += x[i];
        sxy += d * x[i];
        sxx += d * d;
    }
    const double mean = sx / static_cast<double>(n), slope = sxy / sxx;
    // The taper covers a twentieth of the trace at each end: 432000 of 8640000 samples. Below 20
    // samples w is 0, the condition in the loop is never true, and the division by w is not
    // reached.
    const std::size_t w = n / 20;
    for (std::size_t i = 0; i < n; ++i) {
        x[i] -= mean + slope * (static_cast<double>(i) - c);
        if (i < w || i >= n - w) {
            // k is the distance to the nearer end, so both tapers mirror each other: the factor is
            // 0 at the first and last sample, 0.5 at k = w/2, and close to 1 at k = w - 1.
            const std::size_t k = i < w ? i : n - 1 - i;
            x[i] *= 0.5 * (1 - std::cos(M_PI * static_cast<double>(k) / static_cast<double>(w)));
        }
    }
    std::string why;
    const auto sections =
        processing::DesignButterworth({processing::FilterKind::Bandpass, 0.05, 2, 4, true}, rate, why);
    // Runs the sections one after another, each over the whole range and in place, so the output
    // of one is the input of the next. Taking iterators lets the same code run in either
    // direction.
    auto pass = [&](auto begin, auto end) {
        for (const processing::Biquad& q : sections) {
            // The two state values start at zero for every section and direction; nothing carries
            // over from the forward to the backward pass.
            double w1 = 0, w2 = 0;
            for (auto it = begin; it != end; ++it) {
                // The new value is stored only after both states are updated, because they still
                // need the unfiltered input at this position.
                const double y = q.b0 * *it + w1;
                w1 = q.b1 * *it - q.a1 * y + w2;
                w2 = q.b2 * *it - q.a2 * y;
                *it = y;
            }
        }
    };
    pass(x.begin(), x.end());
    // Running backward cancels the phase shift of the forward pass. The filter's amplitude
    // response is thereby applied twice.
    pass(x.rbegin(), x.rend());
    // Room for the expected output plus 16 samples of slack for rounding: 8640000 samples at 100
    // Hz give 1728016 slots. The actual number arrives in done, and the resize below cuts the
    // vector to it.
    std::vector<double> y(static_cast<std::size_t>(static_cast<double>(n) * 20 / rate) + 16);
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
    const soxr_quality_spec_t q = soxr_quality_spec(SOXR_HQ | SOXR_LINEAR_PHASE, SOXR_DOUBLE_PRECISION);
    std::size_t done = 0;
    soxr_oneshot(rate, 20, 1, x.data(), n, nullptr, y.data(), y.size(), &done, &io, &q, nullptr);
    y.resize(done);
    return y;
}

int PreFloor(const std::string& in, const std::string& out) {
    std::string why;
    std::optional<SacTrace> t = SacTrace::Read(in, why);
    if (!t) return 1;
    // The rate in Hz is the reciprocal of the header's interval, so it must be taken before DELTA
    // is overwritten.
    const std::vector<double> y = BarePreprocess(std::vector<double>(t->data.begin(), t->data.end()), 1 / t->Delta());
    t->data.assign(y.begin(), y.end());
    // Interval and count must describe the new samples: 0.05 s is the reciprocal of the 20 Hz that
    // BarePreprocess resamples to, and would have to follow a change there.
    t->head.f[sac::DELTA] = 0.05F;
    t->head.i[sac::NPTS] = static_cast<std::int32_t>(y.size());
    return t->Write(out, why) ? 0 : 1;
}

// Every component through FFTW's two transforms (the floor of response removal) and the bare
// preprocessing; N and E rotated to R and T; five traces written.
int ChainFloor(const std::string& dir, const std::string& out) {
    // The output names equal the input names, so OUT must be a different folder from DIR, or the
    // day's traces are replaced by processed ones.
    fx::MakeDirs(out);
    const std::string stem = "/2010.100.00.00.00.ANMO.";
    // Index 0 is Z, 1 is N and 2 is E, the order of the letters in "ZNE"; the rotation at the end
    // relies on it.
    std::array<std::optional<SacTrace>, 3> t;
    std::string why;
    for (std::size_t c = 0; c < 3; ++c) {
        t[c] = SacTrace::Read(dir + stem + "ZNE"[c] + ".sac", why);
        if (!t[c]) return 1;
        const std::size_t npts = t[c]->data.size(), n = processing::PaddedLength(npts);
        double* x = fftw_alloc_real(n + 2);
        auto* spec = reinterpret_cast<fftw_complex*>(x);
        fftw_plan f = fftw_plan_dft_r2c_1d(static_cast<int>(n), x, spec, FFTW_ESTIMATE);
        fftw_plan b = fftw_plan_dft_c2r_1d(static_cast<int>(n), spec, x, FFTW_ESTIMATE);
        std::copy(t[c]->data.begin(), t[c]->data.end(), x);
        std::fill(x + npts, x + n + 2, 0.0);
        fftw_execute(f);
        fftw_execute(b);
        // Only the real samples are copied out, without the padding, and this must happen before x
        // is freed.
        std::vector<double> v(x, x + npts);
        fftw_destroy_plan(f);
        fftw_destroy_plan(b);
        fftw_free(x);
        const std::vector<double> y = BarePreprocess(std::move(v), 1 / t[c]->Delta());
        t[c]->data.assign(y.begin(), y.end());
        t[c]->head.f[sac::DELTA] = 0.05F;
        t[c]->head.i[sac::NPTS] = static_cast<std::int32_t>(y.size());
        if (!t[c]->Write(out + stem + "ZNE"[c] + ".sac", why)) return 1;
    }
    const double baz = 231.5 * M_PI / 180.0;
    // R and T start as copies of the processed N trace, which gives them its header and length.
    // The loop reads E at the same indices, so N and E must be equally long.
    SacTrace r = *t[1], tt = *t[1];
    for (std::size_t i = 0; i < r.data.size(); ++i) {
        const double n = t[1]->data[i], e = t[2]->data[i];
        // R points away from the source, at back azimuth + 180 degrees, and T 90 degrees further
        // on. With 231.5 these are azimuths 51.5 and 141.5, so a sample of 100 on N and 0 on E
        // gives about 62.3 on R and -78.3 on T.
        r.data[i] = static_cast<float>(std::cos(baz + M_PI) * n + std::sin(baz + M_PI) * e);
        tt.data[i] = static_cast<float>(std::cos(baz + 1.5 * M_PI) * n + std::sin(baz + 1.5 * M_PI) * e);
    }
    return r.Write(out + stem + "R.sac", why) && tt.Write(out + stem + "T.sac", why) ? 0 : 1;
}

// The least work a rotation to R and T can do: N and E read block by block into two small
// buffers, two combinations, two files written block by block. No checks, no headers changed.
int RotateFloor(const std::string& dir) {
    const std::string stem = dir + "/2010.100.00.00.00.ANMO.";
    FileHandle n, e, r, t;
    if (!n.Open((stem + "N.sac").c_str(), O_RDONLY) || !e.Open((stem + "E.sac").c_str(), O_RDONLY) ||
        !r.Open((stem + "R.sac").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644) ||
        !t.Open((stem + "T.sac").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644))
        return 1;
    char head[632];
    // Both outputs receive N's header bytes as they are. Demanding all 632 bytes also ensures that
    // the size computed next cannot be negative.
    if (n.ReadAt(head, sizeof head, 0) != 632 || r.WriteAt(head, sizeof head, 0) != 632 ||
        t.WriteAt(head, sizeof head, 0) != 632)
        return 1;
    // Samples are 4-byte floats behind the header, and N's size alone sets the count. A shorter E
    // makes a read fail and returns 1; the excess of a longer one is ignored.
    const std::size_t count = static_cast<std::size_t>(n.OpenedSize() - 632) / 4;
    const double baz = 231.5 * M_PI / 180.0;
    const double cr = std::cos(baz + M_PI), sr = std::sin(baz + M_PI);
    const double ct = std::cos(baz + 1.5 * M_PI), st = std::sin(baz + 1.5 * M_PI);
    constexpr std::size_t kBlock = 65536;
    std::vector<float> bn(kBlock), be(kBlock), br(kBlock), bt(kBlock);
    for (std::size_t first = 0; first < count; first += kBlock) {
        // The last block is usually shorter: 8640000 samples make 131 full blocks and one of
        // 54784.
        const std::size_t m = std::min(kBlock, count - first);
        // One offset serves all four files, since each has the same header size and sample width.
        const auto at = static_cast<std::int64_t>(632 + 4 * first);
        if (n.ReadAt(bn.data(), 4 * m, at) != static_cast<long long>(4 * m) ||
            e.ReadAt(be.data(), 4 * m, at) != static_cast<long long>(4 * m))
            return 1;
        for (std::size_t i = 0; i < m; ++i) {
            br[i] = static_cast<float>(cr * bn[i] + sr * be[i]);
            bt[i] = static_cast<float>(ct * bn[i] + st * be[i]);
        }
        if (r.WriteAt(br.data(), 4 * m, at) != static_cast<long long>(4 * m) ||
            t.WriteAt(bt.data(), 4 * m, at) != static_cast<long long>(4 * m))
            return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // With fewer than two arguments the mode stays empty, no comparison matches, and argv[2] is
    // never touched.
    const std::string what = argc > 2 ? argv[1] : "";
    if (what == "xml") return Xml(argv[2]);
    if (what == "parse") return Parse(argv[2]);
    if (what == "model") return Model(argv[2]);
    if (what == "day") return Day(argv[2]);
    // Modes with an output path need exactly two paths; with another number they fall through to
    // the usage text and status 2, while a workload that fails returns 1. The fixed names in
    // rotate and chainfloor mean that day has to be run on the folder first.
    if (what == "fft" && argc == 4) return Fft(argv[2], argv[3]);
    if (what == "rotate") return RotateFloor(argv[2]);
    if (what == "prefloor" && argc == 4) return PreFloor(argv[2], argv[3]);
    if (what == "chainfloor" && argc == 4) return ChainFloor(argv[2], argv[3]);
    std::fputs(
        "usage: bench_process xml FILE | parse FILE | model FILE | day DIR | fft TRACE OUT | rotate DIR |\n"
        "                     prefloor TRACE OUT | chainfloor DIR OUT\n",
        stderr);
    return 2;
}
