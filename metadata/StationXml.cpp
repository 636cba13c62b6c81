// StationXML 1.0, 1.1 and 1.2 into the inventory model.
#include "base/mystd.h"
#include "metadata/Inventory.h"
#include "base/IsoTime.h"

#include <cmath>

namespace metadata {

// Goes by the name of the root element and not by the path's extension. ReadStationXml tests the
// root again once the document is loaded.
bool IsStationXml(const std::string& path) { return PeekRootName(path) == "FDSNStationXML"; }

namespace {

// Codes end up in file names, SAC header words and station lists: no blanks, no control
// characters, at most 8 characters (the widest SAC text word).
bool UsableCode(const std::string& code) {
    // The length counts bytes, so a character that takes several bytes in UTF-8 uses up several of
    // the 8.
    if (code.empty() || code.size() > 8) return false;
    for (const char c : code)
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f || c == '/') return false;
    return true;
}

// Walks networks, stations and channels downwards. Each level fills a local object and appends it
// to its parent only when its own codes, dates and numbers are accepted, so a fault drops that
// element with what lies below it and leaves its siblings alone. A fault inside a response is
// milder: the channel is kept. Messages take their subject from who_, which each level sets before
// it checks anything that reports it.
class StationXmlReader {
public:
    StationXmlReader(const XmlDocument& doc, Messages& messages) : doc_(doc), messages_(messages) {}

    // Appends to `out` without looking for a network of the same code, so a code that occurs twice
    // gives two entries.
    void ReadNetwork(pugi::xml_node n, Inventory& out) {
        Network net;
        net.code = Stripped(n.attribute("code").value());
        if (!UsableCode(net.code))
            return Skip(n, "has no usable code (1 to 8 printable characters); the network is passed over");
        who_ = net.code;
        // The network's dates are checked but not stored; a bad one still drops the network with
        // its stations.
        std::optional<CUserTime> start, end;
        if (!Dates(n, start, end)) return;
        net.description = std::string(ChildText(n, "Description"));
        // The stations overwrite who_, so checks that name the network have to come before this.
        ForEachChild(n, "Station", [&](pugi::xml_node s) { ReadStation(s, net); });
        out.networks.push_back(std::move(net));
    }

private:
    // Only records the message, placed at node n. Leaving the element out is up to the caller,
    // which is why many callers return right after it or return its void result directly.
    void Skip(pugi::xml_node n, std::string_view what) { messages_.push_back(doc_.About(n, what)); }

    // Fills start and end from the attributes. An absent one is accepted and leaves its optional
    // empty; one that is present but can not be parsed fails the element, so a typing error is not
    // mistaken for an open end.
    bool Dates(pugi::xml_node n, std::optional<CUserTime>& start, std::optional<CUserTime>& end) {
        for (const char* name : {"startDate", "endDate"}) {
            const pugi::xml_attribute a = n.attribute(name);
            if (!a) continue;
            const std::optional<CUserTime> t = ParseIsoTime(a.value());
            if (!t) {
                Skip(n,
                     Format("%s \"%s\" is not a date that exists; %s is passed over", name, a.value(), who_.c_str()));
                return false;
            }
            (name[0] == 's' ? start : end) = t;
        }
        // Equal start and end are accepted, and the order is tested only when both are given.
        if (start && end && *end < *start) {
            Skip(n, Format("ends before it starts; %s is passed over", who_.c_str()));
            return false;
        }
        return true;
    }

    // A number in a child element, checked against its range; `required` decides whether a
    // missing one is a fault.
    bool Value(pugi::xml_node n, const char* name, double lo, double hi, bool required, std::optional<double>& out) {
        const pugi::xml_node c = Child(n, name);
        if (!c) {
            if (required) Skip(n, Format("has no %s; %s is passed over", name, who_.c_str()));
            return !required;
        }
        const std::optional<double> v = Number(Text(c));
        if (!v) {
            Skip(c, Format("%s is not a number; %s is passed over", Quoted(Text(c)).c_str(), who_.c_str()));
            return false;
        }
        if (*v < lo || *v > hi) {
            Skip(c, Format("%g is out of range (%g to %g); %s is passed over", *v, lo, hi, who_.c_str()));
            return false;
        }
        out = v;
        return true;
    }
    // For required values: with `required` true, success means v was set, so it can be
    // dereferenced.
    bool Value(pugi::xml_node n, const char* name, double lo, double hi, double& out) {
        std::optional<double> v;
        if (!Value(n, name, lo, hi, true, v)) return false;
        out = *v;
        return true;
    }

