/*
 * Matches a trace to one channel epoch of an inventory and copies that epoch's metadata into the
 * SAC header. FindChannel collects every epoch that fits the trace and the Selection, and returns
 * one only when all of them agree on network, location and band/instrument. The ChannelRef it
 * gives points into the inventory, which must outlive it unchanged. StampHeader follows those
 * pointers, so it needs a ref whose `channel` is not null.
 */
#include "processing/Stamp.h"

#include "base/ChannelSelection.h"

#include "base/Component.h"
#include "base/mystd.h"
#include "base/IsoTime.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>

namespace processing {

bool Selection::Parse(const std::string& text, Selection& out) {
    // The reset comes first, so a rejected text leaves a selection that matches any channel: only
    // the return value tells it from an empty text.
    out = Selection{};
    if (text.empty()) return true;
    const std::optional<ChannelSelection> sel = ChannelSelection::Parse(text);
    if (!sel) return false;
    out.any = false;
    out.anyLocation = sel->anyLocation;
    out.location = sel->location;
    out.bandInstrument = sel->bandInstrument;
    return true;
}

// An empty location leaves two dots together, as in NET.STA..BHZ.
std::string ChannelRef::Name() const {
    if (channel == nullptr) return {};
    return network->code + "." + station->code + "." + channel->location + "." + channel->code;
}

ChannelRef FindChannel(const metadata::Inventory& inv, const SacTrace& trace, const Selection& sel, std::string& why) {
    return FindChannel(inv, trace.Text(sac::KNETWK), trace.Text(sac::KSTNM), trace.Component(), trace.Begin(), sel,
                       why);
}

ChannelRef FindChannel(const metadata::Inventory& inv, const std::string& net, const std::string& sta, char comp,
                       const CUserTime& begin, const Selection& sel, std::string& why) {
    if (sta.empty()) {
        why = "its header names no station (KSTNM)";
        return {};
    }
    // Slot 0 must stop here: the loop compares slots for equality, so an unknown component would
    // match channels whose own letter is unknown.
    if (component::Slot(comp) == 0) {
        why = "its component is not known from KCMPNM or its name";
        return {};
    }
    std::vector<ChannelRef> found;
    std::set<std::string> networks;
    for (const metadata::Network& n : inv.networks) {
        if (!net.empty() && n.code != net) continue;
        for (const metadata::Station& s : n.stations) {
            if (s.code != sta) continue;
            for (const metadata::Channel& c : s.channels) {
                // The length test goes first because it guards the read of c.code[2].
                if (c.code.size() != 3 || !c.Covers(begin) || component::Slot(c.code[2]) != component::Slot(comp))
                    continue;
                // "BH" lets both 00.BHZ and 10.BHZ through, and the count of sets below then
                // refuses the pair; "00.BH" keeps only the first.
                if (!sel.any &&
                    (c.code.compare(0, 2, sel.bandInstrument) != 0 || (!sel.anyLocation && c.location != sel.location)))
                    continue;
                found.push_back({&n, &s, &c});
                networks.insert(n.code);
            }
        }
    }
    const std::string who = (net.empty() ? "" : net + ".") + sta;
    if (found.empty()) {
        why = Format("no channel epoch of %s with component %c covers %s", who.c_str(), comp,
                     FormatIsoTime(begin).c_str());
        if (!sel.any) why += " in the selection";
        return {};
    }
    // This goes before the count of sets, whose keys carry no network: 00.BH in two networks would
    // count as one set.
    if (networks.size() > 1) {
        std::string list;
        for (const std::string& n : networks)
            list += (list.empty() ? "" : ", ") + n;
        why = Format("station %s is in several networks of the inventory (%s) and the trace names none", sta.c_str(),
                     list.c_str());
        return {};
    }
    // The key drops the component letter, so 00.BHN and 00.BH1 are one set, and the first in
    // inventory order is returned.
    std::set<std::string> sets;
    for (const ChannelRef& r : found)
        sets.insert(r.channel->location + "." + r.channel->code.substr(0, 2));
    if (sets.size() > 1) {
        std::string list;
        for (const std::string& s : sets)
            list += (list.empty() ? "" : ", ") + s;
        why = Format("several channel sets of %s match (%s); choose one with --select", who.c_str(), list.c_str());
        return {};
    }
    return found.front();
}

bool StampHeader(const ChannelRef& ref, SacTrace& trace, std::string& why) {
    const metadata::Channel& c = *ref.channel;
    // Tested before any header word is written, so a refusal leaves the trace unchanged.
    if (!c.azimuth || !c.dip) {
        why = "channel " + ref.Name() + " states no Azimuth or Dip";
        return false;
    }
    SacHeader& h = trace.head;
    h.f[sac::STLA] = static_cast<float>(c.latitude);
    h.f[sac::STLO] = static_cast<float>(c.longitude);
    h.f[sac::STEL] = static_cast<float>(c.elevation);
    h.f[sac::STDP] = static_cast<float>(c.depth);
    h.f[sac::CMPAZ] = static_cast<float>(*c.azimuth);
    h.f[sac::CMPINC] = static_cast<float>(metadata::CmpIncFromDip(*c.dip));
    trace.SetText(sac::KNETWK, ref.network->code);
    trace.SetText(sac::KHOLE, c.location);
    trace.SetText(sac::KCMPNM, c.code);
    return true;
}

}  // namespace processing
