// Converts one mini-SEED file into SAC files (header version 6, host byte order): every
// contiguous segment of the first channel, the earliest in the file asked for; other channels
// are named on standard error. What ms2sac does.
#include "sources/MSeedToSac.h"
#include "sources/SacCodec.h"

#include <libmseed.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/Handles.h"
#include "base/Helper.h"
#include "sources/MSeedSamples.h"
#include "sources/Sac.h"

namespace mseed {
std::string SegmentPath(const std::string& out, int k) { return out + "." + std::to_string(k); }
}  // namespace mseed

namespace {

// Segments past the first `count` left by an earlier conversion into the same name.
void RemoveLaterSegments(const std::string& out, std::size_t count) {
    for (std::size_t k = count + 1; unlink(mseed::SegmentPath(out, static_cast<int>(k)).c_str()) == 0; ++k) {
    }
}

struct GroupFree {
    void operator()(MSTraceGroup* g) const {
        if (g != nullptr) mst_freegroup(&g);
    }
};

std::string Source(const MSTrace* t) {
    return std::string(t->network) + "." + t->station + "." + t->location + "." + t->channel;
}

std::string TimeText(hptime_t t) {
    char buf[64];
    ms_hptime2isotimestr(t, buf, 1);
    return buf;
}

bool ToFloats(const MSTrace* t, std::vector<float>& out) {
    out.resize(static_cast<std::size_t>(t->numsamples));
    return ::ToFloats(t->sampletype, t->datasamples, out.data(), out.size());
}

// Names on standard error what the group holds of other channels than the chosen trace's.
void ReportLeftOut(const char* in, const MSTraceGroup* group, const MSTrace* chosen) {
    for (const MSTrace* t = group->traces; t != nullptr; t = t->next)
        if (Source(t) != Source(chosen))
            std::fprintf(stderr, "ms2sac: %s: left out %s (%lld samples from %s): another channel\n", in,
                         Source(t).c_str(), static_cast<long long>(t->samplecnt), TimeText(t->starttime).c_str());
}

// The SAC header of the chosen trace with `count` samples: the trace's codes, its first
// sample's time (the reference time that time cut to the millisecond, B the rest, so the first
// sample's time is kept exactly) and its interval.
SacHeader MakeHeader(const MSTrace* chosen, std::size_t count) {
    const hptime_t t0 = chosen->starttime;
    std::int64_t sec = t0 / HPTMODULUS;
    std::int64_t usec = t0 % HPTMODULUS;
    if (usec < 0) {
        usec += HPTMODULUS;
        sec -= 1;
    }
    trace::Trace t;
    t.id = {chosen->network, chosen->station, chosen->location, chosen->channel};
    t.begin = CUserTime::FromEpoch(sec, static_cast<double>(usec) * 1e-6);
    t.interval = 1.0 / chosen->samprate;
    SacHeader h = SacFreshHeader();
    h.i[sac::NZYEAR] = sac::kUndefInt;  // the encoder sets the reference time from the first sample's
    std::string why;
    sac::Encode(t, h, why);  // a fresh header holds no history: nothing to refuse
    h.i[sac::NPTS] = static_cast<std::int32_t>(count);
    h.f[sac::E] = static_cast<float>(static_cast<double>(h.f[sac::B]) + static_cast<double>(count - 1) * t.interval);
    return h;
}

int CannotWrite(const std::string& out) {
    std::fprintf(stderr, "ms2sac: %s can not be written\n", out.c_str());
    return 3;
}

// NPTS is a 32-bit word: a trace with more samples is refused rather than cut short.
bool FitsNpts(std::int64_t count, const std::string& out) {
    if (count <= std::numeric_limits<std::int32_t>::max()) return true;
    std::fprintf(stderr, "ms2sac: %lld samples are more than a SAC trace can count; %s is not written\n",
                 static_cast<long long>(count), out.c_str());
    return false;
}

// Writes the chosen trace's samples as the SAC file.
int Finish(const std::string& out, const MSTrace* chosen, const float* samples, std::size_t count) {
    if (!FitsNpts(static_cast<std::int64_t>(count), out)) return 3;
    const SacHeader h = MakeHeader(chosen, count);
    PendingFile file(out);
    if (!file.WriteAt(&h, sizeof h, 0) || !file.WriteAt(samples, count * sizeof(float), sizeof h) || !file.Commit(true))
        return CannotWrite(out);
    return 0;
}

// A large buffer of anonymous memory in huge pages where the system offers them: a day of
// samples then costs a few dozen page faults instead of thousands.
class BigBuffer {
public:
    explicit BigBuffer(std::size_t bytes) : size_(((bytes + kHuge - 1) / kHuge) * kHuge) {
        void* p = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) return;
        data_ = static_cast<char*>(p);
        madvise(data_, size_, MADV_HUGEPAGE);
    }
    ~BigBuffer() {
        if (data_ != nullptr) munmap(data_, size_);
    }
    BigBuffer(const BigBuffer&) = delete;
    BigBuffer& operator=(const BigBuffer&) = delete;
    char* get() const { return data_; }
    template <typename T> T* as() const { return reinterpret_cast<T*>(data_); }

private:
    static constexpr std::size_t kHuge = std::size_t{2} << 20;
    std::size_t size_;
    char* data_ = nullptr;
};

