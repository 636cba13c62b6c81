// Event lists for a station from a catalogue, and station lists from station metadata.
#include "base/Handles.h"
#include "base/Undefined.h"
#include "base/Station.h"
#include "base/UserTime.h"
#include "base/mystd.h"
#include "base/EventLine.h"
#include "metadata/Catalog.h"
#include "metadata/Inventory.h"
#include "metadata/FdsnText.h"
#include "metadata/Xml.h"
#include "base/IsoTime.h"
#include "traveltime/TravelTime.h"
#include "events/EventList.h"

#include <GeographicLib/Geodesic.hpp>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace events {

namespace {

using Epoch = metadata::StationEpoch;
using metadata::IsFdsnStationText;

// The FDSN text readers' messages, on standard error.
bool ReadFdsnStations(const std::string& path, std::vector<Epoch>& out) {
    metadata::Messages messages;
    const bool ok = metadata::ReadFdsnStations(path, out, messages);
    for (const std::string& m : messages)
        std::fprintf(stderr, "quarvel-events: %s\n", m.c_str());
    return ok;
}
bool ReadFdsnEvents(const std::string& path, std::vector<metadata::CatalogEvent>& out, int& malformed) {
    metadata::Messages messages;
    const bool ok = metadata::ReadFdsnEvents(path, out, messages, malformed);
    for (const std::string& m : messages)
        std::fprintf(stderr, "quarvel-events: %s\n", m.c_str());
    return ok;
}

// The station epochs of a StationXML document; its messages go to standard error.
bool ReadStationXmlEpochs(const std::string& path, std::vector<Epoch>& out) {
    // The document is flattened: one epoch for each station element, so a code listed several
    // times gives several epochs. `out` is appended to only after the whole read succeeded, while
    // the messages are printed either way.
    metadata::Inventory inv;
    metadata::Messages messages;
    const bool ok = metadata::ReadStationXml(path, inv, messages);
    for (const std::string& m : messages)
        std::fprintf(stderr, "quarvel-events: %s\n", m.c_str());
    if (!ok) return false;
    for (const metadata::Network& n : inv.networks) {
        for (const metadata::Station& st : n.stations) {
            Epoch e;
            e.net = n.code;
            e.sta = st.code;
            e.site = st.site;
            e.lat = st.latitude;
            e.lon = st.longitude;
            e.elev = st.elevation;
            CUserTime first;
            // A station without a start date gets this fixed time, so that `start` holds a value
            // for it: WriteStations and StationPlace::At call start.value() without a check. A
            // missing end stays empty and means the epoch is still open.
            first.SetTime(1, 1, 1, 0, 0, 0, 0);
            e.start = st.start.value_or(first);
            e.end = st.end;
            out.push_back(std::move(e));
        }
    }
    return true;
}

// The station epochs of FDSN station text or StationXML, told apart by their content.
bool ReadStationEpochs(const std::string& path, std::vector<Epoch>& out) {
    // Whatever is not StationXML goes to the text reader, so callers test IsFdsnStationText
    // themselves before coming here.
    if (metadata::IsStationXml(path)) return ReadStationXmlEpochs(path, out);
    return ReadFdsnStations(path, out);
}

}  // namespace

