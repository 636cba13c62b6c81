// The response removal: counts to ground motion through the channel epoch's full response.
#include "processing/Plan.h"

#include "base/mystd.h"
#include "metadata/Response.h"
#include "processing/Sensitivity.h"

#include <cmath>
#include <map>

namespace processing {

namespace {

// Takes a trace from counts to ground motion, building each channel's response on first use and
// keeping it, or the reason it failed, for later traces of that channel.
class ResponseStep final : public Step {
public:
    explicit ResponseStep(const RemovalOptions& o) : o_(o) {}

    trace::Step Record() const override {
        // Indexed by GroundUnit's value (Vel = 1 gives "VEL"), so the order must follow that enum.
        static constexpr const char* kOutput[] = {"DISP", "VEL", "ACC"};
        trace::Step s{std::string(trace::steps::kRemoveResponse), {}, {}};
        s.Set("output", kOutput[static_cast<int>(o_.unit)]);
        s.Set("water_level", o_.waterLevelDb);
        if (o_.preFilter)
            s.Set("pre_filt", Format("%.17g,%.17g,%.17g,%.17g", (*o_.preFilter)[0], (*o_.preFilter)[1],
                                     (*o_.preFilter)[2], (*o_.preFilter)[3]));
        s.Set("taper_fraction", o_.taper);
        return s;
    }

    // Done by an earlier run, to whatever unit: a second one changes nothing.
    bool NeedsChannel() const override { return true; }

    bool Run(trace::Trace& t, StepSamples& samples, StepContext& context, std::string& why) override {
        const ChannelRef& ref = *context.channel;
        const metadata::Channel& ch = *ref.channel;
        // The product is 1 when rates agree: 100 Hz at 0.01 s passes, while 100 Hz at 0.02 s gives
        // 2 and is refused. A channel stating no positive rate skips the test.
        if (ch.sampleRate && *ch.sampleRate > 0 && std::fabs(*ch.sampleRate * t.interval - 1.0) > 1e-4) {
            why = Format("its interval %g s is not that of channel %s (%g Hz)", t.interval, ref.Name().c_str(),
                         *ch.sampleRate);
            return false;
        }
        // Comes before the cache lookup, so it is reached for every trace that passes the rate
        // test, not once per channel.
        if (context.sensitivity != nullptr) context.sensitivity->Check(ref, context.say);
        auto it = responses_.find(ref.channel);
        if (it == responses_.end()) {
            std::vector<std::string> warnings;
            std::optional<metadata::FrequencyResponse> r =
                metadata::FrequencyResponse::Make(ch.response, why, warnings);
            // Said only when the response is built, so a channel's warnings appear once however
            // many traces it has.
            for (const std::string& w : warnings)
                context.say("warning: channel " + ref.Name() + ": " + w);
            if (!r) {
                errors_[ref.channel] = "the response of channel " + ref.Name() + " can not be removed: " + why;
                // The empty entry remembers the failure: later traces take the text from errors_
                // and Make is not tried again.
                it = responses_.emplace(ref.channel, std::nullopt).first;
            } else {
                r->SetChannel("channel " + ref.Name());
                it = responses_.emplace(ref.channel, std::move(r)).first;
            }
        }
        if (!it->second) {
            why = errors_[ref.channel];
            return false;
        }
        if (!removal_.Remove(samples.Floats(), t.interval, *it->second, o_, why)) return false;
        static constexpr trace::Quantity kQuantity[] = {trace::Quantity::Displacement, trace::Quantity::Velocity,
                                                        trace::Quantity::Acceleration};
        // Set only after Remove succeeded, since a failure leaves the samples in their old unit.
        t.quantity = kQuantity[static_cast<int>(o_.unit)];
        return true;
    }

    // The filter and the resampler need the memory the transforms kept.
    void Release() override { removal_.ReleasePlans(); }

private:
    RemovalOptions o_;
    ResponseRemoval removal_;
    // Keyed by address, so the channels must stay alive and in place as long as this step.
    std::map<const metadata::Channel*, std::optional<metadata::FrequencyResponse>> responses_;
    std::map<const metadata::Channel*, std::string> errors_;
};

}  // namespace

std::unique_ptr<Step> MakeResponseStep(const RemovalOptions& o) { return std::make_unique<ResponseStep>(o); }

}  // namespace processing
