// ASDF 1.0.3 through the HDF5 C library: one file a group (an event's stations, or a station's
// events), the QuakeML of its events, each station's StationXML, the waveforms named by the
// definition's rules with their attributes, and each distinct history as a SEIS-PROV document.
// Writing into an existing file adds what is not there and changes nothing else.
#include "outputs/Grouping.h"
#include "outputs/Hdf5.h"
#include "outputs/Provenance.h"
#include "outputs/Writer.h"

#include "base/IsoTime.h"
#include "base/Paths.h"
#include "base/mystd.h"

#include <algorithm>
#include <cctype>
#include <list>
#include <map>
#include <set>

namespace outputs {

namespace {

constexpr const char* kFormatVersion = "1.0.3";

// A waveform name's time: ISO 8601 to the second.
std::string NameTime(const CUserTime& t) { return FormatIsoTime(t).substr(0, 19); }

class AsdfWriter final : public Writer {
public:
    AsdfWriter(const ExportOptions& o, Documents& docs) : o_(o), docs_(docs) { h5::Quiet(); }

    bool Add(trace::Trace&& t, std::string& why) override {
        if (t.samples.empty()) {
            why = "it holds no samples";
            return false;
        }
        const std::string group = GroupOf(t, o_.per);
        const std::string path = o_.out + "/" + group + ".h5";
        if (!madeOut_ && !(madeOut_ = MakeDirs(o_.out))) {
            why = "the folder " + o_.out + " can not be made";
            return false;
        }
        const hid_t file = Open(path);
        if (file < 0) {
            why = path + " can not be opened or made as an HDF5 file";
            return false;
        }
        const trace::Identity id = SeedIdentity(t);
        // The definition's names: a network of one or two and a station of one to five
        // letters or digits.
        const auto code = [](const std::string& c, std::size_t most) {
            return !c.empty() && c.size() <= most && std::all_of(c.begin(), c.end(), [](char ch) {
                return std::isupper(static_cast<unsigned char>(ch)) || std::isdigit(static_cast<unsigned char>(ch));
            });
        };
        if (!code(id.network, 2) || !code(id.station, 5)) {
            why = "its network and station codes \"" + id.network + "." + id.station +
                  "\" are not ASDF's (1-2 and 1-5 capital letters or digits)";
            return false;
        }
        const std::string station = id.network + "." + id.station;
        const bool processed = t.Processed();
        const std::string tag = !o_.tag.empty() ? o_.tag : processed ? "processed" : "raw_recording";
        const std::string name = id.Id() + "__" + NameTime(t.begin) + "__" + NameTime(t.End()) + "__" + tag;
        h5::Handle waveforms = h5::Group(file, "Waveforms");
        h5::Handle st = waveforms ? h5::Group(waveforms.get(), station) : h5::Handle();
        if (!st) {
            why = path + ": the group /Waveforms/" + station + " can not be made";
            return false;
        }
        groups_.Keep(group, t);
        stations_[path][station].push_back(groups_.All().at(group).back());
        if (h5::Exists(st.get(), name)) return true;  // there already: left as it is
        const int gzip = o_.compress.value_or(-1);
        h5::Handle set;
        if (IntegerCounts(t, ints_)) {
            set = h5::Samples(st.get(), name, H5T_STD_I32LE, H5T_NATIVE_INT32, ints_.data(), ints_.size(), gzip);
        } else {
            set =
                h5::Samples(st.get(), name, H5T_IEEE_F32LE, H5T_NATIVE_FLOAT, t.samples.data(), t.samples.size(), gzip);
        }
        const std::string eventId = docs_.EventId(t);
        bool ok = set && h5::Int64Attribute(set.get(), "starttime", EpochMicros(t.begin) * 1000) &&
                  h5::DoubleAttribute(set.get(), "sampling_rate", t.Rate()) &&
                  (eventId.empty() || h5::StringAttribute(set.get(), "event_id", eventId));
        if (ok && processed) {
            const ProvenanceDocument p = ProvenanceOf(t);
            ok = h5::StringAttribute(set.get(), "provenance_id", p.traceId);
            h5::Handle prov = h5::Group(file, "Provenance");
            ok = ok && prov && h5::Bytes(prov.get(), p.name, p.xml);
        }
        if (!ok) {
            why = path + ": the waveform " + name + " can not be written";
            set.Reset();
            H5Ldelete(st.get(), name.c_str(), H5P_DEFAULT);
            return false;
        }
        return true;
    }

    bool Finish(std::vector<std::string>& messages) override {
        open_.clear();
        bool ok = true;
        for (const auto& [group, traces] : groups_.All()) {
            const std::string path = o_.out + "/" + group + ".h5";
            h5::Handle f = h5::OpenOrCreate(path);
            bool wrote = f && h5::Bytes(f.get(), "QuakeML", docs_.QuakeMl(Groups::Pointers(traces)));
            for (const auto& [station, ts] : stations_[path]) {
                h5::Handle w = wrote ? h5::Group(f.get(), "Waveforms") : h5::Handle();
                h5::Handle st = w ? h5::Group(w.get(), station) : h5::Handle();
                wrote = st && h5::Bytes(st.get(), "StationXML", docs_.StationXml(Groups::Pointers(ts)));
            }
            if (!wrote) {
                messages.push_back(path + ": the event and station documents can not be written");
                ok = false;
            }
        }
        return ok;
    }

private:
    ExportOptions o_;
    Documents& docs_;
    Groups groups_;
    std::map<std::string, std::map<std::string, std::vector<trace::Trace>>> stations_;  // by file
    // The group's file, open; the file of the group met last stays open (quarvel-export hands
    // the traces over group by group; more open files cost HDF5 more than opening one again).
    // Invalid when it can not be opened or made.
    hid_t Open(const std::string& path) {
        for (auto it = open_.begin(); it != open_.end(); ++it)
            if (it->first == path) {
                open_.splice(open_.begin(), open_, it);
                return open_.front().second.get();
            }
        h5::Handle f = h5::OpenOrCreate(path);
        if (!f || !h5::StringAttribute(f.get(), "file_format", "ASDF") ||
            !h5::StringAttribute(f.get(), "file_format_version", kFormatVersion))
            return H5I_INVALID_HID;
        if (open_.size() >= kOpenFiles) open_.pop_back();
        open_.emplace_front(path, std::move(f));
        return open_.front().second.get();
    }
    static constexpr std::size_t kOpenFiles = 1;
    std::list<std::pair<std::string, h5::Handle>> open_;  // the most recent first
    std::vector<std::int32_t> ints_;                      // the samples as counts, the buffer reused
    bool madeOut_ = false;
};

}  // namespace

std::unique_ptr<Writer> MakeAsdfWriter(const ExportOptions& o, Documents& docs) {
    return std::make_unique<AsdfWriter>(o, docs);
}

}  // namespace outputs
