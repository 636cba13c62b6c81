// The FDSN web services' text formats: station epochs (fdsnws-station, level=station, format=text)
// and event catalogues (fdsnws-event, format=text). A malformed line is named in `messages` and
// passed over; the rest is kept.
#pragma once

#include "base/UserTime.h"
#include "metadata/Catalog.h"
#include "metadata/Xml.h"

#include <optional>
#include <string>
#include <vector>

namespace metadata {

// One epoch of a station: where it stood from `start` until `end` (open when unset).
struct StationEpoch {
    std::string net, sta, site;
    double lat = 0, lon = 0, elev = 0;
    std::optional<CUserTime> start, end;
};

// True when the file's first line is the station text header.
// Whether a file may be FDSN event text: its first line that holds anything has fields
// separated by '|' (a file that can not be read, or is empty, is left to the reader to name).
bool LooksLikeFdsnEventText(const std::string& path);
bool IsFdsnStationText(const std::string& path);
// The epochs of station text; false when the file can not be read.
bool ReadFdsnStations(const std::string& path, std::vector<StationEpoch>& out, Messages& messages);
// The events of a text catalogue in its order; malformed lines counted in `malformed`.
bool ReadFdsnEvents(const std::string& path, std::vector<CatalogEvent>& out, Messages& messages, int& malformed);

}  // namespace metadata
