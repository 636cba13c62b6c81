// The Butterworth filter: low-, high- or band-pass, causal or zero phase.
#include "processing/Plan.h"

#include "base/Undefined.h"
#include "base/mystd.h"

namespace processing {

namespace {

// Words the filter for a refusal, such as "band-pass 1-10 Hz, 4 corners, zero phase". A low-pass
// shows only its upper corner and a high-pass only its lower one, since the design ignores the
// other field.
std::string FilterText(const FilterSpec& f) {
    const char* kind = f.kind == FilterKind::Lowpass    ? "low-pass"
                       : f.kind == FilterKind::Highpass ? "high-pass"
                                                        : "band-pass";
    std::string corners = f.kind == FilterKind::Lowpass    ? Format("%g Hz", f.high)
                          : f.kind == FilterKind::Highpass ? Format("%g Hz", f.low)
                                                           : Format("%g-%g Hz", f.low, f.high);
    return Format("%s %s, %d corners%s", kind, corners.c_str(), f.corners, f.zerophase ? ", zero phase" : "");
}

// Values compare as the single-precision words that record them.
bool Same(std::optional<double> a, std::optional<double> b) {
    // Two missing values are equal; a missing and a present one are not. Narrowing both sides lets
    // 0.1 given as a double match 0.1 read back from a float.
    return a.has_value() == b.has_value() && (!a || static_cast<float>(*a) == static_cast<float>(*b));
}

class FilterStep final : public Step {
public:
    explicit FilterStep(const FilterSpec& f) : f_(f) {}

    trace::Step Record() const override {
        trace::Step s{std::string(trace::steps::kFilter), {}, {}};
        s.Set("type", f_.kind == FilterKind::Lowpass    ? "lowpass"
                      : f_.kind == FilterKind::Highpass ? "highpass"
                                                        : "bandpass");
        // Only the corners the kind uses are recorded. Decide relies on this: it does not compare
        // the type, yet a low-pass can not match a band-pass, since its record lacks freqmin.
        if (f_.kind != FilterKind::Lowpass) s.Set("freqmin", f_.low);
        if (f_.kind != FilterKind::Highpass) s.Set("freqmax", f_.high);
        s.Set("corners", static_cast<double>(f_.corners));
        s.Set("zerophase", f_.zerophase ? "true" : "false");
        return s;
    }

    Verdict Decide(const trace::Trace&, const trace::Step* done, std::string& why) const override {
        if (done == nullptr) return Verdict::Run;
        const trace::Step asked = Record();
        if (Same(done->Number("freqmin"), asked.Number("freqmin")) &&
            Same(done->Number("freqmax"), asked.Number("freqmax")) &&
            Same(done->Number("corners"), asked.Number("corners")) &&
            done->Text("zerophase") == asked.Text("zerophase"))
            return Verdict::Done;
        // As the words that mark it state it.
        const double corners = done->Number("corners").value_or(0.0);
        // The corner count is shown negative for zero phase, so 4 corners run both ways read as
        // -4. A frequency that was not recorded shows as kUndefined.
        why = Format("it was filtered before (corners %g, %g, %g in USER7-9); asked a %s, it is left as it is",
                     done->Number("freqmin").value_or(kUndefined), done->Number("freqmax").value_or(kUndefined),
                     done->Text("zerophase") == "true" ? -corners : corners, FilterText(f_).c_str());
        return Verdict::Refused;
    }

    bool Run(trace::Trace& t, StepSamples& samples, StepContext&, std::string& why) override {
        // The sections depend on the trace's rate, so they are designed here and not in the
        // constructor. A bad corner fails before the samples are asked for: at 20 Hz sampling, a
        // 10 Hz corner is refused because it must lie below the Nyquist frequency.
        const std::vector<Biquad> sections = DesignButterworth(f_, t.Rate(), why);
        if (sections.empty()) return false;
        std::vector<double>* x = samples.Doubles(why);
        if (x == nullptr) return false;
        ApplySections(sections, *x, f_.zerophase);
        return true;
    }

private:
    FilterSpec f_;
};

}  // namespace

std::unique_ptr<Step> MakeFilterStep(const FilterSpec& f) { return std::make_unique<FilterStep>(f); }

}  // namespace processing
