#include "processing/Rotate.h"

#include "base/mystd.h"

#include <cmath>
#include <numbers>

namespace processing {

namespace {

constexpr double kRad = std::numbers::pi / 180.0;

// Cosine and sine of an angle in degrees, exact at multiples of 90 (cos 90° is then 0, not
// 6e-17), so that traces already on Z, N, E come out bit for bit as they went in.
void CosSin(double deg, double& c, double& s) {
    const double q = deg / 90.0;
    if (q == std::floor(q)) {
        const long k = ((static_cast<long>(q) % 4) + 4) % 4;
        c = k == 0 ? 1.0 : k == 2 ? -1.0 : 0.0;
        s = k == 1 ? 1.0 : k == 3 ? -1.0 : 0.0;
        return;
    }
    c = std::cos(deg * kRad);
    s = std::sin(deg * kRad);
}

double Azimuth(double deg) {
    const double a = std::fmod(deg, 360.0);
    return a < 0 ? a + 360.0 : a;
}

// out = a x + b y + c z, sample by sample, in double.
std::vector<float> Combine(double a, std::span<const float> x, double b, std::span<const float> y, double c,
                           std::span<const float> z) {
    std::vector<float> out(x.size());
    for (std::size_t i = 0; i < x.size(); ++i)
        out[i] = static_cast<float>(a * x[i] + b * y[i] + c * z[i]);
    return out;
}

}  // namespace

std::optional<std::array<Rotated, 3>> ToZne(const std::array<Component, 3>& in, std::string& why) {
    // Each sensor records u . g with g = (Z up, N, E) and u its direction.
    double m[3][3];
    for (int i = 0; i < 3; ++i) {
        double ci = 0, si = 0, ca = 0, sa = 0;
        CosSin(in[static_cast<std::size_t>(i)].cmpinc, ci, si);
        CosSin(in[static_cast<std::size_t>(i)].cmpaz, ca, sa);
        m[i][0] = ci;
        m[i][1] = si * ca;
        m[i][2] = si * sa;
    }
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    if (!std::isfinite(det) || std::fabs(det) < 0.05) {
        why = Format("the three sensors are nearly coplanar (determinant %.3g of their directions)", det);
        return std::nullopt;
    }
    std::array<Rotated, 3> out;
    const char letters[3] = {'Z', 'N', 'E'};
    const double az[3] = {0.0, 0.0, 90.0}, inc[3] = {0.0, 90.0, 90.0};
    for (int r = 0; r < 3; ++r) {
        out[static_cast<std::size_t>(r)].letter = letters[r];
        out[static_cast<std::size_t>(r)].cmpaz = az[r];
        out[static_cast<std::size_t>(r)].cmpinc = inc[r];
    }
    if (in[1].cmpinc == 90.0 && in[2].cmpinc == 90.0) {
        // Two horizontals: N and E from them alone, Z from the third once they are known. The
        // result does not depend on how the third leans, so ZNE traces come out as they went in.
        const double det2 = m[1][1] * m[2][2] - m[1][2] * m[2][1];
        const std::size_t len = in[0].samples.size();
        for (Rotated& o : out)
            o.samples.resize(len);
        for (std::size_t i = 0; i < len; ++i) {
            const double s0 = in[0].samples[i], s1 = in[1].samples[i], s2 = in[2].samples[i];
            const double n = (m[2][2] * s1 - m[1][2] * s2) / det2;
            const double e = (m[1][1] * s2 - m[2][1] * s1) / det2;
            out[0].samples[i] = static_cast<float>((s0 - m[0][1] * n - m[0][2] * e) / m[0][0]);
            out[1].samples[i] = static_cast<float>(n);
            out[2].samples[i] = static_cast<float>(e);
        }
        return out;
    }
    // The inverse by cofactors: g = M^-1 s.
    double inv[3][3];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            const int r1 = (c + 1) % 3, r2 = (c + 2) % 3, c1 = (r + 1) % 3, c2 = (r + 2) % 3;
            inv[r][c] = (m[r1][c1] * m[r2][c2] - m[r1][c2] * m[r2][c1]) / det;
        }
    for (int r = 0; r < 3; ++r)
        out[static_cast<std::size_t>(r)].samples =
            Combine(inv[r][0], in[0].samples, inv[r][1], in[1].samples, inv[r][2], in[2].samples);
    return out;
}

std::array<Rotated, 3> ToRtz(const std::array<Rotated, 3>& zne, double baz) {
    const double azR = Azimuth(baz + 180.0), azT = Azimuth(baz + 270.0);
    const std::span<const float> n = zne[1].samples, e = zne[2].samples;
    std::array<Rotated, 3> out;
    out[0] = {'R', azR, 90.0, Combine(std::cos(azR * kRad), n, std::sin(azR * kRad), e, 0.0, e)};
    out[1] = {'T', azT, 90.0, Combine(std::cos(azT * kRad), n, std::sin(azT * kRad), e, 0.0, e)};
    out[2] = zne[0];
    return out;
}

