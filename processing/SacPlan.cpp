/*
 * Decides from the header and its marks which steps a SAC trace still needs, then loads and
 * processes samples only if some remain. The samples move into the working trace and back, and the
 * header is encoded last.
 */
#include "processing/SacPlan.h"

#include "sources/SacCodec.h"
#include "sources/SacHistory.h"

namespace processing {

bool RunPlan(const Plan& plan, SacTrace& sac, StepContext& context, bool& ran, trace::History& history,
             std::string& why) {
    ran = false;
    trace::Trace t = sac::Decode(sac.head);
    std::optional<trace::History> held = sac::HistoryOf(sac.head, why);
    if (!held) return false;
    t.history = std::move(*held);
    history = sac::RecordedHistory(sac.path, t.history);
    // A step runs only where the header's words can record it.
    const auto canMark = [&](const Step& s, std::string& reason) {
        return sac::CanMark(sac.head, s.Record().name, reason);
    };
    std::vector<Step*> run;
    if (!StepsToRun(plan, t, canMark, run, why)) return false;
    if (run.empty()) return true;
    if (!sac.Load(why)) return false;
    t.samples = std::move(sac.data);
    const std::size_t before = t.history.size();
    const bool ok = RunSteps(run, t, context, why);
    // Only steps added by this run are appended: with 2 held and 3 afterwards, just the third.
    history.insert(history.end(), t.history.begin() + static_cast<std::ptrdiff_t>(before), t.history.end());
    // Handed back even when a step failed, and before UpdateFromSamples, which reads them.
    sac.data = std::move(t.samples);
    if (!ok || !sac::Encode(t, sac.head, why)) return false;
    sac.UpdateFromSamples();
    ran = true;
    return true;
}

}  // namespace processing
