/*
 * Supplies the event and station documents that accompany exported traces, and the event ids and
 * picks that belong to a trace. Load parses an optional catalogue and an optional inventory; what
 * follows is cut from these when they are present and built from the traces' own headers when they
 * are not. Traces are tied to catalogue events by origin time through Match, which the id, the
 * pick and the QuakeML text share, so that an id written beside a waveform names an event in the
 * document.
 */
#include "outputs/Documents.h"

#include "base/IsoTime.h"
#include "base/Version.h"
#include "base/mystd.h"
#include "outputs/Writer.h"

#include <pugixml.hpp>

#include <cmath>
#include <ctime>
#include <set>
#include <sstream>

namespace outputs {

namespace {

std::string Text(const pugi::xml_document& doc) {
    std::ostringstream s;
    doc.save(s, "  ", pugi::format_default, pugi::encoding_utf8);
    return s.str();
}

// Ten significant digits with trailing zeros dropped: 12.5 gives "12.5" and 35000.0 gives "35000".
std::string Number(double v) { return Format("%.10g", v); }

// QuakeML wraps a measured quantity in a value child, where Element writes the text directly.
void Value(pugi::xml_node parent, const char* name, const std::string& v) {
    parent.append_child(name).append_child("value").text().set(v.c_str());
}

void Element(pugi::xml_node parent, const char* name, const std::string& v) {
    parent.append_child(name).text().set(v.c_str());
}

// Copies a node's element with its attributes, and the children `keep` accepts.
template <typename Keep> pugi::xml_node CopyShallow(pugi::xml_node to, pugi::xml_node from, Keep keep) {
    pugi::xml_node n = to.append_child(from.name());
    // Namespace declarations are attributes too, so the prefixes used by children copied later
    // still resolve.
    for (const pugi::xml_attribute a : from.attributes())
        n.append_attribute(a.name()).set_value(a.value());
    // The filter sees text and comment nodes as well as elements, and an accepted child is copied
    // with its whole subtree. What a caller appends to the returned node lands after these.
    for (pugi::xml_node c = from.first_child(); c; c = c.next_sibling())
        if (keep(c)) n.append_copy(c);
    return n;
}

// An event made from what a trace holds: its origin (time, place, depth) and magnitude, with
// local resource ids.
void AppendLocalEvent(pugi::xml_node p, const trace::Trace& t, const std::string& id) {
    // The event and its origin are dereferenced untested: QuakeMl passes only traces with a
    // non-empty EventId, which needs both.
    const trace::Event& ev = *t.event;
    const std::string key = OriginKey(t);
    pugi::xml_node e = p.append_child("event");
    e.append_attribute("publicID") = id.c_str();
    // The same string is the origin's publicID and the target of both references to it; they have
    // to stay identical for the links to hold.
    const std::string origin = "smi:local/quarvel/origin/" + key;
    Element(e, "preferredOriginID", origin);
    if (ev.magnitude) Element(e, "preferredMagnitudeID", "smi:local/quarvel/magnitude/" + key);
    pugi::xml_node o = e.append_child("origin");
    o.append_attribute("publicID") = origin.c_str();
    Value(o, "time", FormatIsoTime(*ev.origin) + "Z");
    // An origin has to carry a latitude and a longitude, so a missing one is written as 0, while a
    // missing depth is left out.
    Value(o, "latitude", Number(ev.latitude.value_or(0.0)));
    Value(o, "longitude", Number(ev.longitude.value_or(0.0)));
    // Kilometres to the metres QuakeML uses: 12.5 becomes 12500.
    if (ev.depth) Value(o, "depth", Number(*ev.depth * 1000.0));
    if (ev.magnitude) {
        pugi::xml_node m = e.append_child("magnitude");
        m.append_attribute("publicID") = ("smi:local/quarvel/magnitude/" + key).c_str();
        Value(m, "mag", Number(*ev.magnitude));
        if (!ev.magnitudeType.empty()) Element(m, "type", ev.magnitudeType);
        Element(m, "originID", origin);
    }
}

}  // namespace

// An empty path skips that document and is no failure. The first document that fails ends the load
// with false, so a bad inventory keeps the catalogue from being read.
bool Documents::Load(const std::string& inventory, const std::string& catalogue, metadata::Messages& messages) {
    if (!inventory.empty()) {
        inventory_ = std::make_unique<metadata::XmlDocument>();
        if (!inventory_->Load(inventory, messages)) return false;
        if (metadata::LocalName(inventory_->Root()) != "FDSNStationXML") {
            messages.push_back(inventory + ": not a StationXML document");
            return false;
        }
    }
    if (!catalogue.empty()) {
        int passedOver = 0;
        // The catalogue is read twice: into events_ for matching by time, and below as an XML tree
        // from which QuakeMl copies events unaltered.
        if (!metadata::ReadQuakeMl(catalogue, events_, messages, passedOver)) return false;
        catalogue_ = std::make_unique<metadata::XmlDocument>();
        if (!catalogue_->Load(catalogue, messages)) return false;
    }
    return true;
}

// The event whose origin time is nearest to the trace's, at a difference of at most 1.0; null when
// none is that close or the trace has no origin. On equal differences the later entry wins,
// because of the <=. The pointer goes into events_, so it holds only while that list is unchanged.
const metadata::CatalogEvent* Documents::Match(const trace::Trace& t) const {
    if (!t.event || !t.event->origin) return nullptr;
    const metadata::CatalogEvent* best = nullptr;
    double nearest = 1.0;
    for (const metadata::CatalogEvent& e : events_) {
        const double d = std::fabs(e.origin - *t.event->origin);
        if (d <= nearest) {
            nearest = d;
            best = &e;
        }
    }
    return best;
}

const metadata::Pick* Documents::PickOf(const trace::Trace& t, const std::string& phase) const {
    const metadata::CatalogEvent* e = Match(t);
    if (e == nullptr) return nullptr;
    const metadata::Pick* best = nullptr;
    for (const metadata::Pick& p : e->picks) {
        // A pick that names no network fits any network with that station code.
        if (p.station != t.id.station || p.phase != phase || (!p.network.empty() && p.network != t.id.network))
            continue;
        // Manual picks go before all others, then the earliest time decides: with an automatic
        // pick at 10.0 s and manual ones at 12.0 s and 11.5 s, the one at 11.5 s is returned.
        const auto rank = [](const metadata::Pick* x) { return x->evaluationMode == "manual" ? 0 : 1; };
        if (best == nullptr || rank(&p) < rank(best) || (rank(&p) == rank(best) && p.time < best->time)) best = &p;
    }
    return best;
}

// Empty when the trace has no origin time; callers take that as having no event.
std::string Documents::EventId(const trace::Trace& t) const {
    if (const metadata::CatalogEvent* e = Match(t)) return e->id;
    if (!t.event || !t.event->origin) return {};
    return "smi:local/quarvel/event/" + OriginKey(t);
}

std::string Documents::QuakeMl(const std::vector<const trace::Trace*>& traces) const {
    std::set<std::string> ids;
    std::vector<const trace::Trace*> events;
    for (const trace::Trace* t : traces) {
        const std::string id = EventId(*t);
        // One trace stands for each distinct event, the first met: five traces of two events leave
        // two entries.
        if (!id.empty() && ids.insert(id).second) events.push_back(t);
    }
    pugi::xml_document doc;
    pugi::xml_node decl = doc.append_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
    decl.append_attribute("encoding") = "UTF-8";
    if (catalogue_) {
        // The catalogue's own events, as it writes them.
        const pugi::xml_node root = catalogue_->Root();
        const pugi::xml_node params = metadata::Child(root, "eventParameters");
        // The root is copied bare, since eventParameters is added next with its events filtered.
        pugi::xml_node r = CopyShallow(doc, root, [](pugi::xml_node) { return false; });
        pugi::xml_node p = CopyShallow(r, params, [&](pugi::xml_node c) {
            return c.type() == pugi::node_element && metadata::LocalName(c) != "event";
        });
        metadata::ForEachChild(params, "event", [&](pugi::xml_node e) {
            // This relies on a matched event's id being its publicID, as ids holds what EventId
            // returned.
            if (ids.count(e.attribute("publicID").value()) != 0) p.append_copy(e);
        });
        // Events the catalogue does not hold are made as without one.
        for (const trace::Trace* t : events)
            if (Match(*t) == nullptr) AppendLocalEvent(p, *t, EventId(*t));
        return Text(doc);
    }
    pugi::xml_node q = doc.append_child("q:quakeml");
    // The wrapper has the prefixed namespace and its content the default one, so the elements
    // appended below need no prefix.
    q.append_attribute("xmlns:q") = "http://quakeml.org/xmlns/quakeml/1.2";
    q.append_attribute("xmlns") = "http://quakeml.org/xmlns/bed/1.2";
    pugi::xml_node p = q.append_child("eventParameters");
    p.append_attribute("publicID") = "smi:local/quarvel/catalogue";
    for (const trace::Trace* t : events)
        AppendLocalEvent(p, *t, EventId(*t));
    return Text(doc);
}

std::string Documents::StationXml(const std::vector<const trace::Trace*>& traces) const {
    pugi::xml_document doc;
    pugi::xml_node decl = doc.append_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
    decl.append_attribute("encoding") = "UTF-8";
    std::set<std::string> stations, channels;
    for (const trace::Trace* t : traces) {
        // The codes come from SeedIdentity, as the waveform writer's do, so both name a station
        // alike.
        const trace::Identity id = SeedIdentity(*t);
        stations.insert(id.network + "." + id.station);
        // An empty location leaves two dots together, as in "XX.ABC..BHZ"; an inventory channel
        // with an empty or absent locationCode yields the same key.
        channels.insert(id.network + "." + id.station + "." + id.location + "." + id.channel);
    }
    if (inventory_) {
        // The inventory's own networks, stations and channels that the traces use.
        const pugi::xml_node root = inventory_->Root();
        pugi::xml_node r = CopyShallow(doc, root, [](pugi::xml_node c) {
            return c.type() == pugi::node_element && metadata::LocalName(c) != "Network";
        });
        metadata::ForEachChild(root, "Network", [&](pugi::xml_node n) {
            const std::string net = n.attribute("code").value();
            // Stations are looked through once before anything is written, so that a network none
            // of the traces use leaves no empty element.
            bool any = false;
            metadata::ForEachChild(n, "Station", [&](pugi::xml_node s) {
                any = any || stations.count(net + "." + s.attribute("code").value());
            });
            if (!any) return;
            pugi::xml_node nn = CopyShallow(r, n, [](pugi::xml_node c) {
                return !(c.type() == pugi::node_element && metadata::LocalName(c) == "Station");
            });
            metadata::ForEachChild(n, "Station", [&](pugi::xml_node s) {
                const std::string sta = net + "." + s.attribute("code").value();
                if (stations.count(sta) == 0) return;
                pugi::xml_node ss = CopyShallow(nn, s, [](pugi::xml_node c) {
                    return !(c.type() == pugi::node_element && metadata::LocalName(c) == "Channel");
                });
                metadata::ForEachChild(s, "Channel", [&](pugi::xml_node c) {
                    const std::string id =
                        sta + "." + c.attribute("locationCode").value() + "." + c.attribute("code").value();
                    // Only codes are compared, not dates, so every epoch of a used channel is
                    // copied.
                    if (channels.count(id) != 0) ss.append_copy(c);
                });
            });
        });
        return Text(doc);
    }
    pugi::xml_node r = doc.append_child("FDSNStationXML");
    r.append_attribute("xmlns") = "http://www.fdsn.org/xml/station/1";
    r.append_attribute("schemaVersion") = "1.2";
    Element(r, "Source", "Quarvel " QUARVEL_VERSION);
    // The current time goes in here, so two exports of the same traces differ in this element.
    Element(r, "Created", FormatIsoTime(CUserTime::FromEpoch(std::time(nullptr), 0.0)) + "Z");
    // Grouping first gives one element per network and station however the traces are ordered,
    // with codes sorted.
    std::map<std::string, std::map<std::string, std::vector<const trace::Trace*>>> tree;
    for (const trace::Trace* t : traces) {
        const trace::Identity id = SeedIdentity(*t);
        tree[id.network][id.station].push_back(t);
    }
    for (const auto& [net, sts] : tree) {
        pugi::xml_node n = r.append_child("Network");
        n.append_attribute("code") = net.c_str();
        for (const auto& [sta, ts] : sts) {
            // The first trace speaks for the whole station; each channel below takes its own
            // trace's values.
            const trace::Station st = ts.front()->station.value_or(trace::Station{});
            pugi::xml_node s = n.append_child("Station");
            s.append_attribute("code") = sta.c_str();
            // The comment is appended ahead of Latitude because the StationXML schema fixes the
            // order of children.
            if (!st.latitude || !st.longitude)
                s.append_child("Comment").append_child("Value").text().set(
                    "the traces state no coordinates: 0 stands for them");
            Element(s, "Latitude", Number(st.latitude.value_or(0.0)));
            Element(s, "Longitude", Number(st.longitude.value_or(0.0)));
            Element(s, "Elevation", Number(st.elevation.value_or(0.0)));
            s.append_child("Site").append_child("Name").text().set(sta.c_str());
            std::set<std::string> done;
            for (const trace::Trace* t : ts) {
                const trace::Identity id = SeedIdentity(*t);
                // Several traces of one channel, say from different events, give a single Channel,
                // described by the first.
                if (!done.insert(id.location + "." + id.channel).second) continue;
                const trace::Station cs = t->station.value_or(trace::Station{});
                pugi::xml_node c = s.append_child("Channel");
                c.append_attribute("code") = id.channel.c_str();
                c.append_attribute("locationCode") = id.location.c_str();
                Element(c, "Latitude", Number(cs.latitude.value_or(0.0)));
                Element(c, "Longitude", Number(cs.longitude.value_or(0.0)));
                Element(c, "Elevation", Number(cs.elevation.value_or(0.0)));
                Element(c, "Depth", Number(cs.depth.value_or(0.0)));
                // Unknown angles are left out, since an azimuth of 0 would read as north and a dip
                // of 0 as horizontal.
                if (cs.azimuth) Element(c, "Azimuth", Number(*cs.azimuth));
                if (cs.dip) Element(c, "Dip", Number(*cs.dip));
                Element(c, "SampleRate", Number(t->Rate()));
            }
        }
    }
    return Text(doc);
}

}  // namespace outputs
