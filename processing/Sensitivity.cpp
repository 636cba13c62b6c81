#include "processing/Sensitivity.h"

#include "base/mystd.h"
#include "metadata/Response.h"

#include <cmath>

namespace processing {

namespace {

// A share to one decimal; one beyond a million per cent (a hostile document's) in scientific
// form, so that a message stays one short line.
std::string Percent(double v) { return Format(std::fabs(v) < 1e6 ? "%.1f" : "%.3g", v); }

}  // namespace

void SensitivityCheck::Check(const ChannelRef& ref, const std::function<void(const std::string&)>& say) {
    if (!checked_.insert(ref.channel).second) return;
    const metadata::Response& r = ref.channel->response;
    if (!r.sensitivity || r.sensitivity->value == 0.0) return;
    std::string why;
    std::vector<std::string> warnings;
    const std::optional<metadata::FrequencyResponse> full = metadata::FrequencyResponse::Make(r, why, warnings);
    std::optional<double> total = r.StageGainProduct();
    if (full) total = std::abs(full->At(r.sensitivity->frequency));
    if (!total) return;
    const double ratio = *total / r.sensitivity->value;
    if (std::fabs(ratio - 1.0) > 0.05)
        say(Format("warning: channel %s: its stages give %g at %g Hz, %s %% from its InstrumentSensitivity %g",
                   ref.Name().c_str(), *total, r.sensitivity->frequency, Percent(100.0 * (ratio - 1.0)).c_str(),
                   r.sensitivity->value));
}

}  // namespace processing
