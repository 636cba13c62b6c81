// Event lists for a station from a catalogue (QuakeML or FDSN text), with distances and
// azimuths on the WGS84 ellipsoid and predicted arrivals; and station lists from FDSN station
// text or StationXML. What quarvel-events writes; messages go to standard error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace events {

// What the command line asked of an event list.
struct ListOptions {
    std::string station, network, stations, catalogue, writeStations;
    double before = 60.0;
    double length = 30.0;
    std::optional<double> minMag, maxMag, minDist, maxDist;
    std::vector<std::string> phases{"firstP", "firstS"};
    std::string model = "ak135";
    std::string relativeTo;  // a phase, or "@PHASE" for the station's observed pick of it
    bool picks = false;      // the station's observed picks as marks "@PHASE" in each line
    double jitter = 0.0;     // each window moved by a seeded random offset within +-jitter s
    std::uint64_t seed = 0;
};

// The mark of an observed phase in an event line and a trace: '@' and the phase as picked
// ("@P", "@Sg"); no predicted phase name begins so.
inline constexpr char kObservedMark = '@';

// Writes the event list of o.station from o.catalogue to standard output; the exit status.
int WriteEvents(const ListOptions& o);
// Writes a station list from FDSN station text or StationXML to standard output; the exit
// status.
int WriteStations(const std::string& path);

}  // namespace events
