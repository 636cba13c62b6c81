// SDS day files: their layout, the index of their records, the records a window needs, and the
// runs of samples they hold, read from the records' headers.
#include "sources/SdsDay.h"

#include "base/Handles.h"
#include "base/Mapped.h"
#include "base/mystd.h"
#include "sources/MSeedHeader.h"
#include "sources/MSeedSamples.h"

#include <fcntl.h>
#include <libmseed.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace sds {

bool Follows(std::int64_t start, double rate, std::int64_t count, std::int64_t next, double nextRate) {
    if (!MS_ISRATETOLERABLE(nextRate, rate)) return false;
    const double period = 1e6 / rate;
    const double expected = static_cast<double>(start) + static_cast<double>(count) * period;
    return std::fabs(static_cast<double>(next) - expected) <= 0.5 * period;
}

namespace {

// What scanning a mapped day file finds. The scan may be left by a long jump, so the scan itself
// holds nothing with a destructor: its records go into the day's vector, owned by the caller.
struct Scan {
    const char* bytes = nullptr;
    std::int64_t size = 0;
    char net[11] = "", sta[11] = "", loc[11] = "", chan[11] = "";  // each record's source
    MSRecord* header = nullptr;                                    // reused for every record
    std::vector<Record>* out = nullptr;
    std::int64_t stoppedAt = -1;  // where no whole record was found
    int stopCode = 0;
    std::int64_t foreignAt = -1;  // the first record of another source, and that source
    char foreign[48] = "";
    std::int64_t textAt = -1;  // the first text record
    bool adopt = false;        // the first record's source is the file's
    // Plain headers are read from the bytes once the first record, read both ways, agreed.
    bool quick = true;
    bool checked = false;
};

void ScanRecords(void* context) {
    Scan& s = *static_cast<Scan*>(context);
    auto take = [&s](std::int64_t at, const char* net, const char* sta, const char* loc, const char* chan, bool text,
                     int length, std::int64_t start, std::int64_t count, double rate) {
        if (s.adopt) {
            s.adopt = false;
            CopyText(s.net, net);
            CopyText(s.sta, sta);
            CopyText(s.loc, loc);
            CopyText(s.chan, chan);
        }
        const bool ours = std::strcmp(s.net, net) == 0 && std::strcmp(s.sta, sta) == 0 &&
                          std::strcmp(s.loc, loc) == 0 && std::strcmp(s.chan, chan) == 0;
        if (!ours) {
            if (s.foreignAt < 0) {
                s.foreignAt = at;
                std::snprintf(s.foreign, sizeof s.foreign, "%s.%s.%s.%s", net, sta, loc, chan);
            }
        } else if (text) {
            if (s.textAt < 0) s.textAt = at;
        } else if (count > 0 && rate > 0.0 && std::isfinite(rate)) {
            s.out->push_back(Record{at, length, start, count, rate, 0});
        }
    };
    for (std::int64_t at = 0; at < s.size;) {
        QuickHeader q;
        if (s.checked && s.quick && ReadQuickHeader(s.bytes + at, s.size - at, q)) {
            take(at, q.network, q.station, q.location, q.channel, false, q.reclen, q.start, q.count, q.rate);
            at += q.reclen;
            // Each header is on a page of its own: the one a few records on is asked for now,
            // so that it is in the cache when its turn comes (a prefetch never faults).
            if (at + 4 * std::int64_t{q.reclen} < s.size) __builtin_prefetch(s.bytes + at + 4 * std::int64_t{q.reclen});
            continue;
        }
        const int room = static_cast<int>(std::min<std::int64_t>(s.size - at, 1 << 30));
        // Parsing without the data reads the record and writes only the MSRecord.
        const int rc = msr_parse(const_cast<char*>(s.bytes + at), room, &s.header, 0, 0, 0);
        const MSRecord* m = s.header;
        if (rc != MS_NOERROR || m == nullptr || m->reclen <= 0 || m->reclen > room) {
            s.stoppedAt = at;
            s.stopCode = rc;
            return;
        }
        if (!s.checked) {
            s.checked = true;
            if (ReadQuickHeader(s.bytes + at, s.size - at, q))
                s.quick = q.reclen == m->reclen && q.start == m->starttime && q.count == m->samplecnt &&
                          q.rate == m->samprate && q.encoding == m->encoding &&
                          std::strcmp(q.network, m->network) == 0 && std::strcmp(q.station, m->station) == 0 &&
                          std::strcmp(q.location, m->location) == 0 && std::strcmp(q.channel, m->channel) == 0;
        }
        take(at, m->network, m->station, m->location, m->channel, m->encoding == DE_ASCII, m->reclen, m->starttime,
             m->samplecnt, m->samprate);
        at += m->reclen;
    }
}

}  // namespace

