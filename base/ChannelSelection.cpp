// A selection of channels as LOC.BI or BI.
#include "base/ChannelSelection.h"

#include "base/mystd.h"

#include <algorithm>
#include <cctype>

namespace {

// With `least` 0 an empty code passes, since all_of holds for no characters.
bool Code(std::string_view code, std::size_t least, std::size_t most) {
    return code.size() >= least && code.size() <= most &&
           std::all_of(code.begin(), code.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
}

}  // namespace

std::optional<ChannelSelection> ChannelSelection::Parse(std::string_view text) {
    const std::string t = Stripped(text);
    ChannelSelection s;
    std::string_view bi = t;
    // The first dot splits the text: "00.BH" gives location 00, and ".BH" or "--.BH" the empty
    // one. A second dot stays in `bi`, which then fails the test for two letters or digits.
    if (const auto dot = t.find('.'); dot != std::string::npos) {
        s.anyLocation = false;
        s.location = t.substr(0, dot);
        if (s.location == "--") s.location.clear();
        bi = std::string_view(t).substr(dot + 1);
    }
    if (!Code(s.location, 0, 2) || !Code(bi, 2, 2)) return std::nullopt;
    s.bandInstrument = std::string(bi);
    return s;
}