    void ReadStation(pugi::xml_node n, Network& net) {
        Station st;
        st.code = Stripped(n.attribute("code").value());
        // Set before the dates and coordinates are read, whose messages use it. The code itself
        // may be unusable at this point, so the message just below names the network instead.
        who_ = net.code + "." + st.code;
        if (!UsableCode(st.code))
            return Skip(n, Format("has no usable code (1 to 8 printable characters); a station of %s is passed over",
                                  net.code.c_str()));
        // The chain stops at the first fault, so a station gives one message here and not one for
        // each bad field. Longitudes up to 360 are accepted beside negative ones and stored as
        // given: 200 stays 200 and is not turned into -160.
        if (!Dates(n, st.start, st.end) || !Value(n, "Latitude", -90, 90, st.latitude) ||
            !Value(n, "Longitude", -180, 360, st.longitude) || !Value(n, "Elevation", -12000, 9000, st.elevation))
            return;
        st.site = std::string(ChildText(Child(n, "Site"), "Name"));
        // Channels are added to the local st, which joins the network only after they are read.
        // From here on who_ names a channel.
        ForEachChild(n, "Channel", [&](pugi::xml_node c) { ReadChannel(c, net, st); });
        net.stations.push_back(std::move(st));
    }

    void ReadChannel(pugi::xml_node n, const Network& net, Station& st) {
        Channel ch;
        ch.code = Stripped(n.attribute("code").value());
        ch.location = Stripped(n.attribute("locationCode").value());
        // Two dashes are a common way to write a blank location; both forms end up as an empty
        // string, so they compare equal later.
        if (ch.location == "--") ch.location.clear();
        // An empty location leaves two dots together, as in "channel NET.STA..CHA".
        who_ = "channel " + net.code + "." + st.code + "." + ch.location + "." + ch.code;
        // Unlike the channel code, the location may be empty.
        if (!UsableCode(ch.code) || (!ch.location.empty() && !UsableCode(ch.location)))
            return Skip(n, Format("has no usable code or location (1 to 8 printable characters); a channel of %s.%s is "
                                  "passed over",
                                  net.code.c_str(), st.code.c_str()));
        // Azimuth, Dip and SampleRate may be missing and then stay empty, but a bad value in one
        // of them drops the channel just as a bad latitude does.
        if (!Dates(n, ch.start, ch.end) || !Value(n, "Latitude", -90, 90, ch.latitude) ||
            !Value(n, "Longitude", -180, 360, ch.longitude) || !Value(n, "Elevation", -12000, 9000, ch.elevation) ||
            !Value(n, "Depth", -9000, 12000, ch.depth) || !Value(n, "Azimuth", 0, 360, false, ch.azimuth) ||
            !Value(n, "Dip", -90, 90, false, ch.dip) || !Value(n, "SampleRate", 0, 1e9, false, ch.sampleRate))
            return;
        const pugi::xml_node sensor = Child(n, "Sensor");
        ch.sensor = std::string(ChildText(sensor, "Type"));
        // The description stands in when the sensor has no Type.
        if (ch.sensor.empty()) ch.sensor = std::string(ChildText(sensor, "Description"));
        // Without a Response element the stage list stays empty, and FrequencyResponse::Make then
        // refuses it for having no stages. The channel is stored either way.
        if (const pugi::xml_node r = Child(n, "Response")) ReadResponse(r, ch.response);
        st.channels.push_back(std::move(ch));
    }

    static std::string Units(pugi::xml_node n, const char* which) {
        return std::string(ChildText(Child(n, which), "Name"));
    }