bool BuildIndex(DayIndex& day, bool named) {
    const char* name = day.path.c_str();
    FileHandle f;
    if (!f.Open(name, O_RDONLY)) {
        day.faults.push_back(Format("\tError: %s can not be opened!\n", name));
        return false;
    }
    const std::int64_t size = f.OpenedSize();
    if (size <= 0 || size > kMaxDayFile) {
        day.faults.push_back(Format("\tError: %s is empty or too large for a day file and is passed over!\n", name));
        return false;
    }
    // The file is mapped, not copied: only the record headers are read.
    MappedFile map;
    if (!map.Map(f.Fd(), size)) {
        day.faults.push_back(Format("\tError: %s can not be read!\n", name));
        return false;
    }
    // NET.STA.LOC.CHAN.D.YEAR.DDD: the source each record must have.
    const std::string base = name + day.path.rfind('/') + 1;
    std::vector<std::string> parts;
    for (std::size_t at = 0;;) {
        const auto dot = base.find('.', at);
        parts.push_back(base.substr(at, dot == std::string::npos ? std::string::npos : dot - at));
        if (dot == std::string::npos) break;
        at = dot + 1;
    }
    if (named && parts.size() != 7) return false;
    Scan scan;
    scan.bytes = map.Data();
    scan.size = size;
    scan.adopt = !named;
    if (named) {
        CopyText(scan.net, parts[0]);
        CopyText(scan.sta, parts[1]);
        CopyText(scan.loc, parts[2]);
        CopyText(scan.chan, parts[3]);
    }
    day.records.reserve(static_cast<std::size_t>(size / 4096 + 16));  // most records are 4096 bytes
    scan.out = &day.records;
    const bool whole = ReadGuarded(map, ScanRecords, &scan);
    const RecordPtr header(scan.header);
    if (!whole) {
        day.records.clear();
        day.faults.push_back(Format("\tError: %s was cut short while it was read and is passed over!\n", name));
        return false;
    }
    if (scan.stoppedAt >= 0)
        day.faults.push_back(
            Format("\tError: %s holds no whole mini-SEED record at byte %lld (%s); the rest of the "
                   "file is passed over!\n",
                   name, static_cast<long long>(scan.stoppedAt), scan.stopCode > 0 ? "truncated" : "not mini-SEED"));
    if (scan.foreignAt >= 0)
        day.faults.push_back(Format("\tError: %s holds a record of %s at byte %lld; such records are passed over!\n",
                                    name, scan.foreign, static_cast<long long>(scan.foreignAt)));
    if (scan.textAt >= 0)
        day.faults.push_back(Format("\tWarning: %s holds a text record at byte %lld; it is passed over!\n", name,
                                    static_cast<long long>(scan.textAt)));
    // Records of a day file are in time order; where they are not, they are put in it.
    const auto earlier = [](const Record& a, const Record& b) { return a.start < b.start; };
    if (!std::is_sorted(day.records.begin(), day.records.end(), earlier))
        std::stable_sort(day.records.begin(), day.records.end(), earlier);

    // Records that follow each other within half an interval are one segment.
    bool rateChanged = false;
    for (std::size_t i = 0; i < day.records.size(); ++i) {
        Record& r = day.records[i];
        Segment* s = day.segments.empty() ? nullptr : &day.segments.back();
        bool joins = false;
        if (s != nullptr) {
            // Rates that differ by less than libmseed's tolerance are one rate.
            if (!MS_ISRATETOLERABLE(r.rate, s->rate)) {
                if (!rateChanged)
                    day.faults.push_back(
                        Format("\tWarning: the sample rate changes inside %s (%g to %g Hz); a new "
                               "segment begins!\n",
                               name, s->rate, r.rate));
                rateChanged = true;
            } else {
                joins = Follows(s->start, s->rate, s->count, r.start, r.rate);
            }
        }
        if (!joins) {
            Segment n;
            n.start = r.start;
            n.rate = r.rate;
            n.first = i;
            day.segments.push_back(n);
            s = &day.segments.back();
        }
        r.index = s->count;
        s->count += r.count;
        s->last = i + 1;
    }
    return true;
}

