#include "processing/Butterworth.h"

#include "base/mystd.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace processing {

namespace {

using Complex = std::complex<double>;

// Zeros, poles and gain of a filter in s or z.
struct Zpk {
    std::vector<Complex> z, p;
    double k = 1;
};

// The analog prototype: N poles on the left half of the unit circle, no zeros, gain 1.
Zpk Prototype(int n) {
    Zpk f;
    for (int m = -n + 1; m < n; m += 2)
        f.p.push_back(-std::exp(Complex(0, std::numbers::pi * m / (2.0 * n))));
    return f;
}

// The prototype moved to its corners (warped, in rad/s of the bilinear transform's s).
Zpk Transform(const Zpk& proto, FilterKind kind, double wLow, double wHigh) {
    Zpk f;
    const auto degree = static_cast<int>(proto.p.size() - proto.z.size());
    switch (kind) {
        case FilterKind::Lowpass:
            for (const Complex& p : proto.p)
                f.p.push_back(p * wHigh);
            f.k = proto.k * std::pow(wHigh, degree);
            break;
        case FilterKind::Highpass: {
            Complex prod = 1.0;
            for (const Complex& p : proto.p) {
                f.p.push_back(wLow / p);
                prod *= -p;
            }
            f.z.assign(static_cast<std::size_t>(degree), Complex(0));
            f.k = proto.k * std::real(1.0 / prod);
            break;
        }
        case FilterKind::Bandpass: {
            const double w0 = std::sqrt(wLow * wHigh), bw = wHigh - wLow;
            for (const Complex& p : proto.p) {
                const Complex lp = p * (bw / 2);
                const Complex root = std::sqrt(lp * lp - w0 * w0);
                f.p.push_back(lp + root);
                f.p.push_back(lp - root);
            }
            f.z.assign(static_cast<std::size_t>(degree), Complex(0));
            f.k = proto.k * std::pow(bw, degree);
            break;
        }
    }
    return f;
}

// s to z by the bilinear transform s = 2 fs (z - 1)/(z + 1), here with fs = 2 (frequencies
// normalized to the Nyquist): zeros at infinity go to z = -1.
Zpk Bilinear(const Zpk& a) {
    constexpr double fs2 = 4.0;
    Zpk d;
    Complex num = 1.0, den = 1.0;
    for (const Complex& z : a.z) {
        d.z.push_back((fs2 + z) / (fs2 - z));
        num *= fs2 - z;
    }
    for (const Complex& p : a.p) {
        d.p.push_back((fs2 + p) / (fs2 - p));
        den *= fs2 - p;
    }
    d.z.resize(d.p.size(), Complex(-1.0));
    d.k = a.k * std::real(num / den);
    return d;
}

// Pairs the poles into sections, those nearest the unit circle first, each with the zeros
// nearest to it; the gain goes to the first section.
std::vector<Biquad> Sections(Zpk f) {
    std::vector<Biquad> out;
    auto takeNearestZero = [&](Complex to) {
        auto it = std::min_element(f.z.begin(), f.z.end(), [&](const Complex& a, const Complex& b) {
            return std::abs(a - to) < std::abs(b - to);
        });
        const Complex z = *it;
        f.z.erase(it);
        return z.real();  // a Butterworth filter's zeros lie at z = 1 or z = -1
    };
    // Complex poles once each (the upper one of a conjugate pair), real poles as they are.
    std::vector<Complex> complexPoles, realPoles;
    for (const Complex& p : f.p) {
        if (std::fabs(p.imag()) > 1e-12 * std::max(1.0, std::abs(p))) {
            if (p.imag() > 0) complexPoles.push_back(p);
        } else {
            realPoles.push_back(Complex(p.real(), 0));
        }
    }
    auto nearCircle = [](const Complex& a, const Complex& b) { return 1 - std::abs(a) < 1 - std::abs(b); };
    std::sort(complexPoles.begin(), complexPoles.end(), nearCircle);
    std::sort(realPoles.begin(), realPoles.end(), nearCircle);
    for (const Complex& p : complexPoles) {
        Biquad s;
        const double z1 = takeNearestZero(p), z2 = takeNearestZero(std::conj(p));
        s.b1 = -(z1 + z2);
        s.b2 = z1 * z2;
        s.a1 = -2 * p.real();
        s.a2 = std::norm(p);
        out.push_back(s);
    }
    for (std::size_t i = 0; i < realPoles.size(); i += 2) {
        Biquad s;
        const double p1 = realPoles[i].real();
        const double z1 = takeNearestZero(realPoles[i]);
        if (i + 1 < realPoles.size()) {
            const double p2 = realPoles[i + 1].real();
            const double z2 = takeNearestZero(realPoles[i + 1]);
            s.b1 = -(z1 + z2);
            s.b2 = z1 * z2;
            s.a1 = -(p1 + p2);
            s.a2 = p1 * p2;
        } else {
            s.b1 = -z1;
            s.a1 = -p1;
        }
        out.push_back(s);
    }
    if (!out.empty()) {
        out.front().b0 *= f.k;
        out.front().b1 *= f.k;
        out.front().b2 *= f.k;
    }
    return out;
}

}  // namespace

