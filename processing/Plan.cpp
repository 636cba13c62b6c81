#include "processing/Plan.h"

#include "base/Version.h"
#include "base/mystd.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace processing {

namespace {

// The pipeline's order: each kind of step with its name, its title in messages, its stage
// (the steps before the response, the removal, the steps after it), and how the options ask
// it. A new step is one line here, in its place.
struct Kind {
    std::string_view name;
    const char* title;
    std::size_t stage;
    std::function<std::unique_ptr<Step>(const StepOptions&)> make;
};

const std::vector<Kind>& Kinds() {
    namespace st = trace::steps;
    static const std::vector<Kind> kinds = {
        {st::kDetrend, "the detrend", 0,
         [](const StepOptions& o) { return o.detrend ? MakeDetrendStep(*o.detrend) : nullptr; }},
        {st::kTaper, "the taper", 0, [](const StepOptions& o) { return o.taper ? MakeTaperStep(*o.taper) : nullptr; }},
        {st::kRemoveResponse, "the response removal", 1,
         [](const StepOptions& o) { return o.removal ? MakeResponseStep(*o.removal) : nullptr; }},
        {st::kFilter, "the filter", 2,
         [](const StepOptions& o) { return o.filter ? MakeFilterStep(*o.filter) : nullptr; }},
        {st::kResample, "the resampling", 2,
         [](const StepOptions& o) { return o.resample ? MakeResampleStep(*o.resample) : nullptr; }},
    };
    return kinds;
}

// A step's place in the order, or none for steps outside the list (the cut, stamping, rotation).
std::optional<std::size_t> PlaceOf(std::string_view name) {
    const auto& kinds = Kinds();
    const auto it = std::find_if(kinds.begin(), kinds.end(), [&](const Kind& k) { return k.name == name; });
    return it == kinds.end() ? std::nullopt : std::optional<std::size_t>(static_cast<std::size_t>(it - kinds.begin()));
}

}  // namespace

std::vector<double>* StepSamples::Doubles(std::string& why) {
    if (inDoubles_) return &doubles_;
    if (!std::all_of(floats_.begin(), floats_.end(), [](float v) { return std::isfinite(v); })) {
        why = "it holds samples that are not finite numbers";
        return nullptr;
    }
    doubles_.assign(floats_.begin(), floats_.end());
    std::vector<float>().swap(floats_);
    inDoubles_ = true;
    return &doubles_;
}

std::vector<float>& StepSamples::Floats() {
    if (inDoubles_) {
        floats_.assign(doubles_.begin(), doubles_.end());
        std::vector<double>().swap(doubles_);
        inDoubles_ = false;
    }
    return floats_;
}

Step::Verdict Step::Decide(const trace::Trace&, const trace::Step* done, std::string&) const {
    return done != nullptr ? Verdict::Done : Verdict::Run;
}

Plan MakePlan(const StepOptions& o) {
    Plan plan;
    for (const Kind& k : Kinds())
        if (std::unique_ptr<Step> s = k.make(o)) {
            s->stage = k.stage;
            plan.push_back(std::move(s));
        }
    return plan;
}

bool StepsToRun(const Plan& plan, const trace::Trace& t,
                const std::function<bool(const Step&, std::string&)>& canRecord, std::vector<Step*>& run,
                std::string& why) {
    run.clear();
    for (const std::unique_ptr<Step>& s : plan) {
        const std::string name = s->Record().name;
        switch (s->Decide(t, trace::Find(t.history, name), why)) {
            case Step::Verdict::Refused:
                return false;
            case Step::Verdict::Done:
                continue;
            case Step::Verdict::Run:
                if (canRecord && !canRecord(*s, why)) return false;
                run.push_back(s.get());
        }
    }
    // A step is never run after one that comes later in the order.
    const auto& kinds = Kinds();
    for (const Step* s : run) {
        const std::size_t a = PlaceOf(s->Record().name).value_or(0);
        for (std::size_t b = a + 1; b < kinds.size(); ++b)
            if (trace::Find(t.history, kinds[b].name) != nullptr) {
                why = Format("%s comes before %s, which was done already; it is left as it is", kinds[a].title,
                             kinds[b].title);
                return false;
            }
    }
    return true;
}

bool RunSteps(const std::vector<Step*>& run, trace::Trace& t, StepContext& context, std::string& why) {
    StepSamples samples(t.samples);
    for (std::size_t i = 0; i < run.size(); ++i) {
        // What the steps before kept between traces goes before this one needs the memory.
        for (std::size_t j = 0; j < i; ++j)
            run[j]->Release();
        if (i > 0 && run[i]->stage != run[i - 1]->stage) samples.Floats();
        if (!run[i]->Run(t, samples, context, why)) return false;
        trace::Step done = run[i]->Record();
        done.version = QUARVEL_VERSION;
        t.history.push_back(std::move(done));
    }
    samples.Floats();
    return true;
}

}  // namespace processing
