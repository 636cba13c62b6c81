// The resampling to a new rate.
#include "processing/Plan.h"

#include "base/mystd.h"

#include <cmath>

namespace processing {

namespace {

class ResampleStep final : public Step {
public:
    explicit ResampleStep(double hz) : hz_(hz) {}

    trace::Step Record() const override {
        return trace::Step{std::string(trace::steps::kResample), {}, {}}.Set("sampling_rate", hz_);
    }

    Verdict Decide(const trace::Trace& t, const trace::Step* done, std::string& why) const override {
        // At the rate when the interval is the single-precision word a trace resampled to it
        // holds (1/7 s is no float), or the rate itself.
        const double rate = t.Rate();
        const bool atRate =
            static_cast<float>(t.interval) == static_cast<float>(1.0 / hz_) || std::fabs(rate - hz_) <= 1e-9 * hz_;
        if (atRate) return Verdict::Done;
        if (done == nullptr) return Verdict::Run;
        why = Format("it was resampled to %g Hz before; asked %g Hz, it is left as it is", rate, hz_);
        return Verdict::Refused;
    }

    bool Run(trace::Trace& t, StepSamples& samples, StepContext&, std::string& why) override {
        std::vector<double>* x = samples.Doubles(why);
        if (x == nullptr) return false;
        std::vector<double> y = Resample(*x, t.Rate(), hz_, why);
        if (y.empty()) return false;
        *x = std::move(y);
        t.interval = 1.0 / hz_;
        return true;
    }

private:
    double hz_;
};

}  // namespace

std::unique_ptr<Step> MakeResampleStep(double hz) { return std::make_unique<ResampleStep>(hz); }

}  // namespace processing
