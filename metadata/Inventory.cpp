// The inventory model's own methods, and the one check of a stage that response evaluation
// and pole-zero files both rely on.
#include "metadata/Inventory.h"

#include "base/mystd.h"

#include <cctype>
#include <string_view>

namespace metadata {

// Answers questions about inventory values already read: whether a response is complete, what its
// gains multiply to, whether an epoch holds a time, whether a channel records ground motion and
// whether a stage can be evaluated. The functions only read the model, so they need no order of
// calls.
bool Response::HasUnsupported() const {
    for (const Stage& s : stages)
        if (s.kind == Stage::Kind::Unsupported) return true;
    return false;
}

std::optional<double> Response::StageGainProduct() const {
    // Starts empty so that "no gain stated" stays apart from a product of 1: gains of 1500 and
    // 400000 give 6e8.
    std::optional<double> product;
    for (const Stage& s : stages)
        if (s.gain) product = product.value_or(1.0) * *s.gain;
    return product;
}

namespace {

bool InEpoch(const std::optional<CUserTime>& start, const std::optional<CUserTime>& end, const CUserTime& t) {
    if (start && t < *start) return false;
    // The end is exclusive, so a time where one epoch ends and the next starts belongs to the
    // later one alone.
    if (end && !(t < *end)) return false;
    return true;
}

}  // namespace

bool Channel::Covers(const CUserTime& t) const { return InEpoch(start, end, t); }
bool Station::Covers(const CUserTime& t) const { return InEpoch(start, end, t); }

bool IsSeismic(const Channel& c) {
    // A three-letter code is decided here whatever its units: "BHZ" passes by its H, "BDF" fails
    // by its D.
    if (c.code.size() == 3) return std::string_view("HLNPG").find(c.code[1]) != std::string_view::npos;
    const std::string& in = c.response.stages.empty() ? std::string() : c.response.stages.front().inputUnits;
    std::string u;
    for (const char ch : in)
        u += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return u == "M" || u == "M/S" || u == "M/S**2" || u == "M/S/S" || u == "M/S2";
}

bool CheckStage(const Stage& s, std::string& why) {
    if (s.kind == Stage::Kind::Unsupported) {
        why = Format("stage %d (%s) is not supported", s.number, s.what.empty() ? "unreadable" : s.what.c_str());
        return false;
    }
    if (s.gain && *s.gain == 0.0) {
        why = Format("stage %d has a gain of 0", s.number);
        return false;
    }
    if (s.kind == Stage::Kind::PolesZeros && s.pz.normalizationFactor == 0.0) {
        why = Format("stage %d has a normalization factor of 0", s.number);
        return false;
    }
    // A lone denominator term divides the whole stage, so 0 there leaves no finite response.
    if (s.kind == Stage::Kind::Coefficients && s.cf.type == Coefficients::Type::Digital &&
        s.cf.denominator.size() == 1 && s.cf.denominator[0] == 0.0) {
        why = Format("stage %d divides by 0", s.number);
        return false;
    }
    return true;
}

}  // namespace metadata