    // Faults in here are reported but do not reach the caller, so the channel keeps its place and
    // orientation.
    void ReadResponse(pugi::xml_node n, Response& out) {
        if (const pugi::xml_node s = Child(n, "InstrumentSensitivity")) {
            const std::optional<double> value = Number(ChildText(s, "Value"));
            const std::optional<double> freq = Number(ChildText(s, "Frequency"));
            // A frequency of 0 is accepted. Without a usable pair the sensitivity stays empty, and
            // Make then has no fallback for a first stage that names no units.
            if (!value || !freq || *freq < 0) {
                Skip(s, Format("has no usable Value and Frequency; %s has no sensitivity", who_.c_str()));
            } else {
                out.sensitivity = Sensitivity{*value, *freq, Units(s, "InputUnits"), Units(s, "OutputUnits")};
            }
        }
        // The callback has already stored stages by the time the limit is noticed. Keeping them
        // would give a shortened chain that looks complete but multiplies to a wrong response, so
        // the list is replaced by a single Unsupported stage.
        if (!ForEachChildUpTo(n, "Stage", kMaxStages, [&](pugi::xml_node s) { out.stages.push_back(ReadStage(s)); })) {
            Skip(n, Format("holds more than %zu stages; the response of %s is not used", kMaxStages, who_.c_str()));
            Stage tooMany;
            tooMany.kind = Stage::Kind::Unsupported;
            tooMany.what = Format("one of more than %zu", kMaxStages);
            out.stages.assign(1, tooMany);
        }
    }

    // A stage that can not be used is kept as Unsupported: the channel's place and
    // orientation stay usable, its response does not.
    Stage ReadStage(pugi::xml_node n) {
        Stage st;
        // A missing number reads as 0.
        st.number = n.attribute("number").as_int(0);
        // Marks the stage and reports the reason at the node where it was found. It holds st by
        // reference, so it is for use during this call only.
        auto unusable = [&](pugi::xml_node at, const std::string& why) {
            st.kind = Stage::Kind::Unsupported;
            if (!why.empty()) Skip(at, Format("stage %d of %s: %s", st.number, who_.c_str(), why.c_str()));
        };
        // Walks the children by hand because the transfer function comes under several names, and
        // the decimation and the gain sit beside it as siblings.
        for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) {
            // Passes over comments and text between the elements.
            if (c.type() != pugi::node_element) continue;
            const std::string_view name = LocalName(c);
            if (name == "PolesZeros" || name == "Coefficients" || name == "FIR" || name == "ResponseList" ||
                name == "Polynomial") {
                st.what = std::string(name);
                st.inputUnits = Units(c, "InputUnits");
                st.outputUnits = Units(c, "OutputUnits");
                if (name == "PolesZeros") {
                    ReadPolesZeros(c, st, unusable);
                } else if (name == "Coefficients") {
                    ReadCoefficients(c, st, unusable);
                } else if (name == "FIR") {
                    ReadFir(c, st, unusable);
                } else {
                    // No message here; `what` holds the element's name for whoever needs the
                    // response later, so a file whose responses are never used stays quiet.
                    st.kind = Stage::Kind::Unsupported;  // named when the response is used
                }
            } else if (name == "Decimation") {
                Decimation d;
                const std::optional<double> rate = Number(ChildText(c, "InputSampleRate"));
                const std::optional<double> factor = Number(ChildText(c, "Factor"));
                const std::optional<double> offset = Number(ChildText(c, "Offset"));
                // The range and whole-number tests come before the cast to int below, which would
                // be undefined for a value too large for an int. A factor of 2.5 is refused, 1 is
                // accepted.
                if (!rate || *rate <= 0 || !factor || *factor < 1 || *factor > 1e6 || *factor != std::floor(*factor)) {
                    unusable(c, "the decimation has no positive InputSampleRate and whole Factor");
                    continue;
                }
                d.inputSampleRate = *rate;
                d.factor = static_cast<int>(*factor);
                // The offset is not a reason to refuse the stage: a missing, negative or huge one
                // becomes 0, and a fraction is cut off, so 3.7 gives 3.
                d.offset = offset && *offset >= 0 && *offset < 1e6 ? static_cast<int>(*offset) : 0;
                d.delay = Number(ChildText(c, "Delay")).value_or(0.0);
                d.correction = Number(ChildText(c, "Correction")).value_or(0.0);
                st.decimation = d;
            } else if (name == "StageGain" || name == "StageSensitivity") {
                const std::optional<double> value = Number(ChildText(c, "Value"));
                if (!value) {
                    unusable(c, "the stage gain has no Value");
                    continue;
                }
                // If there is no gain element, st.gain stays empty and Make counts it as 1.
                st.gain = *value;
                st.gainFrequency = Number(ChildText(c, "Frequency")).value_or(0.0);
            }
        }
        return st;
    }