// Record by record through libmseed's reader into a trace group: every file, however
// irregular, is converted or refused here.
int ConvertByRecords(const char* in, const std::string& out) {
    // Records are read one by one so that a record that does not decode whole, or a file
    // that ends inside a record, is a failure and never a silently shorter trace.
    std::unique_ptr<MSTraceGroup, GroupFree> group(mst_initgroup(nullptr));
    MSFileParam* msfp = nullptr;
    MSRecord* msr = nullptr;
    off_t fpos = 0;
    off_t lastEnd = 0;
    int rc = MS_NOERROR;
    bool corrupt = false;
    while ((rc = ms_readmsr_r(&msfp, &msr, in, 0, &fpos, nullptr, 0, 1, 0)) == MS_NOERROR) {
        lastEnd = fpos + msr->reclen;
        if (msr->samplecnt > 0 && msr->numsamples != msr->samplecnt) {
            std::fprintf(stderr, "ms2sac: %s: the record at byte %lld decodes %lld of its %lld samples\n", in,
                         static_cast<long long>(fpos), static_cast<long long>(msr->numsamples),
                         static_cast<long long>(msr->samplecnt));
            corrupt = true;
            break;
        }
        if (msr->numsamples > 0) mst_addmsrtogroup(group.get(), msr, 0, -1.0, -1.0);
    }
    ms_readmsr_r(&msfp, &msr, nullptr, 0, nullptr, nullptr, 0, 0, 0);
    if (corrupt) return 2;
    if (rc != MS_ENDOFFILE) {
        std::fprintf(stderr, "ms2sac: %s: the record after byte %lld can not be read: %s\n", in,
                     static_cast<long long>(lastEnd), ms_errorstr(rc));
        return 2;
    }
    struct stat st {};
    if (stat(in, &st) == 0 && lastEnd != 0 && st.st_size > lastEnd) {
        std::fprintf(stderr, "ms2sac: %s: %lld bytes after the last whole record (a truncated record?)\n", in,
                     static_cast<long long>(st.st_size - lastEnd));
        return 2;
    }
    if (group->numtraces == 0 || group->traces == nullptr) {
        std::fprintf(stderr, "ms2sac: %s: no data records\n", in);
        return 2;
    }
    // Records out of time order come as several pieces of one trace: join them first.
    mst_groupheal(group.get(), -1.0, -1.0);
    mst_groupsort(group.get(), 0);

    const MSTrace* chosen = group->traces;  // sorted by source name, then start time
    ReportLeftOut(in, group.get(), chosen);
    // Every segment of the chosen channel, in time order: the first to `out`, the later ones
    // (after a gap, an overlap or a change of rate) to SegmentPath(out, k).
    std::vector<const MSTrace*> segments;
    for (const MSTrace* t = chosen; t != nullptr && Source(t) == Source(chosen); t = t->next)
        segments.push_back(t);
    std::vector<std::vector<float>> samples(segments.size());
    for (std::size_t k = 0; k < segments.size(); ++k) {
        const MSTrace* t = segments[k];
        if (!ToFloats(t, samples[k]) || samples[k].empty() || !(t->samprate > 0.0)) {
            std::fprintf(stderr, "ms2sac: %s: %s holds no waveform samples from %s\n", in, Source(t).c_str(),
                         TimeText(t->starttime).c_str());
            return 2;
        }
    }
    RemoveLaterSegments(out, segments.size());
    // The later segments are written first: once `out` is there, all of them are.
    for (std::size_t k = segments.size(); k-- > 1;) {
        const std::string path = mseed::SegmentPath(out, static_cast<int>(k) + 1);
        if (const int status = Finish(path, segments[k], samples[k].data(), samples[k].size()); status != 0)
            return status;
        std::fprintf(stderr,
                     "ms2sac: %s: segment %zu of %s, %zu samples at %g Hz from %s (after a gap, an overlap or a change "
                     "of rate), is in %s\n",
                     in, k + 1, Source(segments[k]).c_str(), samples[k].size(), segments[k]->samprate,
                     TimeText(segments[k]->starttime).c_str(), path.c_str());
    }
    return Finish(out, chosen, samples[0].data(), samples[0].size());
}

