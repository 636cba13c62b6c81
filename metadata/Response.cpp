/*
 * Evaluates an instrument response as the product of its stages. Make checks the stages in
 * document order and flattens each into a StageEval, with its constant factors folded into one
 * gain and its evaluation kind chosen once. At multiplies the values StageAt gives at one
 * frequency, while OnGrid lets Multiply apply one stage after another to a whole block. Multiply
 * has faster paths for common kinds and falls back on StageAt for the rest, so a change to a
 * formula in one must be made in the other. StageToBlame walks the same stages to name one in a
 * message.
 */
#include "metadata/Response.h"

#include "base/mystd.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <numbers>

namespace metadata {

namespace {

constexpr double k2Pi = 2.0 * std::numbers::pi;

// The cast to unsigned char is needed because toupper is undefined for negative values, which a
// plain char can hold.
std::string Upper(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Complex products and quotients as plain arithmetic: the library's versions guard against
// infinities and NaNs that a response's finite values never hold, at several times the cost.
inline Complex Mul(Complex a, Complex b) {
    return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}
// Multiplies by the conjugate of b and divides by |b|², so b must not be zero and its square must
// fit a double. For (1+i)/(1-i), d is 2 and the result is (0/2, 2/2), that is i.
inline Complex Div(Complex a, Complex b) {
    const double d = b.real() * b.real() + b.imag() * b.imag();
    return {(a.real() * b.real() + a.imag() * b.imag()) / d, (a.imag() * b.real() - a.real() * b.imag()) / d};
}

// Σ c_k x^k by Horner's rule.
Complex Poly(const std::vector<double>& c, Complex x) {
    // With c = {1, 2, 3} and x = 2, v runs 3, 8, 17. An empty c gives 0, which is why StageAt
    // tests a denominator for empty before dividing by it.
    Complex v = 0.0;
    for (auto it = c.rbegin(); it != c.rend(); ++it)
        v = v * x + *it;
    return v;
}

}  // namespace

int GroundMotionDerivatives(const std::string& unit) {
    // The whole string must match apart from case; blanks are not trimmed. Make treats -1 as a
    // reason to refuse the response.
    const std::string u = Upper(unit);
    if (u == "M") return 0;
    if (u == "M/S") return 1;
    if (u == "M/S**2" || u == "M/S/S" || u == "M/S2") return 2;
    return -1;
}

// Returns at the first fault with `why` set, and the half-built object is dropped. Warnings do not
// stop it, and those already added stay in the caller's list even if a later stage is refused.
std::optional<FrequencyResponse> FrequencyResponse::Make(const Response& r, std::string& why,
                                                         std::vector<std::string>& warnings) {
    FrequencyResponse out;
    if (r.stages.empty()) {
        why = "its response has no stages";
        return std::nullopt;
    }
    out.inputUnits_ = r.stages.front().inputUnits;
    // A first stage that names no units borrows those of the overall sensitivity, if there is one.
    if (out.inputUnits_.empty() && r.sensitivity) out.inputUnits_ = r.sensitivity->inputUnits;
    out.derivatives_ = GroundMotionDerivatives(out.inputUnits_);
    if (out.derivatives_ < 0) {
        why = "its response's input \"" + out.inputUnits_ + "\" is not M, M/S or M/S**2";
        return std::nullopt;
    }
    for (std::size_t i = 0; i < r.stages.size(); ++i) {
        const Stage& s = r.stages[i];
        // Neighbours are compared only when both name their units, and without regard to case, so
        // "m/s" after "M/S" raises no warning.
        if (i > 0 && !s.inputUnits.empty() && !r.stages[i - 1].outputUnits.empty() &&
            Upper(s.inputUnits) != Upper(r.stages[i - 1].outputUnits))
            warnings.push_back(Format("stage %d takes %s where stage %d gives %s", s.number, s.inputUnits.c_str(),
                                      r.stages[i - 1].number, r.stages[i - 1].outputUnits.c_str()));
        if (!CheckStage(s, why)) return std::nullopt;
        StageEval e;
        e.number = s.number;
        e.gain = s.gain.value_or(1.0);
        if (s.decimation) {
            e.rate = s.decimation->inputSampleRate;
            e.correction = s.decimation->correction;
        }
        const bool digital = (s.kind == Stage::Kind::PolesZeros && s.pz.type == PolesZeros::Type::DigitalZ) ||
                             (s.kind == Stage::Kind::Coefficients && s.cf.type == Coefficients::Type::Digital);
        // A digital stage is evaluated at an angle of 2π f / rate, so it needs a rate above zero.
        // One with at most a single coefficient above and below is a constant and is let through
        // without it.
        if (digital && !(e.rate > 0) &&
            !(s.kind == Stage::Kind::Coefficients && s.cf.numerator.size() <= 1 && s.cf.denominator.size() <= 1)) {
            why = Format("digital stage %d states no input sample rate", s.number);
            return std::nullopt;
        }
        if (s.kind == Stage::Kind::PolesZeros) {
            e.gain *= s.pz.normalizationFactor;
            e.zeros = s.pz.zeros;
            e.poles = s.pz.poles;
            if (s.pz.type == PolesZeros::Type::DigitalZ) {
                e.kind = StageEval::Kind::DigitalPz;
                // On the unit circle z takes the value of such a pole at some real frequency,
                // where the quotient has no finite value: a pole at z = -1 is met at half the
                // input rate.
                for (const Complex& p : e.poles)
                    if (std::fabs(std::abs(p) - 1.0) < 1e-9) {
                        why = Format("digital stage %d has a pole on the unit circle", s.number);
                        return std::nullopt;
                    }
            } else {
                e.kind = StageEval::Kind::Laplace;
                // Roots in radians per second are compared with i 2π f, roots in hertz with i f.
                e.sScale = s.pz.type == PolesZeros::Type::LaplaceRadians ? k2Pi : 1.0;
            }
        } else if (s.kind == Stage::Kind::Coefficients) {
            e.numerator = s.cf.numerator;
            e.denominator = s.cf.denominator;
            if (s.cf.type == Coefficients::Type::Digital) {
                // Fir also covers recursive filters, those with more than one denominator term;
                // Multiply tells the two apart by whether the denominator is empty.
                e.kind =
                    e.denominator.size() > 1 || e.numerator.size() > 1 ? StageEval::Kind::Fir : StageEval::Kind::Gain;
                if (e.kind == StageEval::Kind::Gain) {
                    // A digitizer: at most one coefficient above and below.
                    const double num = e.numerator.empty() ? 1.0 : e.numerator[0];
                    const double den = e.denominator.empty() ? 1.0 : e.denominator[0];
                    e.gain *= num / den;
                    // A zero here would make the product exactly 0 at all frequencies, which
                    // Usable accepts as a frequency the instrument does not pass, so it has to be
                    // caught now.
                    if (e.gain == 0.0) {
                        why = Format("stage %d has a gain of 0", s.number);
                        return std::nullopt;
                    }
                }
            } else {
                e.kind = StageEval::Kind::Polynomial;
                e.sScale = s.cf.type == Coefficients::Type::AnalogRadians ? k2Pi : 1.0;
            }
        }
        out.stages_.push_back(std::move(e));
    }
    return out;
}

// The plain formula for one stage at one frequency. It relies on Make having refused digital
// filters without a rate.
Complex FrequencyResponse::StageAt(const StageEval& s, double f) {
    Complex h = s.gain;
    switch (s.kind) {
        case StageEval::Kind::Gain:
            break;
        case StageEval::Kind::Laplace: {
            const Complex x(0.0, s.sScale * f);
            for (const Complex& z : s.zeros)
                h *= x - z;
            for (const Complex& p : s.poles)
                h /= x - p;
            break;
        }
        case StageEval::Kind::DigitalPz: {
            // At f = 25 and a rate of 100 the angle is π/2, so z is i.
            const Complex z = std::polar(1.0, k2Pi * f / s.rate);
            for (const Complex& q : s.zeros)
                h *= z - q;
            for (const Complex& p : s.poles)
                h /= z - p;
            break;
        }
        case StageEval::Kind::Polynomial: {
            const Complex x(0.0, s.sScale * f);
            h *= Poly(s.numerator, x);
            if (!s.denominator.empty()) h /= Poly(s.denominator, x);
            break;
        }
        case StageEval::Kind::Fir: {
            // Coefficient j belongs to z^-j, hence the negative angle and a polynomial in z^-1.
            const Complex zinv = std::polar(1.0, -k2Pi * f / s.rate);
            h *= s.numerator.empty() ? Complex(1.0) : Poly(s.numerator, zinv);
            if (!s.denominator.empty()) h /= Poly(s.denominator, zinv);
            break;
        }
    }
    // A correction of 0.125 s at 2 Hz turns the phase forward by a quarter turn.
    if (s.correction != 0.0) h *= std::polar(1.0, k2Pi * f * s.correction);
    return h;
}

bool FrequencyResponse::Usable(Complex h) {
    if (!std::isfinite(h.real()) || !std::isfinite(h.imag())) return false;
    // Exact zero is let through before the square is tested. A tiny value such as 1e-200 is not
    // zero, but its square underflows to 0 and it is refused; 1e200 fails because its square
    // overflows.
    if (h == Complex(0.0)) return true;
    const double a2 = std::norm(h);
    return std::isfinite(a2) && a2 > 0;
}

int FrequencyResponse::StageToBlame(double f) const {
    Complex product = 1.0;
    int farthest = stages_.empty() ? 0 : stages_.front().number;
    // Starts below any possible distance, so the first stage is taken even when its magnitude is
    // exactly 1. Ties keep the earlier stage.
    double worst = -1;
    for (const StageEval& s : stages_) {
        const Complex h = StageAt(s, f);
        product *= h;
        // Usable accepts an exact zero, so a stage that is zero at f is tested for separately.
        if (!Usable(h) || h == Complex(0.0) || !Usable(product)) return s.number;
        // The logarithm puts 0.01 and 100 equally far from 1, both at 2.
        const double off = std::fabs(std::log10(std::abs(h)));
        if (off > worst) worst = off, farthest = s.number;
    }
    return farthest;
}

Complex FrequencyResponse::At(double f) const {
    Complex h = 1.0;
    for (const StageEval& s : stages_)
        h *= StageAt(s, f);
    return h;
}

void FrequencyResponse::OnGrid(double df, std::span<Complex> out, std::size_t first) const {
    // Multiply works in place, so the block has to start at 1; whatever the caller left in it is
    // overwritten.
    std::fill(out.begin(), out.end(), Complex(1.0));
    for (const StageEval& s : stages_)
        Multiply(s, df, first, out);
}

// One stage over the grid. The unit-circle points of digital stages come from a rotation
// recurrence, set exactly again every 1024 steps so that rounding can not build up.
void FrequencyResponse::Multiply(const StageEval& s, double df, std::size_t first, std::span<Complex> out) const {
    const std::size_t n = out.size();
    if (s.kind == StageEval::Kind::Gain && s.correction == 0.0) {
        for (Complex& v : out)
            v *= s.gain;
        return;
    }
    if (s.kind == StageEval::Kind::Laplace) {
        // Zeros and poles in conjugate pairs cost one product each; done as plain arithmetic.
        for (std::size_t k = 0; k < n; ++k) {
            const Complex x(0.0, s.sScale * df * static_cast<double>(first + k));
            Complex num = s.gain, den = 1.0;
            for (const Complex& z : s.zeros)
                num = Mul(num, x - z);
            for (const Complex& p : s.poles)
                den = Mul(den, x - p);
            out[k] = Mul(out[k], Div(num, den));
        }
        if (s.correction == 0.0) return;
        // The gain is already in the product above, so this helper stage keeps gain 1 and carries
        // the correction alone. Its correction is not zero, so the call ends in the rotation
        // branch below.
        StageEval shift;
        shift.kind = StageEval::Kind::Gain;
        shift.correction = s.correction;
        Multiply(shift, df, first, out);
        return;
    }
    if (s.kind == StageEval::Kind::Gain) {
        // A correction alone: e^{2πi f c}.
        const double w = k2Pi * df * s.correction;
        const Complex step = std::polar(1.0, w);
        Complex z = 1.0;
        for (std::size_t k = 0; k < n; ++k) {
            // The angle uses the absolute index first + k, so a grid computed in pieces keeps its
            // phase from one piece to the next. This also sets z at k = 0.
            if (k % 1024 == 0) z = std::polar(1.0, w * static_cast<double>(first + k));
            out[k] = Mul(out[k], s.gain * z);
            z = Mul(z, step);
        }
        return;
    }
    if (s.kind == StageEval::Kind::Fir && s.denominator.empty()) {
        // Σ b_j z^-j for every frequency, tap by tap over the grid in blocks (the inner loop
        // runs over frequencies and vectorizes); the correction joins as one more rotation.
        const double w = -k2Pi * df / s.rate;
        const double wc = k2Pi * df * s.correction;
        constexpr std::size_t kBlock = 1024;
        double zr[kBlock], zi[kBlock], ar[kBlock], ai[kBlock];
        const Complex step = std::polar(1.0, w), stepC = std::polar(1.0, wc);
        // 2500 frequencies make blocks of 1024, 1024 and 452; the arrays are reused, so memory
        // does not grow with the grid.
        for (std::size_t k0 = 0; k0 < n; k0 += kBlock) {
            const std::size_t m = std::min(kBlock, n - k0);
            // z^-1 over the block by rotation from its exact first value.
            Complex z = std::polar(1.0, w * static_cast<double>(first + k0));
            for (std::size_t k = 0; k < m; ++k) {
                zr[k] = z.real();
                zi[k] = z.imag();
                ar[k] = 0.0;
                ai[k] = 0.0;
                z = Mul(z, step);
            }
            // Horner from the last tap: acc = acc * z^-1 + b_j.
            for (auto it = s.numerator.rbegin(); it != s.numerator.rend(); ++it) {
                const double b = *it;
                for (std::size_t k = 0; k < m; ++k) {
                    // Both parts are computed before either is stored, since each needs the old ar
                    // and ai. Taps {0.5, 0.5} at z^-1 = -1 give 0.5, then 0.
                    const double r = ar[k] * zr[k] - ai[k] * zi[k] + b;
                    const double i = ar[k] * zi[k] + ai[k] * zr[k];
                    ar[k] = r;
                    ai[k] = i;
                }
            }
            // Without a correction wc is 0 and c stays 1.
            Complex c = std::polar(1.0, wc * static_cast<double>(first + k0));
            for (std::size_t k = 0; k < m; ++k) {
                out[k0 + k] = Mul(out[k0 + k], Mul(Complex(s.gain * ar[k], s.gain * ai[k]), c));
                c = Mul(c, stepC);
            }
        }
        return;
    }
    // What reaches here is digital poles and zeros, analog polynomials, and digital filters with a
    // denominator.
    for (std::size_t k = 0; k < n; ++k)
        out[k] *= StageAt(s, df * static_cast<double>(first + k));
}

}  // namespace metadata
