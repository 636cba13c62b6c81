// One step of the processing pipeline, as a type: its name and parameters as a history records
// them, what it asks of a trace, how it decides against a step of its name done before, and
// what it does to the samples. A plan (Plan.h) is a list of them in the pipeline's order.
#pragma once

#include "processing/Stamp.h"
#include "trace/Trace.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace processing {

// The samples of a trace in the precision the last step left them: the steps over double
// samples share one copy, and the samples turn to single precision only where a step (or the
// file) asks for it.
class StepSamples {
public:
    explicit StepSamples(std::vector<float>& held) : floats_(held) {}
    // The samples in double precision; null with the reason when some are not finite numbers.
    std::vector<double>* Doubles(std::string& why);
    // The samples in single precision.
    std::vector<float>& Floats();

private:
    std::vector<float>& floats_;
    std::vector<double> doubles_;
    bool inDoubles_ = false;
};

class SensitivityCheck;

// What a step may use beyond the trace: the channel epoch that recorded it (where an inventory
// was given), the once-a-channel check of its sensitivity, and the channel for messages that
// are not the trace's failure (warnings).
struct StepContext {
    const ChannelRef* channel = nullptr;
    SensitivityCheck* sensitivity = nullptr;
    std::function<void(const std::string&)> say;
};

class Step {
public:
    virtual ~Step() = default;
    // The step as a history records it: name and parameters.
    virtual trace::Step Record() const = 0;
    // What it decides against the trace, given the step of its name the trace's history holds
    // (null when none): to run, already done (nothing to do), or refused with the reason (a
    // step done before with other values).
    enum class Verdict { Run, Done, Refused };
    virtual Verdict Decide(const trace::Trace& t, const trace::Step* done, std::string& why) const;
    // Whether it needs the trace's channel epoch (an inventory).
    virtual bool NeedsChannel() const { return false; }
    // Runs it: the samples and the trace's interval and quantity change; the caller records it.
    // False with the reason, the trace then not written.
    virtual bool Run(trace::Trace& t, StepSamples& samples, StepContext& context, std::string& why) = 0;
    // Lets what it keeps between traces go, before a step that needs the memory runs.
    virtual void Release() {}

    // The stage of the pipeline it belongs to (set by the plan): samples pass from one stage to
    // the next in single precision, as a trace file would hold them between runs.
    std::size_t stage = 0;
};

}  // namespace processing
