// QuakeML 1.2 (BED) events into the catalogue model.
#include "base/mystd.h"
#include "metadata/Catalog.h"
#include "base/IsoTime.h"

#include <map>

namespace metadata {

// Turns the event elements of a QuakeML document into catalogue events. The reader loads the
// document, picks one origin and one magnitude for each event, checks their values, then adds the
// region text and the picks, which are joined by pick id to the arrivals of the chosen origin. A
// faulty event or pick is dropped alone and its siblings are still read. After the last event, the
// depths read in this call are looked over together for a likely mistake of units.
bool IsQuakeMl(const std::string& path) { return PeekRootName(path) == "quakeml"; }

namespace {

// The child of that name whose publicID is `id`, else the first one.
pugi::xml_node Preferred(pugi::xml_node event, const char* name, std::string_view id) {
    // Remembered while the search for the id goes on, so an empty id, or one that matches no
    // child, still gives a usable element. The result is a null node only when there is no child
    // of that name.
    pugi::xml_node first;
    for (pugi::xml_node c = event.first_child(); c; c = c.next_sibling()) {
        if (c.type() != pugi::node_element || LocalName(c) != name) continue;
        if (!first) first = c;
        if (!id.empty() && Stripped(c.attribute("publicID").value()) == id) return c;
    }
    return first;
}

// A "region name" ends the search wherever it stands. The other two candidates are only
// remembered, since a better description may follow: with "Flinn-Engdahl region" first and "region
// name" second, the second one's text is returned.
std::string Region(pugi::xml_node event) {
    pugi::xml_node first, fe;
    for (pugi::xml_node d = event.first_child(); d; d = d.next_sibling()) {
        if (d.type() != pugi::node_element || LocalName(d) != "description") continue;
        const std::string_view type = ChildText(d, "type");
        if (type == "region name") return std::string(ChildText(d, "text"));
        if (!fe && type == "Flinn-Engdahl region") fe = d;
        if (!first) first = d;
    }
    return std::string(ChildText(fe ? fe : first, "text"));
}

// The event's picks, with what the preferred origin's arrivals say of them.
void ReadPicks(const XmlDocument& doc, pugi::xml_node ev, pugi::xml_node origin, CatalogEvent& e, Messages& messages) {
    struct Arrival {
        std::string phase;
        std::optional<double> residual, weight;
    };
    // Filled before the picks are walked, so that each pick finds its arrival by id wherever the
    // two stand in the document. Only the chosen origin's arrivals go in; what other origins say
    // of a pick is not used.
    std::map<std::string, Arrival> arrivals;  // by pick id
    ForEachChild(origin, "arrival", [&](pugi::xml_node a) {
        const std::string pick = Stripped(ChildText(a, "pickID"));
        // An empty key would otherwise match a pick that has no publicID.
        if (pick.empty()) return;
        // Where two arrivals name the same pick, the later one replaces the earlier.
        arrivals[pick] = {std::string(ChildText(a, "phase")), Number(ChildText(a, "timeResidual")),
                          Number(ChildText(a, "timeWeight"))};
    });
    ForEachChild(ev, "pick", [&](pugi::xml_node p) {
        Pick k;
        k.id = Stripped(p.attribute("publicID").value());
        const pugi::xml_node time = Child(Child(p, "time"), "value");
        const std::optional<CUserTime> t = ParseIsoTime(Text(time));
        if (!t) {
            messages.push_back(
                doc.About(time ? time : p, Format("pick %s has no time that exists; it is passed over", k.id.c_str())));
            return;
        }
        k.time = *t;
        // A missing, negative or huge uncertainty is left unset without a message; the pick itself
        // is kept.
        if (const std::optional<double> u = Number(ChildText(Child(p, "time"), "uncertainty"));
            u && *u >= 0 && *u < 1e6)
            k.uncertainty = u;
        const pugi::xml_node w = Child(p, "waveformID");
        k.network = Stripped(w.attribute("networkCode").value());
        k.station = Stripped(w.attribute("stationCode").value());
        k.location = Stripped(w.attribute("locationCode").value());
        k.channel = Stripped(w.attribute("channelCode").value());
        if (k.station.empty()) {
            messages.push_back(
                doc.About(w ? w : p, Format("pick %s names no station; it is passed over", k.id.c_str())));
            return;
        }
        k.phase = std::string(ChildText(p, "phaseHint"));
        k.evaluationMode = std::string(ChildText(p, "evaluationMode"));
        k.polarity = std::string(ChildText(p, "polarity"));
        // The arrival's phase outranks the hint, but an empty one leaves the hint in place: hint
        // "P" with arrival phase "Pn" gives "Pn". A pick without an arrival keeps its hint and has
        // no residual or weight.
        if (const auto a = arrivals.find(k.id); a != arrivals.end()) {
            if (!a->second.phase.empty()) k.phase = a->second.phase;
            k.timeResidual = a->second.residual;
            k.timeWeight = a->second.weight;
        }
        // Tested after the arrival had its say, so a pick without a hint can still pass. Blanks,
        // quotes and '@' would upset the mark "@PHASE" in an event line, and seven characters with
        // the '@' make eight at most.
        if (k.phase.empty() || k.phase.find_first_of(" \t\"@") != std::string::npos || k.phase.size() > 7) {
            messages.push_back(
                doc.About(p, Format("pick %s names no phase it can be marked with; it is passed over", k.id.c_str())));
            return;
        }
        e.picks.push_back(std::move(k));
    });
}

}  // namespace

bool ReadQuakeMl(const std::string& path, std::vector<CatalogEvent>& out, Messages& messages, int& passedOver) {
    XmlDocument doc;
    if (!doc.Load(path, messages)) return false;
    const pugi::xml_node root = doc.Root();
    if (LocalName(root) != "quakeml") {
        messages.push_back(doc.About(root, "is not a QuakeML document; it is passed over"));
        return false;
    }
    // `out` may already hold events of earlier calls; the depth check at the end starts from here
    // so as to judge this document alone.
    const std::size_t first = out.size();
    ForEachChild(root, "eventParameters", [&](pugi::xml_node params) {
        ForEachChild(params, "event", [&](pugi::xml_node ev) {
            CatalogEvent e;
            e.id = Stripped(ev.attribute("publicID").value());
            const pugi::xml_node origin = Preferred(ev, "origin", ChildText(ev, "preferredOriginID"));
            const pugi::xml_node time = Child(Child(origin, "time"), "value");
            // Counted without a message, unlike the malformed values below, which go through
            // `bad`.
            if (!origin || !time) {
                ++passedOver;
                return;
            }
            // Reports and counts in one step. `return bad(...)` then leaves the lambda for this
            // event, so nothing half-read is appended and the next event is still visited.
            auto bad = [&](pugi::xml_node at, const std::string& why) {
                messages.push_back(doc.About(at, why + "; event " + e.id + " is passed over"));
                ++passedOver;
            };
            const std::optional<CUserTime> t = ParseIsoTime(Text(time));
            if (!t) return bad(time, Format("%s is not a time that exists", Quoted(Text(time)).c_str()));
            e.origin = *t;
            const pugi::xml_node lat = Child(Child(origin, "latitude"), "value");
            const pugi::xml_node lon = Child(Child(origin, "longitude"), "value");
            const std::optional<double> la = Number(Text(lat));
            const std::optional<double> lo = Number(Text(lon));
            if (!la || *la < -90 || *la > 90) return bad(lat ? lat : origin, "the latitude is missing or out of range");
            // Both the -180 to 180 and the 0 to 360 conventions are taken, and the value is stored
            // as given.
            if (!lo || *lo < -180 || *lo > 360)
                return bad(lon ? lon : origin, "the longitude is missing or out of range");
            e.latitude = *la;
            e.longitude = *lo;
            // An origin without a depth is taken at the surface, as catalogues mean it.
            if (const pugi::xml_node depth = Child(Child(origin, "depth"), "value")) {
                const std::optional<double> d = Number(Text(depth));
                // The limits are in metres: from 12 km above the surface to 1000 km below it.
                if (!d || *d < -12000 || *d > 1e6) return bad(depth, "the depth is not a number of metres in range");
                // 35000 in the document becomes 35.0.
                e.depthKm = *d / 1000.0;
            }
            const pugi::xml_node mag = Preferred(ev, "magnitude", ChildText(ev, "preferredMagnitudeID"));
            // An event without a magnitude is kept with none set. Only a value that is present but
            // unreadable rejects the event.
            if (mag) {
                const pugi::xml_node value = Child(Child(mag, "mag"), "value");
                const std::optional<double> m = Number(Text(value));
                if (value && !m) return bad(value, "the magnitude is not a number");
                e.magnitude = m;
                e.magnitudeType = std::string(ChildText(mag, "type"));
            }
            e.region = Region(ev);
            // Tells a stated depth of 0 from a missing one, as both leave depthKm at 0.
            e.depthGiven = Child(Child(origin, "depth"), "value");
            // Comes after the checks that can reject the event, so a dropped event brings no
            // messages about its picks.
            ReadPicks(doc, ev, origin, e, messages);
            out.push_back(std::move(e));
        });
    });
    // Depths written in kilometres where QuakeML says metres: every depth under a kilometre,
    // while there is a quake of a magnitude that lies deeper (one suffices). Said once; read
    // as metres.
    int withDepth = 0, large = 0;
    bool allShallow = true;
    for (std::size_t i = first; i < out.size(); ++i) {
        // Events without a depth hold 0 by default and would pass for shallow, so they count
        // neither as depths nor as large events.
        if (!out[i].depthGiven) continue;
        ++withDepth;
        allShallow = allShallow && out[i].depthKm < 1.0;
        large += out[i].magnitude && *out[i].magnitude >= 5.5 ? 1 : 0;
    }
    // All the depths must be shallow: a magnitude 6.0 with depth 10 is read as 0.01 km and brings
    // the warning, but one further event at 10000, which is 10 km, silences it. No value is
    // changed.
    if (withDepth >= 1 && allShallow && large > 0)
        messages.push_back(
            Format("%s: warning: every one of its %d depths is under 1 km, while %d of its events are "
                   "of magnitude 5.5 or more: were the depths written in kilometres? QuakeML gives "
                   "metres, and they are read as metres",
                   path.c_str(), withDepth, large));
    return true;
}

}  // namespace metadata
