// The taper: a Hann half-window over a fraction of the samples at each end.
#include "processing/Plan.h"

#include "base/mystd.h"

namespace processing {

namespace {

class TaperStep final : public Step {
public:
    explicit TaperStep(double fraction) : fraction_(fraction) {}

    trace::Step Record() const override {
        return trace::Step{std::string(trace::steps::kTaper), {}, {}}.Set("fraction", fraction_);
    }

    Verdict Decide(const trace::Trace&, const trace::Step* done, std::string& why) const override {
        if (done == nullptr) return Verdict::Run;
        const double was = done->Number("fraction").value_or(0.0);
        // Values compare as the single-precision words that record them.
        if (static_cast<float>(was) == static_cast<float>(fraction_)) return Verdict::Done;
        why = Format("it was tapered over %g before; asked %g, it is left as it is", was, fraction_);
        return Verdict::Refused;
    }

    bool Run(trace::Trace&, StepSamples& samples, StepContext&, std::string& why) override {
        std::vector<double>* x = samples.Doubles(why);
        if (x == nullptr) return false;
        Taper(*x, fraction_);
        return true;
    }

private:
    double fraction_;
};

}  // namespace

std::unique_ptr<Step> MakeTaperStep(double fraction) { return std::make_unique<TaperStep>(fraction); }

}  // namespace processing
