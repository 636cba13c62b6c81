#include "processing/SacPlan.h"

#include "sources/SacCodec.h"

namespace processing {

bool RunPlan(const Plan& plan, SacTrace& sac, StepContext& context, bool& ran, std::string& why) {
    ran = false;
    trace::Trace t = sac::Decode(sac.head);
    std::optional<trace::History> history = sac::HistoryOf(sac.head, why);
    if (!history) return false;
    t.history = std::move(*history);
    // A step runs only where the header's words can record it.
    const auto canMark = [&](const Step& s, std::string& reason) {
        return sac::CanMark(sac.head, s.Record().name, reason);
    };
    std::vector<Step*> run;
    if (!StepsToRun(plan, t, canMark, run, why)) return false;
    if (run.empty()) return true;
    if (!sac.Load(why)) return false;
    t.samples = std::move(sac.data);
    const bool ok = RunSteps(run, t, context, why);
    sac.data = std::move(t.samples);
    if (!ok || !sac::Encode(t, sac.head, why)) return false;
    sac.UpdateFromSamples();
    ran = true;
    return true;
}

}  // namespace processing
