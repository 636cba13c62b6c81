#include "outputs/Grouping.h"

#include "base/Handles.h"

#include <algorithm>
#include <cmath>

namespace outputs {

void Groups::Keep(const std::string& group, const trace::Trace& t) {
    trace::Trace d = t;
    d.samples.clear();
    d.samples.shrink_to_fit();
    groups_[group].push_back(std::move(d));
}

std::vector<const trace::Trace*> Groups::Pointers(const std::vector<trace::Trace>& ts) {
    std::vector<const trace::Trace*> out;
    for (const trace::Trace& t : ts)
        out.push_back(&t);
    return out;
}

bool WriteDocuments(const std::string& dir, const std::vector<trace::Trace>& traces, const Documents& docs,
                    std::vector<std::string>& messages) {
    const std::vector<const trace::Trace*> ts = Groups::Pointers(traces);
    if (WriteFileAtomically(dir + "/station.xml", docs.StationXml(ts)) &&
        WriteFileAtomically(dir + "/event.xml", docs.QuakeMl(ts)))
        return true;
    messages.push_back("the documents of " + dir + " can not be written");
    return false;
}

bool IntegralSamples(const trace::Trace& t) {
    if (t.Processed()) return false;
    return std::all_of(t.samples.begin(), t.samples.end(), [](float v) {
        return std::isfinite(v) && v == std::nearbyint(v) && std::fabs(v) < 2147483648.0F;
    });
}

std::vector<std::pair<std::size_t, std::size_t>> FilledRanges(const trace::Trace& t) {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    if (t.interval <= 0.0) return out;
    for (const trace::Gap& g : t.gaps) {
        if (g.filled == 0) continue;
        const double at = (g.begin - t.begin) / t.interval;
        if (!(at >= -0.5)) continue;
        const auto first = static_cast<std::size_t>(std::llround(at));
        if (first >= t.samples.size()) continue;
        out.emplace_back(first, std::min(t.samples.size(), first + g.filled));
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace outputs
