/*
 * Reads and writes the parameters of history steps and derives facts about a trace from its gaps
 * and history. Parameters are kept as text: the numeric Set formats its value and hands it to the
 * textual one, and Number parses what Text finds.
 */
#include "trace/Trace.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>

namespace trace {

std::string_view UnitOf(Quantity q) {
    switch (q) {
        case Quantity::Counts:
            return "counts";
        case Quantity::Displacement:
            return "m";
        case Quantity::Velocity:
            return "m/s";
        case Quantity::Acceleration:
            return "m/s**2";
        case Quantity::Unknown:
            break;
    }
    return "";
}

std::optional<std::string> Step::Text(std::string_view key) const {
    for (const auto& [k, v] : parameters)
        if (k == key) return v;
    return std::nullopt;
}

std::optional<double> Step::Number(std::string_view key) const {
    const std::optional<std::string> t = Text(key);
    if (!t) return std::nullopt;
    double v = 0.0;
    const auto r = std::from_chars(t->data(), t->data() + t->size(), v);
    // The whole text must be a number: "12.5" gives 12.5, while "12.5 Hz" and an empty text give
    // nothing.
    if (r.ec != std::errc() || r.ptr != t->data() + t->size()) return std::nullopt;
    return v;
}

Step& Step::Set(std::string key, std::string value) {
    for (auto& [k, v] : parameters)
        if (k == key) {
            // Replaced in place, so the parameter keeps its position and its name stays single.
            v = std::move(value);
            return *this;
        }
    parameters.emplace_back(std::move(key), std::move(value));
    return *this;
}

Step& Step::Set(std::string key, double value) {
    // The shortest form of a double takes at most 24 characters, so to_chars cannot run out of
    // room.
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    return Set(std::move(key), std::string(buf, r.ptr));
}

const Step* Find(const History& h, std::string_view name) {
    const auto it = std::find_if(h.begin(), h.end(), [&](const Step& s) { return s.name == name; });
    return it == h.end() ? nullptr : &*it;
}

std::size_t Trace::Filled() const {
    std::size_t n = 0;
    for (const Gap& g : gaps)
        n += g.filled;
    return n;
}

// Any step name outside these three counts as processing, even an unfamiliar one.
bool Trace::Processed() const {
    return std::any_of(history.begin(), history.end(), [](const Step& s) {
        return s.name != steps::kCut && s.name != steps::kFill && s.name != steps::kStamp;
    });
}

}  // namespace trace
