// The processing of a trace as an ordered list of steps, always in this order: stamp, detrend,
// taper, remove the response, filter, resample, rotate. Stamping, response removal and rotation
// have rooms of their own (Stamp, RemoveResponse, Rotate); the steps over samples alone are run
// here. Each step marks the header with what it did, so that a second run with the same
// options changes no byte and one asking other values for a step already done says so:
//   KUSER1   the steps done, one letter each in their order: m (mean removed) or l (line
//            removed), t (taper), f (filter), s (resampled); response removal is marked by
//            IDEP (IDISP, IVEL, IACC) and rotation by KUSER0
//   USER6    the taper's fraction
//   USER7    the filter's lower corner (Hz; undefined for a low-pass)
//   USER8    the filter's upper corner (Hz; undefined for a high-pass)
//   USER9    the filter's corners, negative when run with zero phase
// A resampled trace's rate is its DELTA.
#pragma once

#include "processing/Butterworth.h"
#include "sources/SacTrace.h"
#include "processing/SampleSteps.h"

#include <optional>
#include <string>

namespace processing {

struct SampleStepOptions {
    std::optional<DetrendKind> detrend;
    std::optional<double> taper;  // the fraction at each end
    std::optional<FilterSpec> filter;
    std::optional<double> resample;  // Hz
    bool Any() const { return detrend || taper || filter || resample; }
};

// The steps a trace is to be given now.
struct StepPlan {
    bool detrend = false, taper = false, filter = false, resample = false;
    bool Any() const { return detrend || taper || filter || resample; }
};

// Decides from the header's marks which of the asked steps are still to do. False, with the
// reason, when the trace can not take them: a step already done with other values, or a step
// asked whose place in the order lies before one already done (removal: `removalAsked` and
// whether the header says it was done).
bool PlanSteps(const SacHeader& h, const SampleStepOptions& o, bool removalAsked, StepPlan& plan, std::string& why);

// Runs the planned steps that come before the response (detrend, taper), or after it (filter,
// resample), on the trace's samples (loaded), marking the header. A step that changes the
// sampling sets DELTA, NPTS, E and the extremes. False, the trace as it was, with the reason.
bool RunBeforeResponse(SacTrace& t, const SampleStepOptions& o, const StepPlan& plan, std::string& why);
bool RunAfterResponse(SacTrace& t, const SampleStepOptions& o, const StepPlan& plan, std::string& why);

// True when the header says the response was removed.
bool ResponseRemoved(const SacHeader& h);

}  // namespace processing