bool ReadRuns(const std::string& path, bool named, std::vector<Run>& runs, std::vector<std::string>& faults) {
    DayIndex day;
    day.path = path;
    const bool read = BuildIndex(day, named);
    faults = std::move(day.faults);
    runs.clear();
    // The records in time order, each added to the run it goes on (one of the last few begun:
    // two runs that overlap interleave their records), else beginning a run of its own.
    constexpr std::size_t kOpenRuns = 8;
    for (const Record& r : day.records) {
        bool joined = false;
        for (std::size_t k = runs.size(); k > 0 && k + kOpenRuns > runs.size() && !joined; --k) {
            Run& run = runs[k - 1];
            if (Follows(run.start, run.rate, run.count, r.start, r.rate)) {
                run.count += r.count;
                joined = true;
            }
        }
        if (!joined) runs.push_back({r.start, r.rate, r.count});
    }
    return read;
}

void ReadLayout(DayFile& day) {
    // A day file as the field's tools write it: records of one length, one after another in
    // time order, all of its own channel. The first and the last record are read to see it
    // is so; the rest are found by their start times when a window needs them.
    FileHandle f;
    if (day.size <= 0 || !f.Open(day.path.c_str(), O_RDONLY)) return;
    std::vector<char> bytes(static_cast<std::size_t>(std::min<std::int64_t>(day.size, 4096)));
    QuickHeader q;
    if (f.ReadAt(bytes.data(), bytes.size(), 0) != static_cast<long long>(bytes.size()) ||
        !ReadQuickHeader(bytes.data(), static_cast<std::int64_t>(bytes.size()), q))
        return;
    // The header words read straight must be what libmseed reads of the same record.
    MSRecord* parsed = nullptr;
    const int rc = msr_parse(bytes.data(), static_cast<int>(bytes.size()), &parsed, q.reclen, 0, 0);
    const RecordPtr hold(parsed);
    if (rc != MS_NOERROR || parsed == nullptr || parsed->reclen != q.reclen || parsed->starttime != q.start ||
        parsed->samplecnt != q.count || parsed->samprate != q.rate || parsed->encoding != q.encoding)
        return;
    // NET.STA.LOC.CHAN.D.YEAR.DDD: the source each record must have.
    const std::string base = day.path.substr(day.path.rfind('/') + 1);
    const std::string source = Format("%s.%s.%s.%s.", q.network, q.station, q.location, q.channel);
    if (base.compare(0, source.size(), source) != 0 || day.size % q.reclen != 0) return;
    QuickHeader last;
    bytes.resize(static_cast<std::size_t>(q.reclen));
    if (f.ReadAt(bytes.data(), bytes.size(), day.size - q.reclen) != q.reclen ||
        !ReadQuickHeader(bytes.data(), q.reclen, last) || last.reclen != q.reclen || last.start < q.start ||
        std::strcmp(last.channel, q.channel) != 0 || std::strcmp(last.location, q.location) != 0 ||
        std::strcmp(last.station, q.station) != 0 || std::strcmp(last.network, q.network) != 0)
        return;
    day.reclen = q.reclen;
    day.records = day.size / q.reclen;
    day.firstStart = q.start;
    day.lastStart = last.start;
    day.rate = q.rate;
    CopyText(day.net, q.network);
    CopyText(day.sta, q.station);
    CopyText(day.loc, q.location);
    CopyText(day.chan, q.channel);
}

namespace {

bool SameSource(const QuickHeader& q, const char* net, const char* sta, const char* loc, const char* chan) {
    return std::strcmp(q.network, net) == 0 && std::strcmp(q.station, sta) == 0 && std::strcmp(q.location, loc) == 0 &&
           std::strcmp(q.channel, chan) == 0;
}

}  // namespace

