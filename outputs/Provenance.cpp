/*
 * Turns a trace's processing history into a SEIS-PROV XML document, with a name for the document
 * and the identifier of the entity that stands for the finished trace. ProvenanceOf walks the
 * steps in order and builds a chain: an activity uses the entity before it and generates the next
 * one, whose rate and units are those known at that point. For each link, Activity must come
 * first, then its attributes and Entity, and Generated last, because Generated reads what Activity
 * left in the Builder. Names and ids derive from a hash of the history and rate, so equal
 * histories at equal rates give equal documents.
 */
#include "outputs/Provenance.h"

#include "outputs/Grouping.h"

#include "base/Version.h"
#include "base/mystd.h"

#include <pugixml.hpp>

#include <cstdint>
#include <optional>
#include <sstream>

namespace outputs {

namespace {

// Both the declared prefix and traceId use this text; they must agree for traceId to name an
// element of the document.
constexpr const char* kNamespace = "http://seisprov.org/seis_prov/0.1/#";

// The history as one text: what makes two histories the same.
std::string Canonical(const trace::Trace& t) {
    // ProvenanceOf reads only the rate and the history from the trace, and both are in this text;
    // anything more it comes to read must be added here, or different documents would share a
    // name. A rate of 100 and one step give unit|100|name@version;key=value. Seventeen digits keep
    // any two different rates apart.
    std::string s = std::string(trace::UnitOf(trace::Quantity::Counts)) + "|" + Format("%.17g", t.Rate());
    for (const trace::Step& step : t.history) {
        s += "|" + step.name + "@" + step.version;
        for (const auto& [k, v] : step.parameters)
            s += ";" + k + "=" + v;
    }
    return s;
}

// Holds the document under construction and the one activity not yet linked: pending_ is its id
// and used_ the entity it started from. A second Activity before Generated overwrites both, and
// the first would stay without relations. Elements appear in the document in the order of the
// calls.
class Builder {
public:
    explicit Builder(std::string hash) : hash_(std::move(hash)) {
        pugi::xml_node d = doc_.append_child("prov:document");
        d.append_attribute("xmlns:prov") = "http://www.w3.org/ns/prov#";
        d.append_attribute("xmlns:seis_prov") = kNamespace;
        d.append_attribute("xmlns:xsd") = "http://www.w3.org/2001/XMLSchema";
        d.append_attribute("xmlns:xsi") = "http://www.w3.org/2001/XMLSchema-instance";
        root_ = d;
        agent_ = Id("sa");
        pugi::xml_node a = root_.append_child("prov:softwareAgent");
        a.append_attribute("prov:id") = agent_.c_str();
        a.append_child("prov:label").text().set("Quarvel");
        Attr(a, "software_name", "Quarvel");
        Attr(a, "software_version", QUARVEL_VERSION);
        Attr(a, "website", "https://github.com/quarvel/quarvel", "xsd:anyURI");
    }

    // A waveform trace entity: its sampling rate and units at that point.
    std::string Entity(std::optional<double> rate, std::string_view units) {
        const std::string id = Id("wf");
        pugi::xml_node e = root_.append_child("prov:entity");
        e.append_attribute("prov:id") = id.c_str();
        e.append_child("prov:label").text().set("Waveform Trace");
        Type(e, "waveform_trace");
        if (rate) Attr(e, "sampling_rate", Format("%.17g", *rate), "xsd:double");
        if (!units.empty()) Attr(e, "units", std::string(units));
        return id;
    }

    // An activity that used one entity and generated the next.
    pugi::xml_node Activity(const char* type, const char* code, const char* label, const std::string& used) {
        const std::string id = Id(code);
        pugi::xml_node a = root_.append_child("prov:activity");
        a.append_attribute("prov:id") = id.c_str();
        a.append_child("prov:label").text().set(label);
        Type(a, type);
        pending_ = id;
        used_ = used;
        return a;
    }

    // Links the last activity: it used the entity before, generated `entity`, ran as Quarvel.
    void Generated(const std::string& entity) {
        // The first activity of a history has no entity before it, so it gets no "used" relation.
        if (!used_.empty()) Relation("prov:used", "prov:activity", pending_, "prov:entity", used_);
        Relation("prov:wasGeneratedBy", "prov:entity", entity, "prov:activity", pending_);
        Relation("prov:wasAssociatedWith", "prov:activity", pending_, "prov:agent", agent_);
    }

