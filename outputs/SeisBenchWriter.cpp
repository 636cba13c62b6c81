// SeisBench's format (seisbench/seisbench, docs/pages/data/data_format.rst): metadata.csv and
// waveforms.hdf5 in one folder. Each event at a station is one row and one array of three
// components by samples ("CW", components "ZNE", or "ZRT" after a rotation; a missing
// component is zeros), packed into trace blocks data/bucketK of at most 1,024 rows (and
// 32 MiB) of one split and one length, addressed as "bucketK$i,:3,:n". The split (train, dev, test) is the
// event's: its id hashed onto the shares asked, the same on every run.
#include "outputs/Grouping.h"
#include "outputs/Hdf5.h"
#include "outputs/Writer.h"

#include "base/Handles.h"
#include "base/IsoTime.h"
#include "base/Paths.h"
#include "base/mystd.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <set>

namespace outputs {

namespace {

// A block holds at most 1,024 rows, as the format advises, and at most 32 MiB of samples, so
// that the open blocks (one a split and length) stay small whatever the windows' length.
constexpr std::size_t kMostRows = 1024;
constexpr std::size_t kBlockBytes = std::size_t{32} << 20;
// Each row takes 12 bytes a sample, three components of 4-byte floats. With 6000 samples a row,
// 33554432 / 72000 gives 466 rows; up to 2730 samples the limit of 1,024 rows applies instead. The
// lower bound of 1 lets a single row larger than 32 MiB still have a block. npts must not be 0,
// since it divides.
std::size_t BlockRows(std::size_t npts) { return std::clamp<std::size_t>(kBlockBytes / (12 * npts), 1, kMostRows); }

// Quotes a cell only when it holds a comma, a quote or a line feed, doubling the quotes inside:
// Ms, "local" becomes "Ms, ""local""". Other values pass unchanged.
std::string Csv(const std::string& v) {
    if (v.find_first_of(",\"\n") == std::string::npos) return v;
    std::string q = "\"";
    for (const char c : v)
        q += c == '"' ? std::string("\"\"") : std::string(1, c);
    return q + "\"";
}

// Ten significant digits without trailing zeros: an interval of 0.01 s gives the rate "100", and a
// third gives "0.3333333333".
std::string Num(double v) { return Format("%.10g", v); }

// One row: an event at a station.
struct Row {
    // A column that does not apply is simply not set here; Finish writes it as an empty cell and
    // collects the column names from these keys.
    std::map<std::string, std::string> cells;  // by column
    // Kept apart from the cells because it is also half of the block's key and is written as the
    // last column.
    std::string split;
};

// A block being filled: its rows' samples one after another (3 x npts each, component by
// component), kept with its room for the next block of its split and length.
struct Block {
    std::unique_ptr<float[]> samples;  // room for a whole block, made once
    // Indices into rows_, not pointers, since that vector grows. The position in this list is the
    // row's place in the block and becomes the i of its trace_name.
    std::vector<std::size_t> rows;
};

// Gathers consecutive traces of one event and station in pending_. Flush turns them into one Row
// and one slice of an open Block, WriteBlock stores full blocks in the HDF5 file, and Finish
// stores the rest and writes the metadata. Flush and WriteBlock return nothing, so their failures
// collect in said_ until Finish reports them.
class SeisBenchWriter final : public Writer {
public:
    SeisBenchWriter(const ExportOptions& o, Documents& docs) : o_(o), docs_(docs) { h5::Quiet(); }

    // Only checks and queues the trace. Problems that show when the components are put together,
    // such as unequal rates, are therefore reported by Finish and not through why.
    bool Add(trace::Trace&& t, std::string& why) override {
        if (t.samples.empty()) {
            why = "it holds no samples";
            return false;
        }
        // The trace's own code is looked at as well, because SeedIdentity builds a three-character
        // code even for an empty one; a trace with an empty channel code is refused here.
        const char c = t.id.channel.empty() ? 0 : t.id.channel.back();
        const trace::Identity id = SeedIdentity(t);
        const char comp = id.channel.back();
        if (std::string("ZNE12RT").find(comp) == std::string::npos || c == 0) {
            why = "its component " + id.channel + " is none of Z, N, E, R, T";
            return false;
        }
        // Origin to the second, network, station, location and the first two channel letters: BHZ,
        // BHN and BHE share a key, while HHZ of the same station starts another row.
        const std::string key =
            OriginKey(t) + "|" + id.network + "." + id.station + "." + id.location + "." + id.channel.substr(0, 2);
        // The group is closed by the first trace with another key, so the components of one event
        // and station must arrive one after another; a component that comes later starts a row of
        // its own.
        if (key != pendingKey_) Flush();
        pendingKey_ = key;
        pending_.push_back(std::move(t));
        return true;
    }