bool Search(const DayFile& day, std::int64_t lo, std::int64_t hi, std::vector<Record>& records, Bytes& bytes) {
    records.clear();
    bytes.clear();
    if (day.firstStart > hi) return true;  // the file begins after the window
    FileHandle f;
    if (!f.Open(day.path.c_str(), O_RDONLY)) return false;
    const int length = day.reclen;
    const auto plain = [&](const char* p, QuickHeader& q) {
        return ReadQuickHeader(p, length, q) && q.reclen == length &&
               SameSource(q, day.net, day.sta, day.loc, day.chan) && MS_ISRATETOLERABLE(q.rate, day.rate);
    };
    std::vector<char> one(static_cast<std::size_t>(length));
    const auto startOf = [&](std::int64_t k, std::int64_t& t) {
        QuickHeader q;
        if (f.ReadAt(one.data(), one.size(), k * length) != length || !plain(one.data(), q)) return false;
        t = q.start;
        return true;
    };

    // The last record to begin by lo (the first record when none does). The start times grow
    // about evenly through a day file: each step guesses where lo lies between the records
    // that bracket it and reads the record next to the guess too, so two or three steps find
    // it; after four, the steps halve the bracket.
    std::int64_t k0 = 0;
    if (day.lastStart <= lo) {
        k0 = day.records - 1;
    } else if (day.firstStart <= lo) {
        std::int64_t a = 0, b = day.records - 1;  // start(a) <= lo < start(b)
        std::int64_t ta = day.firstStart, tb = day.lastStart;
        const auto probe = [&](std::int64_t k) {
            std::int64_t t = 0;
            if (!startOf(k, t) || t < ta || t > tb) return false;  // not in time order
            if (t <= lo) {
                a = k;
                ta = t;
            } else {
                b = k;
                tb = t;
            }
            return true;
        };
        for (int step = 0; b - a > 1; ++step) {
            std::int64_t k = a + (b - a) / 2;
            if (step < 4 && tb > ta)
                k = a + static_cast<std::int64_t>(static_cast<double>(lo - ta) / static_cast<double>(tb - ta) *
                                                  static_cast<double>(b - a));
            k = std::clamp<std::int64_t>(k, a + 1, b - 1);
            if (!probe(k)) return false;
            if (step < 4 && b - a > 1) {
                const std::int64_t next = a == k ? k + 1 : k - 1;
                if (next > a && next < b && !probe(next)) return false;
            }
        }
        k0 = a;
    }

    // The records from k0 on, read together: as many as the window spans at the file's
    // average pace, then more while they begin by hi.
    const double pace = day.records > 1
                            ? static_cast<double>(day.lastStart - day.firstStart) / static_cast<double>(day.records - 1)
                            : 0;
    std::int64_t want = pace > 0.0 ? static_cast<std::int64_t>(static_cast<double>(hi - lo) / pace) + 3 : day.records;
    for (std::int64_t k = k0; k < day.records;) {
        const std::int64_t n = std::clamp<std::int64_t>(want, 1, day.records - k);
        const std::size_t base = bytes.size();
        const auto size = static_cast<std::size_t>(n * length);
        bytes.resize(base + size);
        if (f.ReadAt(bytes.data() + base, size, k * length) != static_cast<long long>(size)) return false;
        for (std::int64_t i = 0; i < n; ++i) {
            const std::size_t at = base + static_cast<std::size_t>(i * length);
            QuickHeader q;
            if (!plain(bytes.data() + at, q)) return false;
            if (q.start > hi) {
                bytes.resize(at);
                return true;
            }
            if (!records.empty() && q.start < records.back().start) return false;
            records.push_back(Record{(k + i) * length, length, q.start, q.count, q.rate, 0, at});
        }
        k += n;
        want = 8;
    }
    return true;
}

bool FromIndex(const DayFile& day, std::int64_t lo, std::int64_t hi, std::vector<Record>& records, Bytes& bytes) {
    records.clear();
    bytes.clear();
    const DayIndex& index = *day.index;
    const auto later = [](std::int64_t t, const Record& r) { return t < r.start; };
    for (const Segment& s : index.segments) {
        const auto first = index.records.begin() + static_cast<std::ptrdiff_t>(s.first);
        const auto last = index.records.begin() + static_cast<std::ptrdiff_t>(s.last);
        auto lower = std::upper_bound(first, last, lo, later);
        if (lower != first) --lower;
        for (auto r = lower; r != last && r->start <= hi; ++r) {
            records.push_back(*r);
            records.back().segment = s.start;
        }
    }
    if (records.empty()) return true;
    FileHandle f;
    if (!f.Open(day.path.c_str(), O_RDONLY)) return false;
    // Records next to each other in the file are read together.
    for (std::size_t i = 0; i < records.size();) {
        std::size_t j = i + 1;
        while (j < records.size() && records[j].offset == records[j - 1].offset + records[j - 1].length)
            ++j;
        const std::int64_t begin = records[i].offset;
        const auto size = static_cast<std::size_t>(records[j - 1].offset + records[j - 1].length - begin);
        const std::size_t base = bytes.size();
        bytes.resize(base + size);
        if (f.ReadAt(bytes.data() + base, size, begin) != static_cast<long long>(size)) {
            records.resize(i);
            bytes.resize(base);
            return false;
        }
        for (std::size_t k = i; k < j; ++k)
            records[k].at = base + static_cast<std::size_t>(records[k].offset - begin);
        i = j;
    }
    return true;
}

}  // namespace sds
