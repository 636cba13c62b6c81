// A selection of channels as LOC.BI or BI: the one rule for SDS archives, the station table
// and the choice of channel epochs in an inventory.
#pragma once

#include <optional>
#include <string>
#include <string_view>

struct ChannelSelection {
    // BI alone: no location was named (an SDS archive takes the empty one, an inventory any).
    bool anyLocation = true;
    std::string location;        // 0 to 2 letters or digits; "--" names the empty one
    std::string bandInstrument;  // two letters or digits, e.g. BH

    // The selection a text names (blanks around it aside); none when it is not of that form.
    static std::optional<ChannelSelection> Parse(std::string_view text);
};