// The newest epoch of every station as a station-list line, in the order first seen.
int WriteStations(const std::string& path) {
    // Opened just to report a path that can't be read; the temporary handle is released at once
    // and the readers open the path again by name.
    if (!OpenRegularFile(path)) {
        std::fprintf(stderr, "quarvel-events: %s %s\n", path.c_str(), OpenFailure().c_str());
        return 1;
    }
    if (!metadata::IsStationXml(path) && !IsFdsnStationText(path)) {
        std::fprintf(stderr,
                     "quarvel-events: %s is neither StationXML nor FDSN station text (its first line is not the "
                     "header)\n",
                     path.c_str());
        return 1;
    }
    std::vector<Epoch> epochs;
    if (!ReadStationEpochs(path, epochs)) return 1;
    // Sites written as one field of the list.
    for (Epoch& e : epochs)
        e.site = Blanked(e.site);
    // The map sorts by its key, so the order of first appearance is kept apart in this vector.
    std::vector<std::string> order;
    std::map<std::string, Epoch> newest;
    for (const Epoch& e : epochs) {
        const std::string key = e.net + " " + e.sta;
        const auto it = newest.find(key);
        if (it == newest.end()) {
            order.push_back(key);
            newest.emplace(key, e);
        } else if (it->second.start.value() < e.start.value()) {
            it->second = e;
        }
    }
    std::printf("# net sta lat lon elev site (from %s)\n", path.c_str());
    for (const std::string& key : order) {
        const Epoch& e = newest.at(key);
        // An empty site becomes "-", so the line keeps its sixth field.
        std::printf("%s %s %.6f %.6f %.1f %s\n", e.net.c_str(), e.sta.c_str(), e.lat, e.lon, e.elev,
                    e.site.empty() ? "-" : e.site.c_str());
    }
    // printf only fills a buffer, so a full disk or closed pipe may show up no earlier than this
    // flush; without the test a truncated list would end with status 0.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "quarvel-events: the station list could not be written to standard output (%s)\n",
                     std::strerror(errno));
        return 1;
    }
    return 0;
}

namespace {

// Where the station stood at a time: from a station list (one place) or FDSN epochs.
class StationPlace {
public:
    // Succeeds only if one network is left for the station. Metadata fills `epochs_` with the
    // matching epochs, and At() chooses among them by time; a plain station list fills `lat_` and
    // `lon_` and sets `fixed_`.
    bool Load(const ListOptions& o) {
        StdioHandle probe = OpenRegularFile(o.stations);
        if (!probe) {
            std::fprintf(stderr, "quarvel-events: %s %s\n", o.stations.c_str(), OpenFailure().c_str());
            return false;
        }
        // Closed before the readers below open the same path for themselves.
        probe.reset();
        if (metadata::IsStationXml(o.stations) || IsFdsnStationText(o.stations)) {
            std::vector<Epoch> all;
            if (!ReadStationEpochs(o.stations, all)) return false;
            std::vector<std::string> nets;
            for (Epoch& e : all) {
                if (e.sta != o.station || (!o.network.empty() && e.net != o.network)) continue;
                // The network code has to be noted before the epoch is moved on the next line,
                // which may leave e.net empty. Each code is entered once, so several epochs of one
                // network still count as one.
                if (std::find(nets.begin(), nets.end(), e.net) == nets.end()) nets.push_back(e.net);
                epochs_.push_back(std::move(e));
            }
            return OneNetwork(o, nets);
        }
        // Read as quarvel reads it.
        std::vector<std::string> nets = CStation::NetworksOf(o.stations.c_str(), o.station.c_str());
        // A named network that the list lacks for this station empties `nets`, and OneNetwork then
        // reports the station as missing.
        if (!o.network.empty()) std::erase_if(nets, [&](const std::string& n) { return n != o.network; });
        if (!OneNetwork(o, nets)) return false;
        CStation st;
        // front() is valid here because OneNetwork has already turned down an empty list.
        if (!st.SetStationfromFile(o.stations.c_str(), o.station.c_str(), nets.front().c_str())) {
            std::fprintf(stderr, "quarvel-events: station %s is not in %s\n", o.station.c_str(), o.stations.c_str());
            return false;
        }
        fixed_ = true;
        lat_ = st.fLat;
        lon_ = st.fLon;
        return true;
    }
    // Also true before Load has run, since it just negates `fixed_`.
    bool HasEpochs() const { return !fixed_; }
    // False when no epoch of the station is open at the time.
    bool At(const CUserTime& t, double& lat, double& lon) const {
        // A plain list carries no dates, so its one place answers for every time.
        if (fixed_) {
            lat = lat_;
            lon = lon_;
            return true;
        }
        for (const Epoch& e : epochs_) {
            // An epoch covers its start but not its end: when one closes at the instant the next
            // opens, that instant belongs to the next. Where epochs overlap, the first in reading
            // order wins. `lat` and `lon` are left untouched when none fits.
            if (t < e.start.value()) continue;
            if (e.end && !(t < e.end.value())) continue;
            lat = e.lat;
            lon = e.lon;
            return true;
        }
        return false;
    }

private:
    // The same code in two networks is two stations: one must be named.
    static bool OneNetwork(const ListOptions& o, const std::vector<std::string>& nets) {
        const std::string who = o.network.empty() ? o.station : o.network + "." + o.station;
        if (nets.empty()) {
            std::fprintf(stderr, "quarvel-events: station %s is not in %s\n", who.c_str(), o.stations.c_str());
            return false;
        }
        if (nets.size() > 1) {
            std::string list;
            for (const std::string& n : nets)
                list += (list.empty() ? "" : ", ") + n;
            std::fprintf(stderr,
                         "quarvel-events: station %s is in more than one network of %s (%s); name one with --network\n",
                         o.station.c_str(), o.stations.c_str(), list.c_str());
            return false;
        }
        return true;
    }