// The usual file, fast: one channel whose records, in time order, follow each other without
// gap or overlap at one sampling rate. The file is read whole, the records are placed by
// their headers and decoded straight into one buffer. Returns -1, having written and
// reported nothing, for any other file (several channels, gaps, overlaps, a record that does
// not parse or decode whole, text samples); ConvertByRecords then deals with it.
int ConvertFast(const char* in, const std::string& out) {
    FileHandle input;
    if (!input.Open(in, O_RDONLY)) return -1;
    const std::int64_t size = input.Size();
    if (size <= 0 || size > (std::int64_t{1} << 34)) return -1;
    const BigBuffer bytes(static_cast<std::size_t>(size));
    if (bytes.get() == nullptr || input.ReadAt(bytes.get(), static_cast<std::size_t>(size), 0) != size) return -1;
    input.Close();

    struct Record {
        std::int64_t offset;
        int length;
        hptime_t start;
        std::int64_t count;
        std::int64_t index = 0;  // of its first sample in the trace
    };
    std::vector<Record> records;
    MSTrace trace{};   // what the trace group would hold: source, start, rate
    RecordPtr header;  // reused for every record
    std::int64_t at = 0;
    while (at < size) {
        const int room = static_cast<int>(std::min<std::int64_t>(size - at, 1 << 30));
        MSRecord* m = header.release();
        const int rc = msr_parse(bytes.get() + at, room, &m, 0, 0, 0);
        header.reset(m);
        if (rc != MS_NOERROR || m == nullptr || m->reclen <= 0) return -1;
        if (m->samplecnt > 0) {
            if (records.empty()) {
                std::memcpy(trace.network, m->network, sizeof trace.network);
                std::memcpy(trace.station, m->station, sizeof trace.station);
                std::memcpy(trace.location, m->location, sizeof trace.location);
                std::memcpy(trace.channel, m->channel, sizeof trace.channel);
                trace.samprate = m->samprate;
            } else if (std::strcmp(trace.network, m->network) != 0 || std::strcmp(trace.station, m->station) != 0 ||
                       std::strcmp(trace.location, m->location) != 0 || std::strcmp(trace.channel, m->channel) != 0 ||
                       m->samprate != trace.samprate) {
                return -1;
            }
            records.push_back({at, m->reclen, m->starttime, m->samplecnt});
        }
        at += m->reclen;
    }
    if (records.empty() || !(trace.samprate > 0.0)) return -1;

    // In time order each record must begin one interval after the last one ended: well
    // inside the half-interval tolerance of the trace group, so both join the same records.
    std::vector<std::size_t> order(records.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return records[a].start < records[b].start; });
    const double period = HPTMODULUS / trace.samprate;
    std::int64_t total = 0;
    for (const std::size_t r : order) {
        Record& rec = records[r];
        const double expected = static_cast<double>(records[order[0]].start) + static_cast<double>(total) * period;
        if (std::fabs(static_cast<double>(rec.start) - expected) > 0.25 * period) return -1;
        rec.index = total;
        total += rec.count;
    }
    trace.starttime = records[order[0]].start;
    trace.samplecnt = total;
    if (!FitsNpts(total, out)) return 3;

    // Records decode independently: the cores decode chunks of them in time order, each into
    // its place in one buffer, while this thread writes every chunk as soon as it is done.
    PendingFile file(out);
    const BigBuffer buffer(static_cast<std::size_t>(total) * sizeof(float));
    float* const samples = buffer.as<float>();
    if (!file.Ok() || samples == nullptr) return -1;
    auto decode = [&](const Record& rec, RecordPtr& decoded) {
        return DecodeRecord(bytes.get() + rec.offset, rec.length, rec.count, decoded, samples + rec.index);
    };
    {
        // The first record is decoded alone: the library settles its defaults on its first use.
        RecordPtr first;
        if (!decode(records[order[0]], first)) return -1;
    }
    std::vector<std::size_t> chunkStart;  // positions in `order`
    for (std::size_t k = 0; k < order.size(); ++k)
        if (k == 0 || records[order[k]].index - records[order[chunkStart.back()]].index >= (1 << 20))
            chunkStart.push_back(k);
    chunkStart.push_back(order.size());
    const std::size_t chunks = chunkStart.size() - 1;

    std::mutex lock;
    std::condition_variable ready;
    std::vector<char> done(chunks, 0);
    std::atomic<std::size_t> next{0};
    std::atomic<bool> decodeFailed{false};
    std::atomic<bool> stop{false};
    auto worker = [&] {
        RecordPtr decoded;
        for (std::size_t c = next++; c < chunks && !stop; c = next++) {
            bool ok = true;
            for (std::size_t k = chunkStart[c]; k < chunkStart[c + 1] && ok; ++k)
                ok = decode(records[order[k]], decoded);
            const std::lock_guard<std::mutex> hold(lock);
            if (!ok) decodeFailed = stop = true;
            done[c] = 1;
            ready.notify_all();
        }
    };
    // Helpers decode while this thread writes: at least one, however few the cores.
    const std::size_t cores = std::clamp<std::size_t>(HelperThreads::UsableCores(), 1, 4);
    SettleMSeedDecoding();  // before the helpers decode
    auto helpers = std::make_unique<HelperThreads>(static_cast<unsigned>(std::min(cores, chunks)));
    for (unsigned t = 0; t < helpers->Count(); ++t)
        helpers->Post(worker);

    const SacHeader h = MakeHeader(&trace, static_cast<std::size_t>(total));
    bool written = file.WriteAt(&h, sizeof h, 0);
    for (std::size_t c = 0; c < chunks && written; ++c) {
        {
            std::unique_lock<std::mutex> hold(lock);
            ready.wait(hold, [&] { return done[c] != 0 || decodeFailed; });
            if (decodeFailed) break;
        }
        const std::int64_t from = records[order[chunkStart[c]]].index;
        const std::int64_t to = c + 1 < chunks ? records[order[chunkStart[c + 1]]].index : total;
        written = file.WriteAt(samples + from, static_cast<std::size_t>(to - from) * sizeof(float),
                               static_cast<std::int64_t>(sizeof h) + from * 4);
    }
    stop = true;
    helpers.reset();  // each helper finishes the chunk it is in
    if (decodeFailed) return -1;
    if (!written || !file.Commit(true)) return CannotWrite(out);
    return 0;
}

