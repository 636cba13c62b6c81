// A plan on a SAC trace: the trace's history read from the header's marks, the steps it still
// needs decided, run on its samples, and written back into its words.
#pragma once

#include "processing/Plan.h"
#include "sources/SacTrace.h"

#include <string>

namespace processing {

// Runs what the plan still asks of the trace; `ran` says whether any step ran (the samples are
// then held and the header marked). False with the reason when the trace can not take the plan
// (nothing is changed when that is known before a step runs; else the trace is not to be
// written).
// `history` receives the trace's whole history after the run: the steps its folder's record
// holds, with their parameters, and those run now.
bool RunPlan(const Plan& plan, SacTrace& t, StepContext& context, bool& ran, trace::History& history, std::string& why);

}  // namespace processing