    // The kind is set first so that a later call of `unusable` can replace it with Unsupported;
    // setting it at the end would hide the fault. The template parameter is the type of
    // ReadStage's lambda, which has no name to write here.
    template <typename Unusable> void ReadPolesZeros(pugi::xml_node c, Stage& st, Unusable& unusable) {
        st.kind = Stage::Kind::PolesZeros;
        const std::string_view type = ChildText(c, "PzTransferFunctionType");
        if (type == "LAPLACE (RADIANS/SECOND)") {
            st.pz.type = PolesZeros::Type::LaplaceRadians;
        } else if (type == "LAPLACE (HERTZ)") {
            st.pz.type = PolesZeros::Type::LaplaceHertz;
        } else if (type == "DIGITAL (Z-TRANSFORM)") {
            st.pz.type = PolesZeros::Type::DigitalZ;
        } else {
            return unusable(c, Format("unknown PzTransferFunctionType %s", Quoted(type).c_str()));
        }
        // A missing factor counts as 1, which leaves the stage gain unchanged when Make multiplies
        // the two.
        st.pz.normalizationFactor = Number(ChildText(c, "NormalizationFactor")).value_or(1.0);
        st.pz.normalizationFrequency = Number(ChildText(c, "NormalizationFrequency")).value_or(0.0);
        // Shared by the zeros and the poles, so a stage with many bad roots is reported once.
        bool ok = true;
        auto roots = [&](const char* name, std::vector<Complex>& out) {
            const bool all = ForEachChildUpTo(c, name, kMaxRoots, [&](pugi::xml_node r) {
                const std::optional<double> re = Number(ChildText(r, "Real"));
                const std::optional<double> im = Number(ChildText(r, "Imaginary"));
                if (!re || !im) {
                    if (ok) unusable(r, Format("a %s without a numeric Real and Imaginary", name));
                    ok = false;
                    return;
                }
                out.emplace_back(*re, *im);
            });
            if (!all && ok) unusable(c, Format("more than %zu of its %ss", kMaxRoots, name));
            ok = ok && all;
        };
        roots("Zero", st.pz.zeros);
        roots("Pole", st.pz.poles);
    }

    // Follows ReadPolesZeros: kind first, then the type, then the lists with one shared flag. The
    // limits for numerators and denominators differ, so each is passed in.
    template <typename Unusable> void ReadCoefficients(pugi::xml_node c, Stage& st, Unusable& unusable) {
        st.kind = Stage::Kind::Coefficients;
        const std::string_view type = ChildText(c, "CfTransferFunctionType");
        if (type == "DIGITAL") {
            st.cf.type = Coefficients::Type::Digital;
        } else if (type == "ANALOG (RADIANS/SECOND)") {
            st.cf.type = Coefficients::Type::AnalogRadians;
        } else if (type == "ANALOG (HERTZ)") {
            st.cf.type = Coefficients::Type::AnalogHertz;
        } else {
            return unusable(c, Format("unknown CfTransferFunctionType %s", Quoted(type).c_str()));
        }
        bool ok = true;
        auto terms = [&](const char* name, std::size_t limit, std::vector<double>& out) {
            const bool all = ForEachChildUpTo(c, name, limit, [&](pugi::xml_node t) {
                const std::optional<double> v = Number(Text(t));
                if (!v) {
                    if (ok) unusable(t, Format("a %s that is not a number", name));
                    ok = false;
                    return;
                }
                out.push_back(*v);
            });
            if (!all && ok) unusable(c, Format("more than %zu of its %ss", limit, name));
            ok = ok && all;
        };
        terms("Numerator", kMaxNumerators, st.cf.numerator);
        terms("Denominator", kMaxDenominators, st.cf.denominator);
    }