std::vector<Biquad> DesignButterworth(const FilterSpec& spec, double rate, std::string& why) {
    const double nyquist = rate / 2;
    if (!(rate > 0) || !std::isfinite(rate)) {
        why = "its sampling rate is not a positive number";
        return {};
    }
    if (spec.corners < 1) {
        why = Format("a filter needs at least one corner (%d given)", spec.corners);
        return {};
    }
    const bool low = spec.kind != FilterKind::Lowpass, high = spec.kind != FilterKind::Highpass;
    for (const auto& [on, f] : {std::pair{low, spec.low}, std::pair{high, spec.high}})
        if (on && !(f > 0 && f < nyquist)) {
            why = Format("the corner %g Hz is not between 0 and the Nyquist frequency (%g Hz)", f, nyquist);
            return {};
        }
    if (low && high && !(spec.low < spec.high)) {
        why = Format("the band's corners %g and %g Hz are not in rising order", spec.low, spec.high);
        return {};
    }
    // Corners prewarped: the digital filter has them exactly where asked.
    auto warp = [&](double f) { return 4.0 * std::tan(std::numbers::pi * (f / nyquist) / 2.0); };
    const Zpk analog =
        Transform(Prototype(spec.corners), spec.kind, low ? warp(spec.low) : 0.0, high ? warp(spec.high) : 0.0);
    return Sections(Bilinear(analog));
}

std::complex<double> ResponseAt(std::span<const Biquad> sections, double f, double rate) {
    const Complex zi = std::polar(1.0, -2.0 * std::numbers::pi * f / rate);  // z^-1
    Complex h = 1.0;
    for (const Biquad& s : sections)
        h *= (s.b0 + zi * (s.b1 + zi * s.b2)) / (1.0 + zi * (s.a1 + zi * s.a2));
    return h;
}

namespace {

// One pass of every section, direct form II transposed, in double precision.
template <class It> void Pass(std::span<const Biquad> sections, It begin, It end) {
    for (const Biquad& s : sections) {
        double w1 = 0, w2 = 0;
        for (It it = begin; it != end; ++it) {
            const double x = *it;
            const double y = s.b0 * x + w1;
            w1 = s.b1 * x - s.a1 * y + w2;
            w2 = s.b2 * x - s.a2 * y;
            *it = y;
        }
    }
}

}  // namespace

void ApplySections(std::span<const Biquad> sections, std::span<double> x, bool zerophase) {
    Pass(sections, x.begin(), x.end());
    if (zerophase) Pass(sections, x.rbegin(), x.rend());
}

}  // namespace processing
