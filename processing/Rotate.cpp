#include "processing/Rotate.h"

#include "base/ByteOrder.h"
#include "base/Handles.h"
#include "base/mystd.h"
#include "sources/SacCodec.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <numbers>

namespace processing {

namespace {

constexpr double kRad = std::numbers::pi / 180.0;

// Cosine and sine of an angle in degrees, exact at multiples of 90 (cos 90° is then 0, not
// 6e-17), so that traces already on Z, N, E come out bit for bit as they went in.
void CosSin(double deg, double& c, double& s) {
    const double q = deg / 90.0;
    if (q == std::floor(q) && std::fabs(q) < 1e6) {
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

// p x + q y, coefficient by coefficient.
std::array<double, 3> Mix(double p, const std::array<double, 3>& x, double q, const std::array<double, 3>& y) {
    return {p * x[0] + q * y[0], p * x[1] + q * y[1], p * x[2] + q * y[2]};
}

}  // namespace

std::optional<Rows> ZneRows(const std::array<Orientation, 3>& sensors, std::string& why) {
    // Each sensor records u . g with g = (Z up, N, E) and u its direction.
    double m[3][3];
    for (std::size_t i = 0; i < 3; ++i) {
        double ci = 0, si = 0, ca = 0, sa = 0;
        CosSin(sensors[i].cmpinc, ci, si);
        CosSin(sensors[i].cmpaz, ca, sa);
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
    Rows out;
    out[0] = {'Z', 0.0, 0.0, {}};
    out[1] = {'N', 0.0, 90.0, {}};
    out[2] = {'E', 90.0, 90.0, {}};
    if (sensors[1].cmpinc == 90.0 && sensors[2].cmpinc == 90.0) {
        // Two horizontals: N and E from them alone, Z from the third once they are known. The
        // rows do not depend on how the third leans, so traces already on Z, N, E come out as
        // they went in, and a second rotation gives what the first gave.
        const double det2 = m[1][1] * m[2][2] - m[1][2] * m[2][1];
        out[1].a = {0.0, m[2][2] / det2, -m[1][2] / det2};
        out[2].a = {0.0, -m[2][1] / det2, m[1][1] / det2};
        out[0].a = Mix(-m[0][1] / m[0][0], out[1].a, -m[0][2] / m[0][0], out[2].a);
        out[0].a[0] += 1.0 / m[0][0];
        return out;
    }
    // The inverse by cofactors: g = M^-1 s.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            const int r1 = (c + 1) % 3, r2 = (c + 2) % 3, c1 = (r + 1) % 3, c2 = (r + 2) % 3;
            out[static_cast<std::size_t>(r)].a[static_cast<std::size_t>(c)] =
                (m[r1][c1] * m[r2][c2] - m[r1][c2] * m[r2][c1]) / det;
        }
    return out;
}

Rows RtzRows(const Rows& zne, double baz) {
    const double azR = Azimuth(baz + 180.0), azT = Azimuth(baz + 270.0);
    double cr = 0, sr = 0, ct = 0, st = 0;
    CosSin(azR, cr, sr);
    CosSin(azT, ct, st);
    return {Row{'R', azR, 90.0, Mix(cr, zne[1].a, sr, zne[2].a)}, Row{'T', azT, 90.0, Mix(ct, zne[1].a, st, zne[2].a)},
            zne[0]};
}

Rows LqtRows(const Rows& zne, double baz, double incidence) {
    const Rows rtz = RtzRows(zne, baz);
    const double i = incidence * kRad;
    return {Row{'L', rtz[0].cmpaz, incidence, Mix(std::cos(i), zne[0].a, std::sin(i), rtz[0].a)},
            Row{'Q', Azimuth(baz), 90.0 - incidence, Mix(std::sin(i), zne[0].a, -std::cos(i), rtz[0].a)}, rtz[1]};
}

namespace {

// out[i] = a . (x[i], y[i], z[i]) in double; terms with a zero coefficient are left out, so a
// unit row copies its component exactly.
void ApplyBlock(const std::array<double, 3>& a, const std::array<const float*, 3>& in, float* out, std::size_t n) {
    const double a0 = a[0], a1 = a[1], a2 = a[2];
    const float *x = in[0], *y = in[1], *z = in[2];
    if (a0 == 0.0) {
        for (std::size_t i = 0; i < n; ++i)
            out[i] = static_cast<float>(a1 * y[i] + a2 * z[i]);
    } else {
        for (std::size_t i = 0; i < n; ++i)
            out[i] = static_cast<float>(a0 * x[i] + a1 * y[i] + a2 * z[i]);
    }
}

// Extremes and sum of a block, in a loop the compiler vectorizes (four partial sums).
void BlockStats(const float* v, std::size_t n, float& lo, float& hi, double& sum) {
    float l = lo, h = hi;
    double s[4] = {0, 0, 0, 0};
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        for (std::size_t k = 0; k < 4; ++k) {
            l = std::min(l, v[i + k]);
            h = std::max(h, v[i + k]);
            s[k] += v[i + k];
        }
    }
    for (; i < n; ++i) {
        l = std::min(l, v[i]);
        h = std::max(h, v[i]);
        s[0] += v[i];
    }
    lo = l;
    hi = h;
    sum += (s[0] + s[1]) + (s[2] + s[3]);
}

bool IsUnit(const Row& r, std::size_t k) {
    for (std::size_t i = 0; i < 3; ++i)
        if (r.a[i] != (i == k ? 1.0 : 0.0)) return false;
    return true;
}

}  // namespace

std::vector<float> Apply(const Row& row, const std::array<std::span<const float>, 3>& in) {
    std::vector<float> out(in[0].size());
    ApplyBlock(row.a, {in[0].data(), in[1].data(), in[2].data()}, out.data(), out.size());
    return out;
}

namespace {

// A trace's azimuth: CMPAZ, or 0 for a vertical that states none (it points up or down, and no
// azimuth changes that: a cut that was never stamped carries CMPINC alone on its vertical).
float AzimuthOf(const SacHeader& h) {
    const float inc = h.f[sac::CMPINC];
    if (h.f[sac::CMPAZ] == sac::kUndef && (inc == 0.0F || inc == 180.0F)) return 0.0F;
    return h.f[sac::CMPAZ];
}

}  // namespace

const char* MethodOf(RotateMode mode) {
    return mode == RotateMode::Rtz ? "NE->RT" : mode == RotateMode::Lqt ? "ZNE->LQT" : "";
}

bool RotateEvent(const std::array<const SacTrace*, 3>& t, RotateMode mode, double incidence,
                 const std::function<std::string(char letter)>& pathOf, std::string& why, std::string& note,
                 RotatedOutputs* written) {
    const double delta = t[0]->Delta();
    for (const SacTrace* x : t) {
        if (std::fabs(x->Delta() - delta) > 1e-9 * delta) {
            why = "the components have different sample intervals";
            return false;
        }
        if (AzimuthOf(x->head) == sac::kUndef || x->head.f[sac::CMPINC] == sac::kUndef) {
            why = x->path + " states no orientation (CMPAZ, CMPINC)";
            return false;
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
            return false;
        }
        start = std::max(start, offset[i]);
        end = std::min(end, offset[i] + delta * (static_cast<double>(t[i]->Size()) - 1.0));
    }
    if (t[0]->Size() == 0 || end < start - 0.5 * delta) {
        why = "the components do not overlap in time";
        return false;
    }
    const auto length = static_cast<std::size_t>(std::llround((end - start) / delta) + 1);
    std::array<std::size_t, 3> skip{};
    bool trimmed = false;
    for (std::size_t i = 0; i < 3; ++i) {
        skip[i] = static_cast<std::size_t>(std::llround((start - offset[i]) / delta));
        trimmed = trimmed || skip[i] != 0 || length != t[i]->Size();
    }
    if (trimmed)
        note = Format("the components differ in begin or length; their common span of %zu samples is rotated", length);

    std::array<Orientation, 3> sensors;
    for (std::size_t i = 0; i < 3; ++i)
        sensors[i] = {AzimuthOf(t[i]->head), t[i]->head.f[sac::CMPINC]};
    const std::optional<Rows> zne = ZneRows(sensors, why);
    if (!zne) return false;
    Rows rows = *zne;
    if (mode != RotateMode::Zne) {
        const float baz = t[0]->head.f[sac::BAZ];
        if (baz == sac::kUndef || !std::isfinite(baz) || std::fabs(baz) > 360.0F) {
            why = baz == sac::kUndef ? "its header states no back azimuth (BAZ)"
                                     : Format("its back azimuth (BAZ %g) is no angle", static_cast<double>(baz));
            return false;
        }
        rows = mode == RotateMode::Rtz ? RtzRows(*zne, baz) : LqtRows(*zne, baz, incidence);
    }

    // The outputs: the three rows but those that give an input back unchanged.
    struct Output {
        Row row;
        const SacTrace* base;
        std::size_t b;
        std::string path;
        std::unique_ptr<PendingFile> file;
        float lo = 0, hi = 0;
        double sum = 0;
    };
    std::vector<Output> outs;
    for (const Row& r : rows) {
        const std::size_t b = r.letter == 'Z' ? 0 : (r.letter == 'T' || r.letter == 'E') ? 2 : 1;
        const std::size_t k = r.letter == 'Z' ? 0 : r.letter == 'N' ? 1 : r.letter == 'E' ? 2 : 3;
        if (k < 3 && !trimmed && IsUnit(r, k) && AzimuthOf(t[k]->head) == static_cast<float>(r.cmpaz) &&
            t[k]->head.f[sac::CMPINC] == static_cast<float>(r.cmpinc))
            continue;
        Output o{r, t[b], b, pathOf(r.letter), nullptr};
        o.file = std::make_unique<PendingFile>(o.path);
        if (!o.file->Ok() || !o.file->SetMode(t[b]->mode)) {
            why = o.path + " can not be written";
            return false;
        }
        outs.push_back(std::move(o));
    }
    // Block by block: the inputs read into three small buffers, each output computed into one
    // and written.
    // A component no output uses is not read (the vertical, for R and T of aligned sensors).
    std::array<bool, 3> used{};
    for (const Output& o : outs)
        for (std::size_t i = 0; i < 3; ++i)
            used[i] = used[i] || o.row.a[i] != 0.0;
    std::vector<float> in(3 * kSampleBlock), out(kSampleBlock);
    for (std::size_t first = 0; first < length; first += kSampleBlock) {
        const std::size_t n = std::min(kSampleBlock, length - first);
        std::array<const float*, 3> p{};
        for (std::size_t i = 0; i < 3; ++i) {
            float* dst = in.data() + i * kSampleBlock;
            p[i] = dst;
            if (!used[i]) continue;
            if (!t[i]->Samples(skip[i] + first, std::span<float>(dst, n))) {
                why = "the samples of " + t[i]->path + " can not be read";
                return false;
            }
        }
        for (Output& o : outs) {
            ApplyBlock(o.row.a, p, out.data(), n);
            if (first == 0) o.lo = o.hi = out[0];
            BlockStats(out.data(), n, o.lo, o.hi, o.sum);
            if (!sac::WriteSamples(*o.file, first, std::span<float>(out.data(), n), o.base->swapped)) {
                why = o.path + " can not be written";
                return false;
            }
        }
    }
    for (Output& o : outs) {
        SacTrace h;
        h.head = o.base->head;
        h.swapped = o.base->swapped;
        h.head.f[sac::CMPAZ] = static_cast<float>(o.row.cmpaz);
        h.head.f[sac::CMPINC] = static_cast<float>(o.row.cmpinc);
        const std::string k = o.base->Text(sac::KCMPNM);
        h.SetText(sac::KCMPNM, (k.size() == 3 ? k.substr(0, 2) : std::string()) + o.row.letter);
        if (!sac::Mark(h.head, trace::Step{std::string(trace::steps::kRotate), {}, {}}, why)) {
            why = o.path + " can not be marked: " + why;
            return false;
        }
        // A begin that does not move keeps its word as it was.
        if (skip[o.b] != 0) h.head.f[sac::B] = static_cast<float>((ref + start) - o.base->Reference());
        h.UpdateFromStats(length, o.lo, o.hi, o.sum);
        if (!sac::WriteHeader(*o.file, h.head, h.swapped)) {
            why = o.path + " can not be written";
            return false;
        }
        if (o.file->MatchesTarget()) continue;  // already there: the file is not touched
        // An output in the place of a recorded component (N over an N that points elsewhere)
        // keeps the recording beside it as NAME.recorded, which no later run takes for a trace.
        for (const SacTrace* recorded : t)
            if (recorded->path == o.path && recorded->Text(sac::KUSER0) != kRotatedMark &&
                link(o.path.c_str(), (o.path + kRecordedSuffix).c_str()) != 0 && errno != EEXIST) {
                why = o.path + " can not be kept as " + o.path + kRecordedSuffix;
                return false;
            }
        if (!o.file->Commit()) {
            why = o.path + " can not be written";
            return false;
        }
        if (written != nullptr) written->emplace_back(o.path, o.base);
    }
    return true;
}

}  // namespace processing