    bool fixed_ = false;
    double lat_ = 0, lon_ = 0;
    std::vector<Epoch> epochs_;
};

using metadata::Pick;

// The station's picks of an event, one a phase: a manual pick before an automatic one, then the
// earliest; in the order of their times.
std::vector<const Pick*> StationPicks(const metadata::CatalogEvent& ev, const ListOptions& o) {
    // One slot a phase name. The pointers lead into ev.picks, so the result is valid only while
    // the event lives and its picks are not changed.
    std::map<std::string, const Pick*> best;
    for (const Pick& p : ev.picks) {
        // A pick that carries no network code is accepted even when a network was named; only a
        // differing code rules it out.
        if (p.station != o.station || (!o.network.empty() && !p.network.empty() && p.network != o.network)) continue;
        // A phase seen for the first time gets a null slot here, which the test below fills at
        // once, so no null pointer is left when the loop ends.
        const Pick*& b = best[p.phase];
        // Any mode other than "manual", an empty one included, ranks as automatic. An automatic
        // pick at 10.0 s loses to a manual one at 10.4 s, which in turn loses to a manual one at
        // 10.1 s.
        const auto rank = [](const Pick* x) { return x->evaluationMode == "manual" ? 0 : 1; };
        if (b == nullptr || rank(&p) < rank(b) || (rank(&p) == rank(b) && p.time < b->time)) b = &p;
    }
    std::vector<const Pick*> out;
    for (const auto& [phase, p] : best)
        out.push_back(p);
    // The map yields the phases by name, so the order in time has to be made here; WriteEvents
    // relies on it to keep the earliest picks when a line runs out of room.
    std::sort(out.begin(), out.end(), [](const Pick* a, const Pick* b) { return a->time < b->time; });
    return out;
}

// The name must match exactly, case included. Null tells WriteEvents to fall back on the predicted
// arrival.
const Pick* StationPick(const metadata::CatalogEvent& ev, const ListOptions& o, const std::string& phase) {
    for (const Pick* p : StationPicks(ev, o))
        if (p->phase == phase) return p;
    return nullptr;
}

// The offset of an event's window: uniform within +-jitter seconds, the same for the same seed,
// event and station on every run (SplitMix64 over them).
double Jitter(const ListOptions& o, const metadata::CatalogEvent& ev) {
    std::uint64_t x = o.seed ^ 0x9E3779B97F4A7C15ULL;
    // Folds one value into the state and scrambles it, so the result depends on the values and on
    // their order. Changing the constants, the order or the inputs would move the windows of lists
    // made earlier with the same seed.
    const auto mix = [&x](std::uint64_t v) {
        x ^= v + 0x9E3779B97F4A7C15ULL + (x << 6) + (x >> 2);
        std::uint64_t z = (x += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        x = z ^ (z >> 31);
    };
    // The origin time stands for the event: two events of one catalogue with the same origin in
    // microseconds get the same offset.
    mix(static_cast<std::uint64_t>(EpochMicros(ev.origin)));
    // The cast to unsigned char keeps the result the same whether the platform's plain char is
    // signed or not.
    for (const char c : o.station)
        mix(static_cast<unsigned char>(c));
    // The upper 53 bits divided by 2^53, which a double holds exactly.
    const double u = static_cast<double>(x >> 11) / 9007199254740992.0;  // [0, 1)
    // Stretches [0, 1) to [-jitter, +jitter): with a jitter of 10 s, u = 0.75 gives +5 s and u = 0
    // gives -10 s.
    return (2.0 * u - 1.0) * o.jitter;
}

// The events of a QuakeML catalogue; what it could not use is named and counted.
bool ReadQuakeMlEvents(const std::string& path, std::vector<metadata::CatalogEvent>& out, int& passedOver) {
    metadata::Messages messages;
    const bool ok = metadata::ReadQuakeMl(path, out, messages, passedOver);
    for (const std::string& m : messages)
        std::fprintf(stderr, "quarvel-events: %s\n", m.c_str());
    return ok;
}

}  // namespace

// Writes the list to standard output and reasons and counts to standard error. An event must pass
// the magnitude, epoch, distance, arrival and line-fit tests in turn; the first it fails counts it
// and moves on to the next event. Returns 0 even when no event was written, and 1 when an input
// can't be used or the output fails.
int WriteEvents(const ListOptions& o) {
    StationPlace place;
    if (!place.Load(o)) return 1;
    const bool quakeml = metadata::IsQuakeMl(o.catalogue);
    // A document that is no catalogue is said in one line, not a line of it at a time.
    if (!quakeml) {
        // A non-empty root name marks the file as XML, and since QuakeML was ruled out above, it
        // can't be read here.
        if (const std::string root = metadata::PeekRootName(o.catalogue); !root.empty()) {
            std::fprintf(stderr,
                         "quarvel-events: %s is an XML document of root <%s>%s, neither FDSN event text nor QuakeML\n",
                         o.catalogue.c_str(), root.c_str(), root == "FDSNStationXML" ? " (StationXML)" : "");
            return 1;
        }
        if (!metadata::LooksLikeFdsnEventText(o.catalogue)) {
            std::fprintf(stderr,
                         "quarvel-events: %s is neither FDSN event text (its first line holds no field separated by "
                         "'|') nor QuakeML\n",
                         o.catalogue.c_str());
            return 1;
        }
    }
    std::vector<metadata::CatalogEvent> events;
    int malformed = 0;
    if (!(quakeml ? ReadQuakeMlEvents(o.catalogue, events, malformed) : ReadFdsnEvents(o.catalogue, events, malformed)))
        return 1;
    // A leading mark asks for the observed pick of the phase named after it. The bare name serves
    // both to find the pick and to predict the arrival if there is none.
    const bool observedWindow = !o.relativeTo.empty() && o.relativeTo[0] == kObservedMark;
    const std::string predictedPhase = observedWindow ? o.relativeTo.substr(1) : o.relativeTo;
    int byPrediction = 0;
    std::unique_ptr<traveltime::EarthModel> model;
    // A window placed by observed picks needs the model too, for events the station has no pick
    // of.
    if (!o.phases.empty() || !o.relativeTo.empty()) {
        std::string error;
        model = traveltime::EarthModel::Load(o.model, error);
        if (!model) {
            std::fprintf(stderr, "quarvel-events: %s\n", error.c_str());
            return 1;
        }
        for (const std::string& note : model->Notes())
            std::fprintf(stderr, "quarvel-events: %s\n", note.c_str());
    }
    // Stays empty when no model was loaded, which skips the whole prediction block below. `model`
    // is declared first and is therefore destroyed after it.
    std::optional<traveltime::TravelTimes> times;
    if (model) times.emplace(*model);
    int noArrival = 0;
    int tooDeep = 0;
    int noEpoch = 0;
    int unfit = 0;
    int outOfMag = 0, outOfDist = 0;
    int dropped = 0;
    if (events.empty() && malformed == 0)
        std::fprintf(stderr, "quarvel-events: %s is an empty catalogue: it holds no event\n", o.catalogue.c_str());
    const GeographicLib::Geodesic& wgs84 = GeographicLib::Geodesic::WGS84();
    std::printf(
        "# %s from %s: window (year day hh mm ss minutes) magnitude 0 | origin (year day hh mm ss) "
        "lat lon depth(km) az baz dist(km) gcarc(deg) \"region\" [phase seconds-after-origin]...\n",
        o.station.c_str(), o.catalogue.c_str());
    int written = 0;
    for (const metadata::CatalogEvent& ev : events) {
        // An event without a magnitude is dropped once either limit is set; that test comes first,
        // so kUndefined is not compared with a limit. Without limits the event goes on and carries
        // kUndefined as its magnitude.
        const double mag = ev.magnitude.value_or(kUndefined);
        if (((o.minMag || o.maxMag) && !ev.magnitude) || (o.minMag && mag < *o.minMag) ||
            (o.maxMag && mag > *o.maxMag)) {
            ++outOfMag;
            continue;
        }
        double stla = 0, stlo = 0;
        if (!place.At(ev.origin, stla, stlo)) {  // the station was not there then
            ++noEpoch;
            continue;
        }
        double s12 = 0, azi1 = 0, azi2 = 0;
        // The return value is the arc in degrees, which the distance limits are compared with; s12
        // is in metres. Both azimuths point from the event towards the station, azi1 at the event
        // and azi2 at the station.
        const double a12 = wgs84.Inverse(ev.latitude, ev.longitude, stla, stlo, s12, azi1, azi2);
        if ((o.minDist && a12 < *o.minDist) || (o.maxDist && a12 > *o.maxDist)) {
            ++outOfDist;
            continue;
        }
        // Brings the range of -180 to 180 degrees to 0 to 360: -30 becomes 330.
        const double az = std::fmod(azi1 + 360.0, 360.0);
        // Turned by half a circle to look back from the station to the event: an azi2 of 60 gives
        // 240, and -30 gives 150.
        const double baz = std::fmod(azi2 + 180.0 + 360.0, 360.0);

        // Predicted arrivals from the catalogue's depth (a source above sea level starts at the
        // surface).
        EventLine out;
        // Seconds from the origin time. With `before` at 60 and an arrival 300 s after the origin,
        // the window begins at +240 s; with no phase to place it by, at -60 s.
        double windowStart = -o.before;
        if (times) {
            // A depth the model refuses doesn't drop the event by itself: an observed pick can
            // still place the window, or the origin does when no phase was asked for.
            const bool ok = times->SetDepth(std::max(ev.depthKm, 0.0));
            if (!ok) ++tooDeep;
            const Pick* observed = observedWindow ? StationPick(ev, o, predictedPhase) : nullptr;
            if (observed != nullptr) {
                windowStart += observed->time - ev.origin;
            } else if (!o.relativeTo.empty()) {
                // With a refused depth there is no arrival, so such an event is counted under
                // `noArrival` as well as `tooDeep`.
                const std::optional<traveltime::Arrival> a =
                    ok ? times->First(predictedPhase, a12) : std::optional<traveltime::Arrival>();
                if (!a) {
                    ++noArrival;
                    continue;
                }
                if (observedWindow) {
                    std::fprintf(stderr,
                                 "quarvel-events: the event of %s has no %s picked at %s: its window is placed by "
                                 "the predicted %s\n",
                                 FormatIsoTime(ev.origin).c_str(), predictedPhase.c_str(), o.station.c_str(),
                                 predictedPhase.c_str());
                    ++byPrediction;
                }
                windowStart += a->time;
            }
            // An empty list takes the place of the phases when the depth was refused, so First is
            // not asked then. A phase that doesn't arrive at this distance is left off the line.
            for (const std::string& ph : ok ? o.phases : std::vector<std::string>()) {
                if (const std::optional<traveltime::Arrival> a = times->First(ph, a12))
                    out.phases.emplace_back(a->phase, a->time);
            }
        }
        if (o.picks) {
            // The station's observed picks after the predicted phases, one a phase.
            for (const Pick* p : StationPicks(ev, o)) {
                // The limit counts the predicted phases already on the line. Because of the break,
                // `dropped` counts events, not picks.
                if (out.phases.size() >= kMaxEventPhases) {
                    ++dropped;
                    break;
                }
                out.phases.emplace_back(std::string(1, kObservedMark) + p->phase, p->time - ev.origin);
            }
        }
        // Added after the window has been placed, so it shifts the window but not the phase times,
        // which stay relative to the origin.
        if (o.jitter > 0.0) windowStart += Jitter(o, ev);
        out.windowBegin = ev.origin + windowStart;
        // The line holds whole minutes; the cast drops any fraction.
        out.minutes = static_cast<int>(o.length);
        out.magnitude = mag;
        out.origin = ev.origin;
        out.lat = ev.latitude;
        out.lon = ev.longitude;
        out.depth = ev.depthKm;
        out.az = az;
        out.baz = baz;
        out.km = s12 / 1000.0;
        out.deg = a12;
        out.region = ev.region;
        // Tested last, when every field is set, so that a value the line can't hold costs one
        // event rather than giving a bad line.
        if (std::string why; !EventLineFits(out, why)) {
            std::fprintf(stderr, "quarvel-events: the event of %s is passed over: %s\n",
                         FormatIsoTime(ev.origin).c_str(), why.c_str());
            ++unfit;
            continue;
        }
        std::printf("%s\n", FormatEventLine(out).c_str());
        ++written;
    }
    if (quakeml)
        std::fprintf(stderr,
                     "quarvel-events: %d events written for %s, %d events without a usable origin passed over\n",
                     written, o.station.c_str(), malformed);
    else
        std::fprintf(stderr, "quarvel-events: %d events written for %s, %d malformed lines passed over\n", written,
                     o.station.c_str(), malformed);
    // A plain station list has no epochs and never fails At(), so this concerns metadata only.
    if (noEpoch > 0 && place.HasEpochs())
        std::fprintf(stderr, "quarvel-events: %d events passed over: no epoch of %s covers their origin time\n",
                     noEpoch, o.station.c_str());
    if (dropped > 0)
        std::fprintf(stderr, "quarvel-events: %d events carry only the picks their line has room for (ten marks)\n",
                     dropped);
    if (byPrediction > 0)
        std::fprintf(stderr, "quarvel-events: %d events without a %s pick at %s were placed by the prediction\n",
                     byPrediction, o.relativeTo.c_str(), o.station.c_str());
    if (noArrival > 0)
        std::fprintf(stderr, "quarvel-events: %d events left out: no %s arrival at %s\n", noArrival,
                     o.relativeTo.c_str(), o.station.c_str());
    if (outOfMag > 0)
        std::fprintf(stderr, "quarvel-events: %d events left out: outside the magnitude range (or no magnitude)\n",
                     outOfMag);
    if (outOfDist > 0)
        std::fprintf(stderr, "quarvel-events: %d events left out: outside the distance range\n", outOfDist);
    if (unfit > 0)
        std::fprintf(stderr, "quarvel-events: %d events passed over: a value their line can not hold\n", unfit);
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "quarvel-events: the event list could not be written to standard output (%s)\n",
                     std::strerror(errno));
        return 1;
    }
    // `model` can't be null here: `tooDeep` is raised only where `times` exists, and that needs a
    // loaded model. These events may still be in the list, without predicted phases.
    if (tooDeep > 0)
        std::fprintf(stderr, "quarvel-events: %d events deeper than the model's mantle (%g km) have no phases\n",
                     tooDeep, model->MaxSourceDepth());
    return 0;
}

}  // namespace events
