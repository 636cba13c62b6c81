// A trace as Quarvel knows it, in no file format: its samples, whose they are, when and how
// fast they were taken, the station and the event they belong to, the phase marks, the gaps and
// fills met when it was cut, and its history, the steps it went through in their order. SAC,
// mini-SEED, ASDF and the training sets are encodings of it.
#pragma once

#include "base/UserTime.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace trace {

// NET.STA.LOC.CHA: the SEED codes, each empty where unknown.
struct Identity {
    std::string network, station, location, channel;
    std::string Id() const { return network + "." + station + "." + location + "." + channel; }
};

// Where and how the station recorded it, as far as known.
struct Station {
    std::optional<double> latitude, longitude;  // degrees
    std::optional<double> elevation;            // metres above sea level
    std::optional<double> depth;                // metres below the surface
    std::optional<double> azimuth;              // degrees clockwise from north
    std::optional<double> dip;                  // degrees down from horizontal (SEED's)
};

// The event a window was cut for.
struct Event {
    std::optional<CUserTime> origin;
    std::optional<double> latitude, longitude;
    std::optional<double> depth;  // km
    std::optional<double> magnitude;
    std::string magnitudeType;
    std::string region;
    std::string id;  // the catalogue's id of the event, where known
};

// A phase's time: predicted from a model, or picked by an analyst or a picker.
struct PhaseMark {
    std::string phase;
    double seconds = 0.0;  // after the first sample
    bool observed = false;
};

// A stretch the archive did not fill: `filled` places made up by the gap policy ("zero" or
// "interpolate"), or none (the trace stops there, or it is a seam's one mean sample).
struct Gap {
    CUserTime begin;
    double seconds = 0.0;
    std::string policy;
    std::size_t filled = 0;
};

// What the samples measure.
enum class Quantity { Counts, Displacement, Velocity, Acceleration, Unknown };
std::string_view UnitOf(Quantity q);  // "counts", "m", "m/s", "m/s**2", ""

// One step of a history: its name, its parameters (name, value as text, in a fixed order) and
// the version of the program that ran it, where known.
struct Step {
    std::string name;
    std::vector<std::pair<std::string, std::string>> parameters;
    std::string version;

    // A parameter's value, or nothing.
    std::optional<std::string> Text(std::string_view key) const;
    std::optional<double> Number(std::string_view key) const;
    Step& Set(std::string key, std::string value);
    Step& Set(std::string key, double value);  // as the shortest text that reads back as the double
};

// The steps' names, as histories record them.
namespace steps {
inline constexpr std::string_view kCut = "cut";
inline constexpr std::string_view kFill = "fill";  // the gap policy's fills, joined on one grid
inline constexpr std::string_view kStamp = "stamp";
inline constexpr std::string_view kDetrend = "detrend";
inline constexpr std::string_view kTaper = "taper";
inline constexpr std::string_view kRemoveResponse = "remove_response";
inline constexpr std::string_view kFilter = "filter";
inline constexpr std::string_view kResample = "resample";
inline constexpr std::string_view kRotate = "rotate";
}  // namespace steps

using History = std::vector<Step>;
// The step of that name a history holds, or null.
const Step* Find(const History& h, std::string_view name);

struct Trace {
    Identity id;
    CUserTime begin;        // the first sample's time
    double interval = 0.0;  // seconds between samples
    std::vector<float> samples;
    Quantity quantity = Quantity::Counts;
    std::optional<Station> station;
    std::optional<Event> event;
    // The path from the event to the station, where known.
    std::optional<double> distanceKm, azimuth, backAzimuth;
    std::vector<PhaseMark> marks;
    std::vector<Gap> gaps;
    History history;

    double Rate() const { return interval > 0.0 ? 1.0 / interval : 0.0; }
    // The time of sample i: begin + i × interval, never a running sum.
    CUserTime TimeOf(std::size_t i) const { return begin + static_cast<double>(i) * interval; }
    CUserTime End() const { return samples.empty() ? begin : TimeOf(samples.size() - 1); }
    // Places the gap policy made up.
    std::size_t Filled() const;
    // Whether a step after the cut changed the samples (the kind of sample is no longer counts
    // as recorded).
    bool Processed() const;
};

}  // namespace trace