std::array<Rotated, 3> ToLqt(const std::array<Rotated, 3>& zne, double baz, double incidence) {
    const std::array<Rotated, 3> rtz = ToRtz(zne, baz);
    const double i = incidence * kRad;
    const std::span<const float> z = zne[0].samples, r = rtz[0].samples;
    std::array<Rotated, 3> out;
    // L points along the ray's travel: up and away from the source.
    out[0] = {'L', rtz[0].cmpaz, incidence, Combine(std::cos(i), z, std::sin(i), r, 0.0, r)};
    out[1] = {'Q', Azimuth(baz), 90.0 - incidence, Combine(std::sin(i), z, -std::cos(i), r, 0.0, r)};
    out[2] = rtz[1];
    return out;
}

}  // namespace processing

namespace processing {

std::optional<std::vector<SacTrace>> RotateTraces(const std::array<const SacTrace*, 3>& t, RotateMode mode,
                                                  double incidence, std::string& why, std::string& note) {
    const double delta = t[0]->Delta();
    for (const SacTrace* x : t) {
        if (std::fabs(x->Delta() - delta) > 1e-9 * delta) {
            why = "the components have different sample intervals";
            return std::nullopt;
        }
        if (x->head.f[sac::CMPAZ] == sac::kUndef || x->head.f[sac::CMPINC] == sac::kUndef) {
            why = x->path + " states no orientation (CMPAZ, CMPINC)";
            return std::nullopt;
        }
    }
    // The common span, on the first trace's sample grid.
    const CUserTime ref = t[0]->Begin();
    double start = 0.0, end = 1e300;
    std::array<double, 3> offset{};
    for (std::size_t i = 0; i < 3; ++i) {
        offset[i] = t[i]->Begin() - ref;
        const double steps = offset[i] / delta;
        if (std::fabs(steps - std::round(steps)) > 0.01) {
            why = "the components' samples do not fall on one time grid";
            return std::nullopt;
        }
        start = std::max(start, offset[i]);
        end = std::min(end, offset[i] + delta * static_cast<double>(static_cast<std::int64_t>(t[i]->data.size()) - 1));
    }
    if (end < start - 0.5 * delta) {
        why = "the components do not overlap in time";
        return std::nullopt;
    }
    const auto length = static_cast<std::size_t>(std::llround((end - start) / delta) + 1);
    std::array<std::span<const float>, 3> spans;
    bool trimmed = false;
    for (std::size_t i = 0; i < 3; ++i) {
        const auto skip = static_cast<std::size_t>(std::llround((start - offset[i]) / delta));
        spans[i] = std::span<const float>(t[i]->data).subspan(skip, length);
        trimmed = trimmed || skip != 0 || length != t[i]->data.size();
    }
    if (trimmed)
        note = Format("the components differ in begin or length; their common span of %zu samples is rotated", length);

    std::array<Component, 3> in;
    for (std::size_t i = 0; i < 3; ++i)
        in[i] = {spans[i], t[i]->head.f[sac::CMPAZ], t[i]->head.f[sac::CMPINC]};
    std::optional<std::array<Rotated, 3>> zne = ToZne(in, why);
    if (!zne) return std::nullopt;
    std::array<Rotated, 3> out = *zne;
    if (mode != RotateMode::Zne) {
        const float baz = t[0]->head.f[sac::BAZ];
        if (baz == sac::kUndef || !std::isfinite(baz)) {
            why = "its header states no back azimuth (BAZ)";
            return std::nullopt;
        }
        out = mode == RotateMode::Rtz ? ToRtz(*zne, baz) : ToLqt(*zne, baz, incidence);
    }
    // Each output heads from the trace it replaces: R, L, Q from the first horizontal, T from
    // the second, Z from the vertical.
    std::vector<SacTrace> result;
    for (std::size_t i = 0; i < 3; ++i) {
        const char letter = out[i].letter;
        const std::size_t b = letter == 'Z' ? 0 : (letter == 'T' || letter == 'E') ? 2 : 1;
        const SacTrace* base = t[b];
        SacTrace o = *base;
        o.data = std::move(out[i].samples);
        o.head.f[sac::CMPAZ] = static_cast<float>(out[i].cmpaz);
        o.head.f[sac::CMPINC] = static_cast<float>(out[i].cmpinc);
        const std::string k = base->Text(sac::KCMPNM);
        o.SetText(sac::KCMPNM, (k.size() == 3 ? k.substr(0, 2) : std::string()) + letter);
        o.SetText(sac::KUSER0, kRotatedMark);
        // A begin that does not move keeps its word as it was.
        if (std::llround((start - offset[b]) / delta) != 0)
            o.head.f[sac::B] = static_cast<float>((ref + start) - base->Reference());
        o.UpdateFromSamples();
        result.push_back(std::move(o));
    }
    return result;
}

}  // namespace processing
