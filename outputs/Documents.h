// The station and event documents written beside or into an export: the parts of a real
// StationXML inventory and QuakeML catalogue the traces use, or, where none is given, minimal
// ones (StationXML 1.2, QuakeML 1.2 with local resource ids) made from what the traces hold.
#pragma once

#include "metadata/Catalog.h"
#include "metadata/Xml.h"
#include "trace/Trace.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace outputs {

class Documents {
public:
    // Reads the documents (either may be empty); false with messages when one can not be read.
    bool Load(const std::string& inventory, const std::string& catalogue, metadata::Messages& messages);

    // The event's publicID: the catalogue's event at the trace's origin (within 1 s), else a
    // local one made from the origin. Empty for a trace of no event.
    std::string EventId(const trace::Trace& t) const;
    // The catalogue's event at the trace's origin (within 1 s), or null.
    const metadata::CatalogEvent* EventOf(const trace::Trace& t) const { return Match(t); }
    // The catalogue's pick of the trace's event at its station of that phase (a manual one
    // before an automatic one, then the earliest); null without a catalogue or such a pick.
    const metadata::Pick* PickOf(const trace::Trace& t, const std::string& phase) const;
    // A StationXML document of the stations and channels of these traces.
    std::string StationXml(const std::vector<const trace::Trace*>& traces) const;
    // A QuakeML document of the events of these traces (each once).
    std::string QuakeMl(const std::vector<const trace::Trace*>& traces) const;

private:
    const metadata::CatalogEvent* Match(const trace::Trace& t) const;
    std::unique_ptr<metadata::XmlDocument> inventory_;
    std::unique_ptr<metadata::XmlDocument> catalogue_;
    std::vector<metadata::CatalogEvent> events_;
};

}  // namespace outputs
