// A processing plan: the steps asked, as a list in the pipeline's order (detrend, taper,
// response removal, filter, resampling), built from the options; and the decision of which of
// them a trace still needs, from its history. Stamping comes before the list (it is metadata)
// and rotation after it (it takes three traces).
#pragma once

#include "processing/Butterworth.h"
#include "processing/RemoveResponse.h"
#include "processing/SampleSteps.h"
#include "processing/Step.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace processing {

// The options of the steps over samples.
struct StepOptions {
    std::optional<DetrendKind> detrend;
    std::optional<double> taper;  // the fraction at each end
    std::optional<RemovalOptions> removal;
    std::optional<FilterSpec> filter;
    std::optional<double> resample;  // Hz
    bool Any() const { return detrend || taper || removal || filter || resample; }
};

using Plan = std::vector<std::unique_ptr<Step>>;

// The steps the options ask, in the pipeline's order.
Plan MakePlan(const StepOptions& o);

// Which of the plan's steps the trace still needs, in order. False with the reason when it can
// not take them: a step done before with other values, or a step asked whose place lies before
// one the trace's history holds.
// `canRecord` says whether the trace's encoding can hold a step that is to run.
bool StepsToRun(const Plan& plan, const trace::Trace& t,
                const std::function<bool(const Step&, std::string&)>& canRecord, std::vector<Step*>& run,
                std::string& why);

// Runs the steps on the trace's samples, each recorded in its history; the samples end in
// single precision. False with the reason, the trace then not to be written.
bool RunSteps(const std::vector<Step*>& run, trace::Trace& t, StepContext& context, std::string& why);

// The step types (one file each).
std::unique_ptr<Step> MakeDetrendStep(DetrendKind kind);
std::unique_ptr<Step> MakeTaperStep(double fraction);
std::unique_ptr<Step> MakeResponseStep(const RemovalOptions& o);
std::unique_ptr<Step> MakeFilterStep(const FilterSpec& f);
std::unique_ptr<Step> MakeResampleStep(double hz);

}  // namespace processing
