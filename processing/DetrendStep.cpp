// The detrend: the mean or the least-squares line taken off.
#include "processing/Plan.h"

#include "base/mystd.h"

namespace processing {

namespace {

// One detrend as a step of a plan: Record states it, Decide compares that with an earlier record,
// and Run applies it. The kind set at construction is its whole state.
class DetrendStep final : public Step {
public:
    explicit DetrendStep(DetrendKind kind) : kind_(kind) {}

    trace::Step Record() const override {
        return trace::Step{std::string(trace::steps::kDetrend), {}, {}}.Set("type", Type(kind_));
    }

    Verdict Decide(const trace::Trace&, const trace::Step* done, std::string& why) const override {
        if (done == nullptr) return Verdict::Run;
        // An earlier detrend counts as done only when its recorded type matches. A trace recorded
        // as "demean" and asked for "linear" is refused rather than detrended a second time.
        if (done->Text("type") == Type(kind_)) return Verdict::Done;
        why = Format("its %s was removed before; asked to remove its %s, it is left as it is",
                     done->Text("type") == "demean" ? "mean" : "line", kind_ == DetrendKind::Demean ? "mean" : "line");
        return Verdict::Refused;
    }

    bool Run(trace::Trace&, StepSamples& samples, StepContext&, std::string& why) override {
        // Null means failure, and the step then stops before any detrending.
        std::vector<double>* x = samples.Doubles(why);
        if (x == nullptr) return false;
        Detrend(*x, kind_);
        return true;
    }

private:
    static const char* Type(DetrendKind k) { return k == DetrendKind::Demean ? "demean" : "linear"; }
    DetrendKind kind_;
};

}  // namespace

std::unique_ptr<Step> MakeDetrendStep(DetrendKind kind) { return std::make_unique<DetrendStep>(kind); }

}  // namespace processing