    // Turns a FIR element into a digital Coefficients stage without a denominator, so the
    // evaluation needs no separate case for it. Symmetric filters are written out in full here,
    // and later code never sees the symmetry.
    template <typename Unusable> void ReadFir(pugi::xml_node c, Stage& st, Unusable& unusable) {
        st.kind = Stage::Kind::Coefficients;
        st.cf.type = Coefficients::Type::Digital;
        std::vector<double> taps;
        bool ok = true;
        const bool all = ForEachChildUpTo(c, "NumeratorCoefficient", kMaxNumerators, [&](pugi::xml_node t) {
            const std::optional<double> v = Number(Text(t));
            if (!v) {
                if (ok) unusable(t, "a NumeratorCoefficient that is not a number");
                ok = false;
                return;
            }
            taps.push_back(*v);
        });
        if (!all) return unusable(c, Format("more than %zu NumeratorCoefficients", kMaxNumerators));
        const std::string_view symmetry = ChildText(c, "Symmetry");
        // EVEN: the taps given are the first half of an even-length filter; ODD: the first half
        // and the middle tap of an odd-length one.
        std::vector<double> full = taps;
        if (symmetry == "EVEN") {
            // Taps {1, 2} become {1, 2, 2, 1}.
            full.insert(full.end(), taps.rbegin(), taps.rend());
        } else if (symmetry == "ODD") {
            // Starting one further skips the middle tap: {1, 2, 3} becomes {1, 2, 3, 2, 1}. With
            // no taps, rbegin() + 1 would point past the end, hence the test.
            if (!taps.empty()) full.insert(full.end(), taps.rbegin() + 1, taps.rend());
        } else if (symmetry != "NONE") {
            return unusable(c, Format("unknown FIR Symmetry %s", Quoted(symmetry).c_str()));
        }
        st.cf.numerator = std::move(full);
    }

    // Both are references, so the document and the message list must outlive the reader.
    const XmlDocument& doc_;
    Messages& messages_;
    std::string who_;
};

}  // namespace

// False means the file did not load or has another root, and `out` is then unchanged. True does
// not promise any content: networks that were passed over show up only in `messages`.
bool ReadStationXml(const std::string& path, Inventory& out, Messages& messages) {
    XmlDocument doc;
    if (!doc.Load(path, messages)) return false;
    const pugi::xml_node root = doc.Root();
    if (LocalName(root) != "FDSNStationXML") {
        messages.push_back(doc.About(root, "is not an FDSNStationXML document; it is passed over"));
        return false;
    }
    // A version or a namespace that is not FDSN StationXML's own is named; what can be read is.
    constexpr std::string_view kNamespace = "http://www.fdsn.org/xml/station/1";
    const std::string_view name = root.name();
    const auto colon = name.find(':');
    // The namespace is declared under the root's own prefix: a root named "fsx:FDSNStationXML" is
    // looked up as "xmlns:fsx", one without a prefix as "xmlns".
    const std::string xmlns = colon == std::string_view::npos ? "xmlns" : "xmlns:" + std::string(name.substr(0, colon));
    if (const pugi::xml_attribute ns = root.attribute(xmlns.c_str()); ns && ns.value() != kNamespace)
        messages.push_back(doc.About(root, Format("its namespace %s is not StationXML's (%s); it is read as far as "
                                                  "it goes",
                                                  Quoted(ns.value()).c_str(), std::string(kNamespace).c_str())));
    if (const pugi::xml_attribute v = root.attribute("schemaVersion")) {
        const std::optional<double> version = Number(v.value());
        // Only a version that is present is judged, and a strange one costs a message, not the
        // file.
        if (!version || *version < 1.0 || *version > 1.2)
            messages.push_back(doc.About(root, Format("its schemaVersion %s is not 1.0 to 1.2; it is read as far as "
                                                      "it goes",
                                                      Quoted(v.value()).c_str())));
    }
    StationXmlReader reader(doc, messages);
    ForEachChild(root, "Network", [&](pugi::xml_node n) { reader.ReadNetwork(n, out); });
    return true;
}

}  // namespace metadata
