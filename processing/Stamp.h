// Which channel epoch of an inventory recorded a trace, and the header words it gives.
#pragma once

#include "metadata/Inventory.h"
#include "sources/SacTrace.h"

#include <string>

namespace processing {

// A location and band/instrument choice as the SDS selection reads it: "00.BH", ".BH" (the
// empty location) or "BH" (any location).
struct Selection {
    bool any = true;
    bool anyLocation = true;
    std::string location;
    std::string bandInstrument;
    // False when the text is not of that form.
    static bool Parse(const std::string& text, Selection& out);
};

struct ChannelRef {
    const metadata::Network* network = nullptr;
    const metadata::Station* station = nullptr;
    const metadata::Channel* channel = nullptr;
    std::string Name() const;  // NET.STA.LOC.CHA
};

// The channel epoch of the trace's network and station that covers its begin time, matches
// the selection and the trace's component (Z with Z, N with N or 1, E with E or 2). Empty
// `channel` with the reason when none or several sets match.
ChannelRef FindChannel(const metadata::Inventory& inv, const SacTrace& trace, const Selection& sel, std::string& why);
// The same for a station (its network empty: any), a component and a time.
ChannelRef FindChannel(const metadata::Inventory& inv, const std::string& net, const std::string& sta, char comp,
                       const CUserTime& begin, const Selection& sel, std::string& why);

// Writes the channel's place, orientation and codes into the header: STLA, STLO, STEL, STDP,
// CMPAZ, CMPINC (dip + 90), KNETWK, KHOLE, KCMPNM. False with the reason when the channel
// states no orientation.
bool StampHeader(const ChannelRef& ref, SacTrace& trace, std::string& why);

}  // namespace processing
