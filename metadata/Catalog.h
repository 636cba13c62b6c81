// The events of a QuakeML 1.2 (BED) catalogue: for each, the origin and magnitude a
// catalogue prefers and its region text.
#pragma once

#include "base/UserTime.h"
#include "metadata/Xml.h"

#include <optional>
#include <string>
#include <vector>

namespace metadata {

// A pick: an observed arrival on one channel.
struct Pick {
    std::string id;  // its publicID
    CUserTime time;
    std::optional<double> uncertainty;  // seconds (the time's uncertainty)
    std::string network, station, location, channel;
    std::string phase;           // the phase hint, or the preferred origin's arrival's phase
    std::string evaluationMode;  // manual or automatic, as given
    std::string polarity;        // positive, negative, undecidable, as given
    // From the preferred origin's arrival that uses the pick, where one does.
    std::optional<double> timeResidual, timeWeight;
};

struct CatalogEvent {
    std::string id;  // the event's publicID
    CUserTime origin;
    double latitude = 0.0;
    double longitude = 0.0;
    double depthKm = 0.0;             // QuakeML gives metres
    bool depthGiven = false;          // false: none given, taken at the surface
    std::optional<double> magnitude;  // the preferred magnitude, else the first
    std::string magnitudeType;
    std::string region;       // description "region name", else "Flinn-Engdahl region", else the first
    std::vector<Pick> picks;  // the event's picks, in document order
};

// True when the document's root element is a QuakeML one.
bool IsQuakeMl(const std::string& path);

// Reads the events into `out` (appending) in document order, each with its picks (a pick
// without a time that exists or without a station code is named and passed over, its event
// kept). An event without an origin or
// an origin time is passed over and counted in `passedOver`; a malformed value (latitude 91,
// a date that does not exist) is named in `messages` and its event passed over and counted.
// False when nothing of the document can be used.
bool ReadQuakeMl(const std::string& path, std::vector<CatalogEvent>& out, Messages& messages, int& passedOver);

}  // namespace metadata
