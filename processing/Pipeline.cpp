/*
 * Decides which of the asked sample steps a trace still needs and runs them, with the header as
 * the only memory between runs. PlanSteps reads the marks in KUSER1, the values in USER6-9, IDEP
 * and DELTA, and refuses a trace whose history conflicts with the request. The plan it fills
 * drives RunBeforeResponse and RunAfterResponse, which work on a double-precision copy and write
 * the marks back. PlanSteps has to come first, because the run functions overwrite the USER words
 * without checking what they hold.
 */
#include "processing/Pipeline.h"
#include "base/Undefined.h"

#include "base/mystd.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string_view>

namespace processing {

namespace {

// The steps' places in the order (stamping and rotation aside) and their letters.
enum Place { kDetrend = 0, kTaper, kResponse, kFilter, kResample };
constexpr const char* kPlaceNames[] = {"the detrend", "the taper", "the response removal", "the filter",
                                       "the resampling"};

// The steps' marks in KUSER1: the product's own begin with kOwn; marks of earlier versions
// (the letters alone) are taken where the header's values agree with them.
constexpr std::string_view kOwn = "QV";
constexpr std::string_view kLetters = "mltfs";

bool Defined(float v) { return v != sac::kUndef; }

// The letters of the steps done, or nothing where KUSER1 holds text of another program.
std::optional<std::string> Marks(const SacHeader& h) {
    const std::string s = sac::TextOf(h, sac::KUSER1);
    if (s.empty()) return std::string();
    const bool own = s.compare(0, kOwn.size(), kOwn) == 0;
    const std::string letters = own ? s.substr(kOwn.size()) : s;
    // Letters of steps, each once, in the order the steps run (m and l share the first place).
    int last = -1;
    for (const char c : letters) {
        const auto at = kLetters.find(c);
        // m and l share place 0, and t, f and s get 1, 2 and 3. An unknown letter gets -1, which
        // never exceeds `last`, so one test rejects it along with repeats and wrong order: "tf"
        // passes, "ft" and "ml" do not.
        const int place = at == std::string_view::npos ? -1 : at <= 1 ? 0 : static_cast<int>(at) - 1;
        if (place <= last) return std::nullopt;
        last = place;
    }
    if (own) return letters;
    // An earlier version's marks: each step's words hold what the step writes.
    const bool taper = letters.find('t') != std::string::npos;
    const bool filter = letters.find('f') != std::string::npos;
    const float u6 = h.f[sac::USER(6)], u9 = h.f[sac::USER(9)];
    // Bare letters could be another program's text, so t counts only with a fraction above 0 and
    // up to 0.5 in USER6, and f only with a whole number from 1 to 20 in USER9, of either sign
    // because zero phase is stored negative.
    if (taper && !(u6 > 0.0F && u6 <= 0.5F)) return std::nullopt;
    if (filter && !(std::fabs(u9) >= 1.0F && std::fabs(u9) <= 20.0F && u9 == std::round(u9))) return std::nullopt;
    return letters;
}

void AddMark(SacHeader& h, char letter) {
    // Rewrites the marks with the prefix: a bare "mt" becomes "QVmtf" when f is added. The letter
    // is appended, not sorted in, so callers must add marks in step order or Marks will reject the
    // result. Text that Marks does not accept would be replaced, which is why PlanSteps turns such
    // traces away first.
    sac::SetTextOf(h, sac::KUSER1, std::string(kOwn) + Marks(h).value_or("") + letter);
}

bool Has(const std::string& marks, char c) { return marks.find(c) != std::string::npos; }

// The value a float word holds for a number of an option.
bool SameWord(float word, double value) { return word == static_cast<float>(value); }
float Word(std::optional<double> v) { return v ? static_cast<float>(*v) : sac::kUndef; }

std::string FilterText(const FilterSpec& f) {
    const char* kind = f.kind == FilterKind::Lowpass    ? "low-pass"
                       : f.kind == FilterKind::Highpass ? "high-pass"
                                                        : "band-pass";
    std::string corners = f.kind == FilterKind::Lowpass    ? Format("%g Hz", f.high)
                          : f.kind == FilterKind::Highpass ? Format("%g Hz", f.low)
                                                           : Format("%g-%g Hz", f.low, f.high);
    return Format("%s %s, %d corners%s", kind, corners.c_str(), f.corners, f.zerophase ? ", zero phase" : "");
}

// The samples in double precision, their single-precision copy let go (a trace that fails
// after this is not written: its file keeps them); false for samples that are not numbers.
bool TakeSamples(SacTrace& t, std::vector<double>& x, std::string& why) {
    if (!std::all_of(t.data.begin(), t.data.end(), [](float v) { return std::isfinite(v); })) {
        why = "it holds samples that are not finite numbers";
        return false;
    }
    x.assign(t.data.begin(), t.data.end());
    // Swapping with an empty temporary releases the memory, which clear() need not do. From here
    // `x` holds the only copy in memory, until the caller assigns t.data again.
    std::vector<float>().swap(t.data);
    return true;
}

}  // namespace

bool ResponseRemoved(const SacHeader& h) {
    // The kind of quantity in IDEP serves as the mark: displacement, velocity or acceleration
    // counts as removed, whichever program set it.
    const std::int32_t idep = h.i[sac::IDEP];
    return idep == sac::IDISP || idep == sac::IVEL || idep == sac::IACC;
}

bool PlanSteps(const SacHeader& h, const SampleStepOptions& o, bool removalAsked, StepPlan& plan, std::string& why) {
    plan = StepPlan{};
    const std::optional<std::string> own = Marks(h);
    if (!own) {
        why = Format(
            "its KUSER1 holds \"%s\", text of another program, where the steps are marked; it is left as "
            "it is",
            sac::RawText(h, sac::KUSER1).c_str());
        return false;
    }
    const std::string& marks = *own;
    // Indexed by Place, so the entries must keep the enum's order. The response has no letter in
    // KUSER1 and is read from IDEP.
    bool done[5] = {Has(marks, 'm') || Has(marks, 'l'), Has(marks, 't'), ResponseRemoved(h), Has(marks, 'f'),
                    Has(marks, 's')};
    if (o.detrend) {
        const char want = *o.detrend == DetrendKind::Demean ? 'm' : 'l';
        if (done[kDetrend] && !Has(marks, want)) {
            why = Format("its %s was removed before; asked to remove its %s, it is left as it is",
                         Has(marks, 'm') ? "mean" : "line", want == 'm' ? "mean" : "line");
            return false;
        }
        plan.detrend = !done[kDetrend];
    }
    if (o.taper) {
        // The option is narrowed to a float before comparing; 0.05 as a double differs from the
        // 0.05 the word holds, and a repeated run would be refused.
        if (done[kTaper] && !SameWord(h.f[sac::USER(6)], *o.taper)) {
            why = Format("it was tapered over %g before; asked %g, it is left as it is",
                         static_cast<double>(h.f[sac::USER(6)]), *o.taper);
            return false;
        }
        plan.taper = !done[kTaper];
        // A taper still to run needs USER6 free, since the run writes its fraction there.
        if (plan.taper && Defined(h.f[sac::USER(6)])) {
            why = Format(
                "its USER6 holds %g, a value of another program, where the taper is marked; it is left as "
                "it is",
                static_cast<double>(h.f[sac::USER(6)]));
            return false;
        }
    }
    if (o.filter) {
        const FilterSpec& f = *o.filter;
        // The undefined word for an unused corner and the sign of the count tell the kinds and
        // zero phase apart: a 1-10 Hz zero-phase band-pass of 4 corners must find 1, 10 and -4.
        const bool same = SameWord(h.f[sac::USER(7)], f.kind == FilterKind::Lowpass ? sac::kUndef : f.low) &&
                          SameWord(h.f[sac::USER(8)], f.kind == FilterKind::Highpass ? sac::kUndef : f.high) &&
                          SameWord(h.f[sac::USER(9)], f.zerophase ? -f.corners : f.corners);
        if (done[kFilter] && !same) {
            why = Format("it was filtered before (corners %g, %g, %g in USER7-9); asked a %s, it is left as it is",
                         static_cast<double>(h.f[sac::USER(7)]), static_cast<double>(h.f[sac::USER(8)]),
                         static_cast<double>(h.f[sac::USER(9)]), FilterText(f).c_str());
            return false;
        }
        plan.filter = !done[kFilter];
        for (int u = 7; u <= 9 && plan.filter; ++u)
            if (Defined(h.f[sac::USER(u)])) {
                why = Format(
                    "its USER%d holds %g, a value of another program, where the filter is marked; it is left "
                    "as it is",
                    u, static_cast<double>(h.f[sac::USER(u)]));
                return false;
            }
    }
    if (o.resample) {
        const double rate = 1.0 / WideDelta(h.f[sac::DELTA]);
        // At the rate when DELTA holds the word the resampling writes for it (1/7 s is no
        // float: its word is what a trace resampled to 7 Hz holds).
        const bool atRate = h.f[sac::DELTA] == static_cast<float>(1.0 / *o.resample) ||
                            std::fabs(rate - *o.resample) <= 1e-9 * *o.resample;
        if (done[kResample] && !atRate) {
            why = Format("it was resampled to %g Hz before; asked %g Hz, it is left as it is", rate, *o.resample);
            return false;
        }
        // Planned from the rate, not the mark: a trace already at the asked rate is not resampled
        // and gets no s.
        plan.resample = !atRate;
    }
    // A step is never run after one that comes later in the order.
    const bool now[5] = {plan.detrend, plan.taper, removalAsked && !done[kResponse], plan.filter, plan.resample};
    // With "QVf" in KUSER1 and a detrend asked, a = 0 meets b = 3 and the trace is refused. Steps
    // that are both still to run do not clash, since only done[b] counts.
    for (int a = 0; a < 5; ++a)
        for (int b = a + 1; b < 5 && now[a]; ++b)
            if (done[b]) {
                why = Format("%s comes before %s, which was done already; it is left as it is", kPlaceNames[a],
                             kPlaceNames[b]);
                return false;
            }
    return true;
}

bool RunBeforeResponse(SacTrace& t, const SampleStepOptions& o, const StepPlan& plan, std::string& why) {
    if (!plan.detrend && !plan.taper) return true;
    std::vector<double> x;
    if (!TakeSamples(t, x, why)) return false;
    if (plan.detrend) Detrend(x, *o.detrend);
    if (plan.taper) Taper(x, *o.taper);
    t.data.assign(x.begin(), x.end());
    // The detrend's letter goes in before the taper's, as Marks accepts letters only in rising
    // place.
    if (plan.detrend) AddMark(t.head, *o.detrend == DetrendKind::Demean ? 'm' : 'l');
    if (plan.taper) {
        AddMark(t.head, 't');
        t.head.f[sac::USER(6)] = static_cast<float>(*o.taper);
    }
    t.UpdateFromSamples();
    return true;
}

bool RunAfterResponse(SacTrace& t, const SampleStepOptions& o, const StepPlan& plan, std::string& why) {
    if (!plan.filter && !plan.resample) return true;
    const double rate = 1.0 / t.Delta();
    std::vector<Biquad> sections;
    // Designed before TakeSamples empties t.data, so a corner the rate can not carry fails with
    // the samples still in place.
    if (plan.filter) {
        sections = DesignButterworth(*o.filter, rate, why);
        if (sections.empty()) return false;
    }
    std::vector<double> x;
    if (!TakeSamples(t, x, why)) return false;
    // The sections were designed for the old rate, so the filter has to run before the resampling
    // changes it.
    if (plan.filter) ApplySections(sections, x, o.filter->zerophase);
    if (plan.resample) {
        std::vector<double> y = Resample(x, rate, *o.resample, why);
        if (y.empty()) return false;
        x = std::move(y);
    }
    t.data.assign(x.begin(), x.end());
    if (plan.filter) {
        const FilterSpec& f = *o.filter;
        AddMark(t.head, 'f');
        // The corner a kind does not use is written as undefined, the same value PlanSteps
        // compares with on a later run.
        t.head.f[sac::USER(7)] = Word(f.kind == FilterKind::Lowpass ? std::nullopt : std::optional<double>(f.low));
        t.head.f[sac::USER(8)] = Word(f.kind == FilterKind::Highpass ? std::nullopt : std::optional<double>(f.high));
        t.head.f[sac::USER(9)] = static_cast<float>(f.zerophase ? -f.corners : f.corners);
    }
    if (plan.resample) {
        AddMark(t.head, 's');
        t.head.f[sac::DELTA] = static_cast<float>(1.0 / *o.resample);
    }
    t.UpdateFromSamples();
    return true;
}

}  // namespace processing
