// mini-SEED 2.4 through libmseed: big-endian records of quality D with blockette 1000 (and
// 1001 where the start needs microseconds, 100 where factor and multiplier can not state the
// rate), Steim-2 for counts and FLOAT32 for anything else unless asked; records that hold
// filled samples carry the flag for missing or padded data.
#include "outputs/Grouping.h"
#include "outputs/Writer.h"

#include "base/Handles.h"
#include "base/Paths.h"
#include "base/UserTime.h"
#include "base/mystd.h"

#include <libmseed.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <set>

namespace outputs {

namespace {

// SEED's flag in the data quality byte for "missing or padded data present".
constexpr std::uint8_t kPadded = 0x10;

struct RecordDeleter {
    void operator()(MSRecord* m) const {
        if (m == nullptr) return;
        m->datasamples = nullptr;  // the samples are not the record's
        msr_free(&m);
    }
};

void Collect(char* record, int length, void* into) {
    static_cast<std::string*>(into)->append(record, static_cast<std::size_t>(length));
}

// The encoding's code and whether it takes integers.
struct Encoding {
    std::int8_t code;
    bool integers;
};

std::optional<Encoding> EncodingOf(const std::string& name) {
    if (name == "steim1") return Encoding{DE_STEIM1, true};
    if (name == "steim2") return Encoding{DE_STEIM2, true};
    if (name == "int32") return Encoding{DE_INT32, true};
    if (name == "float32") return Encoding{DE_FLOAT32, false};
    if (name == "float64") return Encoding{DE_FLOAT64, false};
    return std::nullopt;
}

class MSeedWriter final : public FolderWriter {
public:
    using FolderWriter::FolderWriter;

    bool Add(trace::Trace&& t, std::string& why) override {
        if (t.samples.empty()) {
            why = "it holds no samples";
            return false;
        }
        const bool integral = IntegerCounts(t, ints_);
        Encoding e = integral ? Encoding{DE_STEIM2, true} : Encoding{DE_FLOAT32, false};
        if (!o_.encoding.empty()) e = *EncodingOf(o_.encoding);
        if (e.integers && !integral) {
            why = "its samples are not integer counts, and " + o_.encoding +
                  " would scale them; it takes --encoding float32 or float64";
            return false;
        }
        const trace::Identity id = SeedIdentity(t);
        std::string bytes;
        if (!Pack(t, id, e, ints_, bytes, why)) return false;
        const std::string path = PathFor(t, ".mseed", why);
        if (path.empty()) return false;
        // A second trace of one channel in a group (a trace the gap policy ended, cut on after
        // the gap) follows the first's records.
        if (!written_.insert(path).second) bytes = ReadSmallFile(path, std::size_t{1} << 34) + bytes;
        if (!WriteFileAtomically(path, bytes)) {
            why = path + " can not be written";
            return false;
        }
        Written(t);
        return true;
    }

private:
    // The trace's records: a run of samples at a time, those with filled places flagged.
    bool Pack(const trace::Trace& t, const trace::Identity& id, const Encoding& e,
              const std::vector<std::int32_t>& ints, std::string& out, std::string& why) {
        std::unique_ptr<MSRecord, RecordDeleter> msr(msr_init(nullptr));
        if (!msr) {
            why = "libmseed could not make a record";
            return false;
        }
        std::snprintf(msr->network, sizeof msr->network, "%s", id.network.c_str());
        std::snprintf(msr->station, sizeof msr->station, "%s", id.station.c_str());
        std::snprintf(msr->location, sizeof msr->location, "%s", id.location.c_str());
        std::snprintf(msr->channel, sizeof msr->channel, "%s", id.channel.c_str());
        msr->dataquality = 'D';
        msr->reclen = o_.recordLength;
        msr->byteorder = 1;
        msr->encoding = e.code;
        msr->samprate = t.Rate();
        msr->sequence_number = 1;
        // The rate as factor and multiplier where they state it; else blockette 100 too.
        std::int16_t factor = 0, multiplier = 0;
        if (ms_genfactmult(t.Rate(), &factor, &multiplier) != 0 ||
            std::fabs(ms_nomsamprate(factor, multiplier) - t.Rate()) > 1e-9 * t.Rate()) {
            blkt_100_s b100{};
            b100.samprate = static_cast<float>(t.Rate());
            if (msr_addblockette(msr.get(), reinterpret_cast<char*>(&b100), sizeof b100, 100, 0) == nullptr) {
                why = "libmseed could not add blockette 100";
                return false;
            }
        }
        msr->fsdh = static_cast<fsdh_s*>(std::calloc(1, sizeof(fsdh_s)));
        if (msr->fsdh == nullptr) {
            why = "no memory for a record header";
            return false;
        }
        std::vector<double> doubles;
        if (e.code == DE_FLOAT64) doubles.assign(t.samples.begin(), t.samples.end());
        // Runs: clean, filled, clean, ...
        std::vector<std::pair<std::size_t, bool>> cuts;  // (first sample, padded)
        std::size_t at = 0;
        for (const auto& [first, end] : FilledRanges(t)) {
            if (first < at) continue;
            if (first > at) cuts.emplace_back(at, false);
            cuts.emplace_back(first, true);
            at = end;
        }
        if (at < t.samples.size()) cuts.emplace_back(at, false);
        for (std::size_t k = 0; k < cuts.size(); ++k) {
            const std::size_t first = cuts[k].first;
            const std::size_t end = k + 1 < cuts.size() ? cuts[k + 1].first : t.samples.size();
            msr->fsdh->dq_flags = cuts[k].second ? kPadded : 0;
            msr->starttime = static_cast<hptime_t>(EpochMicros(t.TimeOf(first)));
            msr->numsamples = static_cast<std::int64_t>(end - first);
            if (e.integers) {
                msr->datasamples = const_cast<std::int32_t*>(ints.data() + first);  // libmseed only reads them
                msr->sampletype = 'i';
            } else if (e.code == DE_FLOAT64) {
                msr->datasamples = doubles.data() + first;
                msr->sampletype = 'd';
            } else {
                msr->datasamples = const_cast<float*>(t.samples.data() + first);
                msr->sampletype = 'f';
            }
            std::int64_t packed = 0;
            if (msr_pack(msr.get(), Collect, &out, &packed, 1, 0) < 0 || packed != msr->numsamples) {
                why = Format("libmseed could not pack its samples in %s", ms_encodingstr(e.code));
                return false;
            }
        }
        return true;
    }

    std::set<std::string> written_;
    std::vector<std::int32_t> ints_;  // the samples as counts, the buffer reused
};

}  // namespace

std::unique_ptr<Writer> MakeMSeedWriter(const ExportOptions& o, Documents& docs) {
    return std::make_unique<MSeedWriter>(o, docs);
}

bool IsMSeedEncoding(const std::string& name) { return EncodingOf(name).has_value(); }

}  // namespace outputs