// Whether the file's first bytes are a mini-SEED record's header; else why not, in words.
bool BeginsWithRecord(const char* path, std::string& why) {
    FileHandle f;
    if (!f.Open(path, O_RDONLY)) {
        why = errno == EINVAL ? "is not a regular file" : std::string("can not be read (") + std::strerror(errno) + ")";
        return false;
    }
    char head[256];
    const long long n = f.ReadAt(head, sizeof head, 0);
    if (n < 48) {
        why = n < 0 ? std::string("can not be read (") + std::strerror(errno) + ")"
                    : "is not a mini-SEED file: it is shorter than a record's header";
        return false;
    }
    if (ms_detect(head, static_cast<int>(n)) < 0) {
        why = "is not a mini-SEED file: it does not begin with a record";
        return false;
    }
    return true;
}

}  // namespace

namespace mseed {

int ConvertToSac(const char* in, const std::string& out) {
    // A file that does not begin with a record is named in one line: libmseed's own account
    // of what it tried quotes the file's bytes.
    if (std::string why; !BeginsWithRecord(in, why)) {
        std::fprintf(stderr, "ms2sac: %s %s\n", in, why.c_str());
        return 2;
    }
    const int fast = ConvertFast(in, out);
    if (fast == 0) RemoveLaterSegments(out, 1);
    return fast >= 0 ? fast : ConvertByRecords(in, out);
}

}  // namespace mseed