    static void Attr(pugi::xml_node n, const char* name, const std::string& value, const char* type = nullptr) {
        pugi::xml_node a = n.append_child((std::string("seis_prov:") + name).c_str());
        if (type != nullptr) a.append_attribute("xsi:type") = type;
        a.text().set(value.c_str());
    }

    std::string Text() const {
        std::ostringstream s;
        doc_.save(s, "  ", pugi::format_default, pugi::encoding_utf8);
        return s.str();
    }

private:
    std::string Id(const char* code) {
        // One counter serves agents, entities and activities, which keeps ids unique within the
        // document. A cut alone gives sp000_sa, sp001_ct and sp002_wf, each followed by the first
        // seven digits of the hash.
        return Format("seis_prov:sp%03d_%s_%s", n_++, code, hash_.substr(0, 7).c_str());
    }

    static void Type(pugi::xml_node n, const char* type) {
        pugi::xml_node t = n.append_child("prov:type");
        t.append_attribute("xsi:type") = "xsd:string";
        t.text().set((std::string("seis_prov:") + type).c_str());
    }

    void Relation(const char* kind, const char* a, const std::string& ra, const char* b, const std::string& rb) {
        pugi::xml_node r = root_.append_child(kind);
        r.append_child(a).append_attribute("prov:ref") = ra.c_str();
        r.append_child(b).append_attribute("prov:ref") = rb.c_str();
    }