    // The order matters: the last group must be flushed before the open blocks are written, and
    // the blocks must be written before the table, because WriteBlock fills in each row's
    // trace_name.
    bool Finish(std::vector<std::string>& messages) override {
        Flush();
        for (auto& [key, block] : open_)
            WriteBlock(key, block);
        open_.clear();
        for (const std::string& m : said_)
            messages.push_back(m);
        if (!file_ && !rows_.empty()) return false;
        // With no rows there is neither a file nor a table to write; that counts as success only
        // if nothing was left out along the way.
        if (rows_.empty()) return said_.empty();
        // The data set's description, once its traces are known.
        h5::Handle format = h5::Group(file_.get(), "data_format");
        bool ok = format && String(format.get(), "dimension_order", "CW") &&
                  String(format.get(), "component_order", componentOrder_);
        // One rate for the whole set is stated only when all rows share it exactly; otherwise the
        // dataset is absent and the trace_sampling_rate_hz column carries each row's own.
        if (rates_.size() == 1) {
            const double rate = *rates_.begin();
            h5::Handle space(H5Screate(H5S_SCALAR), H5Sclose);
            h5::Handle set(H5Dcreate2(format.get(), "sampling_rate", H5T_IEEE_F64LE, space.get(), H5P_DEFAULT,
                                      H5P_DEFAULT, H5P_DEFAULT),
                           H5Dclose);
            ok = ok && set && H5Dwrite(set.get(), H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, &rate) >= 0;
        }
        // The set is sorted and free of repeats, so the text does not depend on the order of the
        // traces: velocity and counts give "counts/velocity".
        const auto joined = [](const std::set<std::string>& s) {
            std::string out;
            for (const std::string& x : s)
                out += (out.empty() ? "" : "/") + x;
            return out;
        };
        ok = ok && String(format.get(), "measurement", joined(measurements_)) &&
             String(format.get(), "unit", joined(units_)) &&
             String(format.get(), "instrument_response", joined(responses_));
        file_.Reset();
        // metadata.csv: the columns every row has first, then the phases' in order.
        std::vector<std::string> columns = {"trace_name",
                                            "trace_start_time",
                                            "trace_sampling_rate_hz",
                                            "trace_npts",
                                            "trace_channel",
                                            "trace_category",
                                            "trace_completeness",
                                            "station_network_code",
                                            "station_code",
                                            "station_location_code",
                                            "station_latitude_deg",
                                            "station_longitude_deg",
                                            "station_elevation_m",
                                            "source_id",
                                            "source_origin_time",
                                            "source_latitude_deg",
                                            "source_longitude_deg",
                                            "source_depth_km",
                                            "source_magnitude",
                                            "source_magnitude_type",
                                            "path_ep_distance_km",
                                            "path_azimuth_deg",
                                            "path_back_azimuth_deg"};
        // Starts with the fixed columns, so that only keys not yet known, such as
        // trace_P_arrival_sample, go into extra, and each of them once.
        std::set<std::string> seen(columns.begin(), columns.end());
        std::vector<std::string> extra;
        for (const Row& r : rows_)
            for (const auto& [k, v] : r.cells)
                if (seen.insert(k).second) extra.push_back(k);
        // Sorted so that the header does not depend on which row first brought a phase.
        std::sort(extra.begin(), extra.end());
        columns.insert(columns.end(), extra.begin(), extra.end());
        columns.push_back("split");
        std::string csv;
        for (std::size_t i = 0; i < columns.size(); ++i)
            csv += (i ? "," : "") + columns[i];
        csv += "\n";
        for (const Row& r : rows_) {
            for (std::size_t i = 0; i < columns.size(); ++i) {
                const auto it = r.cells.find(columns[i]);
                // The split comes from the row itself, as it has no cell; a key the row lacks
                // leaves its place empty, so every line has as many fields as the header.
                csv += (i ? "," : "") + (columns[i] == "split" ? r.split : it == r.cells.end() ? "" : Csv(it->second));
            }
            csv += "\n";
        }
        if (!WriteFileAtomically(o_.out + "/metadata.csv", csv)) {
            messages.push_back(o_.out + "/metadata.csv can not be written");
            return false;
        }
        if (!ok) messages.push_back(o_.out + "/waveforms.hdf5: its data_format group can not be written");
        // False also when both files were written but some group was left out; said_ then holds
        // the reason, already passed on in messages.
        return ok && said_.empty();
    }

private:
    // Stores a scalar string of fixed length, exactly as long as the value. HDF5 takes no string
    // type of size 0, so an empty value is stored as a single NUL byte.
    static bool String(hid_t at, const char* name, const std::string& value) {
        h5::Handle type(H5Tcopy(H5T_C_S1), H5Tclose);
        H5Tset_size(type.get(), std::max<std::size_t>(1, value.size()));
        h5::Handle space(H5Screate(H5S_SCALAR), H5Sclose);
        h5::Handle set(H5Dcreate2(at, name, type.get(), space.get(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT), H5Dclose);
        std::string v = value.empty() ? std::string(1, '\0') : value;
        return set && H5Dwrite(set.get(), type.get(), H5S_ALL, H5S_ALL, H5P_DEFAULT, v.data()) >= 0;
    }

    // The event-station's row from its components, into an open block of its split and length.
    void Flush() {
        if (pending_.empty()) return;
        // Taken out of pending_ first, so that an early return below drops the whole group and the
        // next one starts empty.
        std::vector<trace::Trace> ts = std::move(pending_);
        pending_.clear();
        // One R or T is enough to make the group ZRT; any other group, also one with a lone Z,
        // counts as ZNE.
        const bool rotated = std::any_of(ts.begin(), ts.end(), [](const trace::Trace& t) {
            const char c = SeedIdentity(t).channel.back();
            return c == 'R' || c == 'T';
        });
        const std::string order = rotated ? "ZRT" : "ZNE";
        // component_order is stated once for the whole file, so the first group to arrive fixes it
        // and groups of the other order are left out.
        if (componentOrder_.empty()) componentOrder_ = order;
        const trace::Trace& first = ts.front();
        const std::string who = OriginKey(first) + " " + first.id.station;
        if (order != componentOrder_) {
            said_.push_back(who + ": its components are " + order + ", the data set's " + componentOrder_ +
                            "; it is left out");
            return;
        }
        // The common rate and span: the earliest begin, the longest length on its grid.
        const double interval = first.interval;
        CUserTime begin = first.begin;
        for (const trace::Trace& t : ts) {
            // The tolerance is relative: at 0.01 s intervals may differ by 1e-11 s. All components
            // share one grid below, and samples are never resampled, only placed.
            if (std::fabs(t.interval - interval) > 1e-9 * interval) {
                said_.push_back(who + ": its components differ in rate; it is left out");
                return;
            }
            if (t.begin < begin) begin = t.begin;
        }
        // The length that holds every component on that grid. Two components of 3000 samples at
        // 0.01 s, the second beginning 0.05 s later, have offsets 0 and 5 and give npts 3005.
        std::size_t npts = 0;
        for (const trace::Trace& t : ts)
            npts =
                std::max(npts, static_cast<std::size_t>(std::llround((t.begin - begin) / interval)) + t.samples.size());
        Row row;
        row.split = Split(first);
        Block& block = open_[{row.split, npts}];
        // The room is made without initial values, so every sample of a row has to be written
        // below, the zeros included.
        if (!block.samples) block.samples.reset(new float[BlockRows(npts) * 3 * npts]);
        // Rows lie end to end, 3 x npts floats each: with 3000 samples the third row starts at
        // float 18000.
        float* const at = block.samples.get() + block.rows.size() * 3 * npts;
        std::array<bool, 3> filled{};
        std::size_t real = 0;
        std::string channel;
        for (const trace::Trace& t : ts) {
            const trace::Identity id = SeedIdentity(t);
            // A sensor's own 1 and 2 take the places of N and E. In a ZRT group these have no
            // slot, so such a component is passed over.
            const char c = id.channel.back() == '1' ? 'N' : id.channel.back() == '2' ? 'E' : id.channel.back();
            const std::size_t slot = order.find(c);
            if (slot == std::string::npos) continue;
            const auto offset = static_cast<std::size_t>(std::llround((t.begin - begin) / interval));
            float* const to = at + slot * npts;
            // Zeros before and after the samples pad the component to the common span; offset plus
            // the sample count is at most npts, as npts was taken as the maximum of just these
            // sums.
            std::fill(to, to + offset, 0.0F);
            std::copy(t.samples.begin(), t.samples.end(), to + offset);
            std::fill(to + offset + t.samples.size(), to + npts, 0.0F);
            filled[slot] = true;
            // Counts the samples that were not filled in. The min keeps the unsigned difference
            // from wrapping below zero.
            real += t.samples.size() - std::min(t.samples.size(), t.Filled());
            channel = id.channel.substr(0, 2);
            measurements_.insert(t.quantity == trace::Quantity::Counts         ? "counts"
                                 : t.quantity == trace::Quantity::Displacement ? "displacement"
                                 : t.quantity == trace::Quantity::Velocity     ? "velocity"
                                                                               : "acceleration");
            units_.insert(t.quantity == trace::Quantity::Counts         ? "counts"
                          : t.quantity == trace::Quantity::Displacement ? "m"
                          : t.quantity == trace::Quantity::Velocity     ? "mps"
                                                                        : "mps2");
            responses_.insert(t.quantity == trace::Quantity::Counts ? "not restituted" : "restituted");
        }
        for (std::size_t k = 0; k < 3; ++k)  // a missing component is zeros
            if (!filled[k]) std::fill(at + k * npts, at + (k + 1) * npts, 0.0F);
        rates_.insert(1.0 / interval);
        auto& cells = row.cells;
        const trace::Identity id = SeedIdentity(first);
        cells["trace_start_time"] = FormatIsoTime(begin);
        cells["trace_sampling_rate_hz"] = Num(1.0 / interval);
        cells["trace_npts"] = std::to_string(npts);
        cells["trace_channel"] = channel;
        cells["trace_category"] = first.event ? "earthquake" : "noise";
        // Measured against all three components, so a missing one lowers it: two of 3000 samples
        // with 50 filled in give 5950 / 9000, or 0.6611.
        cells["trace_completeness"] = Num(static_cast<double>(real) / static_cast<double>(3 * npts));
        cells["station_network_code"] = id.network;
        cells["station_code"] = id.station;
        cells["station_location_code"] = id.location;
        if (first.station) {
            if (first.station->latitude) cells["station_latitude_deg"] = Num(*first.station->latitude);
            if (first.station->longitude) cells["station_longitude_deg"] = Num(*first.station->longitude);
            if (first.station->elevation) cells["station_elevation_m"] = Num(*first.station->elevation);
        }
        std::string eventId = docs_.EventId(first);
        if (first.event) {
            const trace::Event& e = *first.event;
            cells["source_id"] = eventId;
            if (e.origin) cells["source_origin_time"] = FormatIsoTime(*e.origin);
            if (e.latitude) cells["source_latitude_deg"] = Num(*e.latitude);
            if (e.longitude) cells["source_longitude_deg"] = Num(*e.longitude);
            if (e.depth) cells["source_depth_km"] = Num(*e.depth);
            // The catalogue's magnitude where it holds the event (a cut trace's header has none).
            const metadata::CatalogEvent* c = docs_.EventOf(first);
            const std::optional<double> mag = c != nullptr && c->magnitude ? c->magnitude : e.magnitude;
            // Tests the same condition as the value above, so that magnitude and type come from
            // the same source and a catalogue value is not labelled with the header's type.
            const std::string type = c != nullptr && c->magnitude ? c->magnitudeType : e.magnitudeType;
            if (mag) cells["source_magnitude"] = Num(*mag);
            if (!type.empty()) cells["source_magnitude_type"] = type;
        }
        if (first.distanceKm) cells["path_ep_distance_km"] = Num(*first.distanceKm);
        if (first.azimuth) cells["path_azimuth_deg"] = Num(*first.azimuth);
        if (first.backAzimuth) cells["path_back_azimuth_deg"] = Num(*first.backAzimuth);
        // Observed picks: their samples on the row's grid, their status and uncertainty from
        // the catalogue where it holds them; predicted phases: their travel times.
        for (const trace::PhaseMark& m : first.marks) {
            // A mark counts seconds from its own trace's begin, which may lie after the row's. If
            // the first trace begins 0.05 s into the row, a mark at 12 s is sample 1205 at 0.01 s.
            // Only the first component's marks are read.
            const CUserTime marked = first.begin + m.seconds;
            if (m.observed) {
                const metadata::Pick* p = docs_.PickOf(first, m.phase);
                const CUserTime when = p != nullptr ? p->time : marked;
                cells["trace_" + m.phase + "_arrival_sample"] = std::to_string(std::llround((when - begin) / interval));
                if (p != nullptr && !p->evaluationMode.empty())
                    cells["trace_" + m.phase + "_status"] = p->evaluationMode;
                if (p != nullptr && p->uncertainty) cells["trace_" + m.phase + "_uncertainty_s"] = Num(*p->uncertainty);
            } else if (first.event && first.event->origin) {
                cells["path_" + m.phase + "_travel_s"] = Num(marked - *first.event->origin);
            }
        }
        rows_.push_back(std::move(row));
        // The row must already be in rows_, since its index is what the block keeps.
        block.rows.push_back(rows_.size() - 1);
        // The key is read back from rows_, because row was moved from. A full block is written at
        // once, which frees its room for the next row of that split and length.
        if (block.rows.size() == BlockRows(npts)) WriteBlock({rows_.back().split, npts}, block);
    }

    // The split of the trace's event, by its id's hash on the shares.
    std::string Split(const trace::Trace& t) const {
        const std::string id = docs_.EventId(t);
        // Dropping 11 bits leaves 53 of a 64-bit hash, which a double holds exactly; divided by
        // 2^53 they give a share from 0 up to but not including 1. A trace without an event id is
        // hashed by its OriginKey.
        const double u = static_cast<double>(StableHash(id.empty() ? OriginKey(t) : id) >> 11) / 9007199254740992.0;
        // With shares 0.7 and 0.15, 0.5 is train, 0.78 is dev and 0.9 is test. The third share is
        // not read: test takes whatever the first two leave.
        return u < o_.split[0] ? "train" : u < o_.split[0] + o_.split[1] ? "dev" : "test";
    }

    // Writes a block's rows as data/bucketK.
    void WriteBlock(const std::pair<std::string, std::size_t>& key, Block& block) {
        std::vector<std::size_t>& rows = block.rows;
        if (rows.empty()) return;
        // The file is made with the first block, replacing one of the same name, so a run that
        // yields no rows leaves the folder untouched.
        if (!file_) {
            if (!MakeDirs(o_.out)) {
                said_.push_back("the folder " + o_.out + " can not be made");
                return;
            }
            const std::string path = o_.out + "/waveforms.hdf5";
            file_ = h5::Handle(H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT), H5Fclose);
            data_ = file_ ? h5::Group(file_.get(), "data") : h5::Handle();
            if (!data_) {
                said_.push_back(path + " can not be made");
                return;
            }
        }
        const std::size_t n = key.second;
        const std::string name = Format("bucket%zu", buckets_++);
        // The first dimension is the rows present, not the room made. As rows lie end to end from
        // the start of the buffer, a partly filled block is written without its unused tail.
        const hsize_t dims[3] = {rows.size(), 3, n};
        h5::Handle space(H5Screate_simple(3, dims, nullptr), H5Sclose);
        h5::Handle set(
            H5Dcreate2(data_.get(), name.c_str(), H5T_IEEE_F32LE, space.get(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT),
            H5Dclose);
        if (!set || H5Dwrite(set.get(), H5T_NATIVE_FLOAT, H5S_ALL, H5S_ALL, H5P_DEFAULT, block.samples.get()) < 0)
            said_.push_back(o_.out + "/waveforms.hdf5: the block " + name + " can not be written");
        for (std::size_t i = 0; i < rows.size(); ++i) {
            Row& r = rows_[rows[i]];
            // The address of the row in the file: the third row of the first block with 3000
            // samples is "bucket0$2,:3,:3000".
            r.cells["trace_name"] = Format("%s$%zu,:3,:%zu", name.c_str(), i, n);
        }
        // An empty list makes the next row start at the front of the buffer again.
        rows.clear();
        // Its room stays for the next block of its split and length.
    }

    ExportOptions o_;
    // Held by reference, so the documents must outlive the writer.
    Documents& docs_;
    std::string pendingKey_;
    std::vector<trace::Trace> pending_;
    // Only ever appended to, as blocks refer to rows by index; it stays in memory until Finish
    // writes the table.
    std::vector<Row> rows_;
    std::map<std::pair<std::string, std::size_t>, Block> open_;  // (split, npts) -> rows
    std::string componentOrder_;
    std::set<double> rates_;
    std::set<std::string> measurements_, units_, responses_;
    std::vector<std::string> said_;
    h5::Handle file_, data_;
    std::size_t buckets_ = 0;
};

}  // namespace

std::unique_ptr<Writer> MakeSeisBenchWriter(const ExportOptions& o, Documents& docs) {
    return std::make_unique<SeisBenchWriter>(o, docs);
}

}  // namespace outputs