    std::string hash_;
    pugi::xml_document doc_;
    pugi::xml_node root_;
    std::string agent_, pending_, used_;
    int n_ = 0;
};

// An output other than these three gives an empty text, for which the callers write no units at
// all.
std::string UnitsOf(const std::string& output) {
    return output == "DISP" ? "m" : output == "VEL" ? "m/s" : output == "ACC" ? "m/s**2" : "";
}

}  // namespace

ProvenanceDocument ProvenanceOf(const trace::Trace& t) {
    namespace st = trace::steps;
    ProvenanceDocument out;
    // Padding to 16 digits gives names of one length and always leaves the seven that the ids
    // take.
    out.name = Format("%016llx", static_cast<unsigned long long>(StableHash(Canonical(t))));
    Builder b(out.name);
    // The rate is known from the last resampling on (its new rate); before it, the history does
    // not say it.
    std::optional<double> rate = t.Rate();
    // t.Rate() is the rate at the end of the history, so with a resampling in it the earlier
    // entities must not claim it. For cut, resample to 20, filter, the entity after the cut has no
    // rate and the two later ones have 20.
    if (trace::Find(t.history, st::kResample) != nullptr) rate.reset();
    std::string units = "counts";
    std::string last;
    for (const trace::Step& s : t.history) {
        // A parameter as the history records it (the shortest text of its number).
        const auto number = [&](const char* k) { return s.Text(k).value_or("0"); };
        if (s.name == st::kCut) {
            b.Activity("cut", "ct", "Cut", last);
        } else if (s.name == st::kFill) {
            pugi::xml_node a = b.Activity("merge", "mg", "Merge", last);
            Builder::Attr(a, "merging_strategy",
                          s.Text("policy") == "zero"
                              ? "archive pieces joined on one sample grid, gaps filled with zeros"
                              : "archive pieces joined on one sample grid, gaps filled on the line between the "
                                "samples either side");
        } else if (s.name == st::kDetrend) {
            pugi::xml_node a = b.Activity("detrend", "dt", "Detrend", last);
            Builder::Attr(a, "detrending_method", s.Text("type") == "demean" ? "demean" : "linear fit");
        } else if (s.name == st::kTaper) {
            pugi::xml_node a = b.Activity("taper", "tp", "Taper", last);
            Builder::Attr(a, "window_type", "hann");
            // The recorded text is passed on as it stands: 0.05 stays "0.05", where printing the
            // number with 17 digits would give 0.050000000000000003.
            Builder::Attr(a, "taper_width", number("fraction"), "xsd:double");
            Builder::Attr(a, "side", "both");
        } else if (s.name == st::kRemoveResponse) {
            // One step becomes two activities when it has a pre-filter. The filter's entity is
            // made before `units` changes, so it still carries the units of the input, and `last`
            // moves to it so that the response removal uses the filtered trace. After a cut the
            // ids run sp003_bp, sp004_wf, sp005_rr, sp006_wf.
            if (const std::optional<std::string> f = s.Text("pre_filt")) {
                // The pre-filter: SAC's frequency-domain cosine taper.
                pugi::xml_node p = b.Activity("bandpass_filter", "bp", "Bandpass Filter", last);
                Builder::Attr(p, "filter_type", "Cosine SAC Taper");
                Builder::Attr(p, "sac_cosine_taper_frequency_limits", *f);
                last = b.Entity(rate, units);
                b.Generated(last);
            }
            pugi::xml_node a = b.Activity("remove_response", "rr", "Remove Response", last);
            if (s.Number("water_level")) Builder::Attr(a, "water_level", number("water_level"), "xsd:double");
            Builder::Attr(a, "input_units", "counts");
            // Set before the entity at the loop's end is made, so that entity and those of later
            // steps carry the new units.
            units = UnitsOf(s.Text("output").value_or(""));
            if (!units.empty()) Builder::Attr(a, "output_units", units);
        } else if (s.name == st::kFilter) {
            const std::string type = s.Text("type").value_or("bandpass");
            pugi::xml_node a = type == "lowpass"    ? b.Activity("lowpass_filter", "lp", "Lowpass Filter", last)
                               : type == "highpass" ? b.Activity("highpass_filter", "hp", "Highpass Filter", last)
                                                    : b.Activity("bandpass_filter", "bp", "Bandpass Filter", last);
            Builder::Attr(a, "filter_type", "Butterworth");
            if (type == "lowpass") Builder::Attr(a, "corner_frequency", number("freqmax"), "xsd:double");
            if (type == "highpass") Builder::Attr(a, "corner_frequency", number("freqmin"), "xsd:double");
            if (type == "bandpass") {
                Builder::Attr(a, "lower_corner_frequency", number("freqmin"), "xsd:double");
                Builder::Attr(a, "upper_corner_frequency", number("freqmax"), "xsd:double");
            }
            // The order is written as recorded, 4 when the step gives none; it is not doubled for
            // a zero-phase filter, whose second run shows in number_of_passes.
            Builder::Attr(a, "filter_order", Format("%d", static_cast<int>(s.Number("corners").value_or(4))),
                          "xsd:positiveInteger");
            Builder::Attr(a, "number_of_passes", s.Text("zerophase") == "true" ? "2" : "1", "xsd:positiveInteger");
        } else if (s.name == st::kResample) {
            pugi::xml_node a = b.Activity("resample", "rs", "Resample", last);
            // From here on the entities carry this rate until another resampling replaces it.
            rate = s.Number("sampling_rate");
            Builder::Attr(a, "new_sampling_rate", Format("%.17g", rate.value_or(t.Rate())), "xsd:double");
        } else if (s.name == st::kRotate) {
            pugi::xml_node a = b.Activity("rotate", "rt", "Rotate", last);
            if (const std::optional<std::string> m = s.Text("method")) Builder::Attr(a, "method", *m);
        } else {
            // Skips the entity and links below as well; `last` stays, so the next activity joins
            // directly to the entity before this step.
            continue;  // a step no activity of SEIS-PROV describes (the stamp: metadata only)
        }
        last = b.Entity(rate, units);
        b.Generated(last);
    }
    // With no step described, a single entity stands for the trace, at its own rate and in counts,
    // so that traceId still has something to name.
    if (last.empty()) last = b.Entity(rate, units);
    // Replaces the prefix by the namespace in braces, the expanded form of an XML name:
    // seis_prov:sp002_wf_ and the hash digits become {namespace}sp002_wf_ and the same digits.
    out.traceId = std::string("{") + kNamespace + "}" + last.substr(std::string("seis_prov:").size());
    out.xml = b.Text();
    return out;
}

}  // namespace outputs
