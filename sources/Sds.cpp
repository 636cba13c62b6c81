// CSds: SDS archives of mini-SEED day files, decoded in the process with libmseed.
#include "sources/Sds.h"

#include "base/Helper.h"
#include "base/Mapped.h"
#include "base/Scan.h"
#include "sources/MSeedHeader.h"
#include "sources/MSeedSamples.h"

#include <dirent.h>
#include <fcntl.h>
#include <libmseed.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <thread>

namespace {

constexpr std::size_t kKeptDays = 16;
// A day file larger than this is not read (a day of 1 kHz float samples is 350 MB).
constexpr std::int64_t kMaxDayFile = std::int64_t{1} << 31;
constexpr std::size_t kMaxSdsAnswer = kMaxText;

bool ValidCode(const std::string& code, std::size_t maxLen) {
    if (code.size() > maxLen) return false;
    return std::all_of(code.begin(), code.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
}

}  // namespace

CSds::CSds() : helpers_(HelperThreads::Wanted(kMostHelpers)) {
    nFormat = 6;
    SettleMSeedDecoding();  // here, before a helper decodes
}

void CSds::SetStation(const char* net, const char* sta) {
    net_ = net != nullptr ? net : "";
    sta_ = sta != nullptr ? sta : "";
}

bool CSds::SetSelection(const std::string& text) {
    std::string sel = Stripped(text);
    std::string loc;
    const auto dot = sel.find('.');
    if (dot != std::string::npos) {
        loc = sel.substr(0, dot);
        sel = sel.substr(dot + 1);
    }
    if (sel.size() != 2 || !ValidCode(sel, 2) || !ValidCode(loc, 2)) return false;
    CopyText(szLocation, loc);
    CopyText(szBand, sel);
    return true;
}

int CSds::SetHomeDir(const char* dir, int /*create*/) {
    if (dir != nullptr) {
        AcceptHomeDir(dir);
        return RequireHomeDir("\t");
    }
    std::fputs("\tThe structure of SDS data should be like \n\t\te.g. (Home dir)", stdout);
    std::fputs("/year/NET/STA/CHAN.D/NET.STA.LOC.CHAN.D.year.ddd\n", stdout);
    std::fputs("Input SDS channels (LOC.BI or BI), Home Dir (e.g.: 00.BH, /data/sds):", stdout);
    // Given on the command line, the channels and the home form the same one-line answer.
    const std::string* givenHome = GivenAnswer(Question::Home);
    const std::string* givenChannels = GivenAnswer(Question::Channels);
    const std::string line =
        givenHome != nullptr
            ? TakeGivenAnswer((givenChannels != nullptr ? *givenChannels : "") + ", " + *givenHome, kMaxSdsAnswer)
            : ReadAnswer(kMaxSdsAnswer);
    const auto comma = line.find(',');
    if (comma == std::string::npos || !SetSelection(line.substr(0, comma))) {
        std::printf("\tError: The SDS channels (%s) are not LOC.BI or BI (e.g. 00.BH)!\n",
                    comma == std::string::npos ? "" : Stripped(line.substr(0, comma)).c_str());
        FatalExit(0);
    }
    std::printf("channels = %s%s%s?\n", szLocation, szLocation[0] != '\0' ? "." : "", szBand);
    std::string home = line.substr(comma + 1);
    trim(home);
    AcceptHomeDir(home.c_str());
    return RequireHomeDir("\t");
}

CUserTime CSds::TimeOf(std::int64_t micros) {
    std::int64_t sec = micros / 1000000;
    std::int64_t usec = micros % 1000000;
    if (usec < 0) {
        usec += 1000000;
        --sec;
    }
    const std::time_t t = static_cast<std::time_t>(sec);
    struct tm cal {};
    gmtime_r(&t, &cal);
    // Whole milliseconds through the calendar, the rest added: a record's start keeps its
    // microseconds, as a SAC file's B does.
    CUserTime u;
    u.SetTime(cal.tm_year + 1900, 0, cal.tm_yday + 1, cal.tm_hour, cal.tm_min, cal.tm_sec,
              static_cast<int>(usec / 1000));
    return u + static_cast<double>(usec % 1000) * 1e-6;
}

void CSds::ReportIndex(const char* name, const std::string& text) {
    // A file indexed again (it changed, or it was read in the tick of its last change) names
    // its faults once in the run, not once per reading.
    if (indexReported_.insert(std::string(name) + '\n' + text).second) ReportFile(name, text);
}

// What scanning a mapped day file finds. The scan may be left by a long jump, so the scan itself
// holds nothing with a destructor: its records go into the day's vector, owned by the caller.
struct CSds::Scan {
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

void CSds::ScanRecords(void* context) {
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

bool CSds::BuildIndex(DayIndex& day, bool named) {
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
            const double period = 1e6 / s->rate;
            const double expected = static_cast<double>(s->start) + static_cast<double>(s->count) * period;
            // Rates that differ by less than libmseed's tolerance are one rate.
            if (!MS_ISRATETOLERABLE(r.rate, s->rate)) {
                if (!rateChanged)
                    day.faults.push_back(
                        Format("\tWarning: the sample rate changes inside %s (%g to %g Hz); a new "
                               "segment begins!\n",
                               name, s->rate, r.rate));
                rateChanged = true;
            } else {
                joins = std::fabs(static_cast<double>(r.start) - expected) <= 0.5 * period;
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

bool CSds::ReadRuns(const std::string& path, bool named, std::vector<Run>& runs, std::vector<std::string>& faults) {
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
            if (!MS_ISRATETOLERABLE(r.rate, run.rate)) continue;
            const double period = 1e6 / run.rate;
            const double expected = static_cast<double>(run.start) + static_cast<double>(run.count) * period;
            if (std::fabs(static_cast<double>(r.start) - expected) <= 0.5 * period) {
                run.count += r.count;
                joined = true;
            }
        }
        if (!joined) runs.push_back({r.start, r.rate, r.count});
    }
    return read;
}

void CSds::ReadLayout(DayFile& day) {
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

std::shared_ptr<CSds::DayFile> CSds::Day(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    const std::int64_t mtime = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    for (auto it = days_.begin(); it != days_.end(); ++it) {
        if ((*it)->path != path) continue;
        if ((*it)->settled && (*it)->mtimeNs == mtime && (*it)->size == static_cast<std::int64_t>(st.st_size)) {
            days_.splice(days_.begin(), days_, it);
            return days_.front();
        }
        days_.erase(it);
        break;
    }
    auto day = std::make_shared<DayFile>();
    day->path = path;
    day->mtimeNs = mtime;
    day->size = static_cast<std::int64_t>(st.st_size);
    day->settled = Settled(st.st_mtim);
    if (day->size > kMaxDayFile) {
        ReportIndex(path.c_str(),
                    Format("\tError: %s is too large for a day file and is passed over!\n", path.c_str()));
        return nullptr;
    }
    ReadLayout(*day);
    if (day->reclen == 0) IndexWhole(*day);
    days_.push_front(day);
    if (days_.size() > kKeptDays) days_.pop_back();
    return day;
}

void CSds::IndexWhole(DayFile& day) {
    auto index = std::make_shared<DayIndex>();
    index->path = day.path;
    BuildIndex(*index);
    // What the reading found is said here, once a run; a file that reads whole but is not
    // plain records in time order is named too, as it is read whole for every window.
    for (const std::string& fault : index->faults)
        ReportIndex(day.path.c_str(), fault);
    if (index->faults.empty() && !index->records.empty())
        ReportIndex(day.path.c_str(), Format("\tWarning: the records of %s are not of one length in time order; the "
                                             "file is read whole!\n",
                                             day.path.c_str()));
    day.reclen = 0;
    day.index = std::move(index);
}

namespace {

bool SameSource(const QuickHeader& q, const char* net, const char* sta, const char* loc, const char* chan) {
    return std::strcmp(q.network, net) == 0 && std::strcmp(q.station, sta) == 0 && std::strcmp(q.location, loc) == 0 &&
           std::strcmp(q.channel, chan) == 0;
}

std::int64_t Micros(const CUserTime& t) {
    return static_cast<std::int64_t>(t.tEpoch) * 1000000 + static_cast<std::int64_t>(std::llround(t.dFrac * 1e6));
}

}  // namespace

bool CSds::Search(const DayFile& day, std::int64_t lo, std::int64_t hi, std::vector<Record>& records, Bytes& bytes) {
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

bool CSds::FromIndex(const DayFile& day, std::int64_t lo, std::int64_t hi, std::vector<Record>& records, Bytes& bytes) {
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

void CSds::AddPieces(const std::string& path, std::vector<Record>& records, Bytes& bytes, std::int64_t grid,
                     const CUserTime& windowStart, const CUserTime& to,
                     std::vector<std::shared_ptr<const Piece>>& into) {
    if (records.empty()) return;
    auto shared = std::make_shared<const Bytes>(std::move(bytes));
    std::shared_ptr<Piece> piece;
    const auto keep = [&] {
        if (piece && Overlaps(*piece, windowStart, to)) {
            piece->name = Format("%s#%lld", path.c_str(), static_cast<long long>(piece->start));
            into.push_back(std::move(piece));
        }
        piece.reset();
    };
    // Records that follow each other within half an interval are one piece.
    for (Record& r : records) {
        bool joins = false;
        if (piece && MS_ISRATETOLERABLE(r.rate, piece->rate)) {
            const double period = 1e6 / piece->rate;
            const double expected = static_cast<double>(piece->start) + static_cast<double>(piece->count) * period;
            joins = std::fabs(static_cast<double>(r.start) - expected) <= 0.5 * period;
        }
        if (!joins) {
            keep();
            piece = std::make_shared<Piece>();
            piece->path = path;
            piece->start = r.start;
            piece->rate = r.rate;
            piece->bytes = shared;
            piece->origin = r.start;
            if (r.segment >= 0) {
                piece->origin = r.segment;
                piece->originIndex = r.index;
            } else {
                // Found by search, the records before it are not known: the file's first record
                // is taken as its origin where this one lies on its grid, within a hundredth of
                // an interval (the jitter of time stamps; a run that restarts off the grid after
                // a gap counts from its own start).
                const double period = 1e6 / r.rate;
                const double steps = std::round(static_cast<double>(r.start - grid) / period);
                if (steps >= 0.0 && std::fabs(static_cast<double>(r.start - grid) - steps * period) <= 0.01 * period) {
                    piece->origin = grid;
                    piece->originIndex = static_cast<std::int64_t>(steps);
                }
            }
        }
        r.index = piece->count;
        piece->count += r.count;
        piece->records.push_back(r);
    }
    keep();
}

// ---------------------------------------------------------------- decoding ahead

struct CSds::Ahead {
    // A record is free, being decoded by a helper, decoded, not decoded, or taken by the main
    // thread (which then decodes it itself).
    enum : int { kFree, kBusy, kDone, kFailed, kMine };
    struct Item {
        std::atomic<int> state{kFree};
        float* samples = nullptr;  // its place in the plan's block of samples
    };
    std::vector<std::shared_ptr<const Piece>> pieces;
    std::vector<std::size_t> base;  // each piece's first item
    std::unique_ptr<Item[]> items;
    // A helper counts itself in before it looks whether the plan is cancelled, and out when it
    // is through with a record: once the plan is cancelled and none is in, no helper touches
    // the samples again, and their block serves the next plan.
    std::atomic<bool> cancelled{false};
    std::atomic<int> inside{0};
    int block = 0;    // which of the source's two blocks holds its samples
    std::mutex lock;  // held to change a state away from kBusy, so that no waiter misses it
    std::condition_variable settled;

    Item* Find(const Piece* piece, std::size_t r) {
        for (std::size_t i = 0; i < pieces.size(); ++i)
            if (pieces[i].get() == piece) return r < pieces[i]->records.size() ? &items[base[i] + r] : nullptr;
        return nullptr;
    }
};

std::vector<std::string> CSds::DayFilePaths(const CUserTime& day) const {
    const int year = day.tmCal.tm_year;
    const int doy = day.tmCal.tm_yday;
    const std::string staDir = Format("%s%04d/%s/%s/", szHomeDir, year, net_.c_str(), sta_.c_str());
    std::vector<std::string> paths;
    DirHandle d(opendir(staDir.c_str()));
    if (!d) return paths;
    const std::string prefix = szBand;
    std::vector<std::string> channels;
    while (struct dirent* e = readdir(d.get())) {
        const std::string n = e->d_name;
        // CHAN.D with CHAN = band, instrument and one component character.
        if (n.size() == 5 && n.compare(0, 2, prefix) == 0 && n.compare(3, 2, ".D") == 0)
            channels.push_back(n.substr(0, 3));
    }
    std::sort(channels.begin(), channels.end());
    for (const std::string& chan : channels) {
        std::string path = Format("%s%s.D/%s.%s.%s.%s.D.%04d.%03d", staDir.c_str(), chan.c_str(), net_.c_str(),
                                  sta_.c_str(), szLocation, chan.c_str(), year, doy);
        if (access(path.c_str(), F_OK) == 0) paths.push_back(std::move(path));
    }
    return paths;
}

int CSds::GetAllDirFileNamesIn(CUserTime& from, CUserTime& to) {
    ResetSearch();
    Stop(ahead_);  // the last window's pieces are let go
    pieces_.clear();
    open_.reset();
    Prepared prepared = std::move(next_);
    next_ = Prepared{};
    if (to < from) {
        Stop(prepared.plan);
        return 0;
    }
    if (net_.empty()) {
        if (!reportedNoChannel_)
            ShowErrWarn(
                Format("\tError: the station list gives no network code for station %s; the SDS archive "
                       "can not be searched!\n",
                       sta_.c_str()));
        reportedNoChannel_ = true;
        return 0;
    }
    // The window, and the records from a second before it to a second after it.
    const CUserTime windowStart = from + kSearchLead;
    windowHour_ = (windowStart.tEpoch - ((windowStart.tEpoch % 3600) + 3600) % 3600) * 1000000;
    windowOnHour_ = windowStart.tEpoch * 1000000 == windowHour_ && windowStart.dFrac == 0.0;
    const std::int64_t lo = Micros(windowStart) - 1000000;
    const std::int64_t hi = Micros(to) + 1000000;
    const bool ready = prepared.plan && prepared.lo == lo && prepared.hi == hi;
    bool anyChannel = false;
    std::vector<Record> records;
    Bytes bytes;
    // A record that crosses midnight lies in the file of the day it starts in: the day
    // before the window is looked at too.
    for (CUserTime day = windowStart - 86400.0; day - to <= 86400.0; day = day + 86400.0) {
        for (const std::string& path : DayFilePaths(day)) {
            anyChannel = true;
            if (path.size() + 21 > kMaxText) {
                if (FirstWarningAbout(path))
                    ShowErrWarn(Format("\tWarning: the path %s is longer than 255 characters and is passed over!\n",
                                       path.c_str()));
                continue;
            }
            const std::shared_ptr<DayFile> file = Day(path);
            if (file == nullptr) continue;
            // Found while the last window was cut, where the file is as it was then.
            const auto found = std::find_if(prepared.files.begin(), prepared.files.end(),
                                            [&](const auto& f) { return ready && f.first == file; });
            if (found != prepared.files.end()) {
                pieces_.insert(pieces_.end(), found->second.begin(), found->second.end());
                continue;
            }
            if (file->reclen > 0 && !Search(*file, lo, hi, records, bytes)) IndexWhole(*file);
            if (file->reclen == 0 && !FromIndex(*file, lo, hi, records, bytes))
                ReportIndex(path.c_str(), Format("\tError: %s can not be read!\n", path.c_str()));
            AddPieces(path, records, bytes, file->firstStart, windowStart, to, pieces_);
        }
    }
    for (const auto& piece : pieces_) {
        szFiles.push_back(piece->name);
        if (++nFiles >= kMaxFiles) {
            ShowErrWarn(
                Format("\tWarning: There can be more files matched! But only %d  files are selected.\n", nFiles));
            pieces_.resize(static_cast<std::size_t>(nFiles));
            break;
        }
    }
    if (!anyChannel && !reportedNoChannel_ && nFiles == 0) {
        // Said once: the selection may simply not cover this event's days.
        ShowErrWarn(Format("\tWarning: no channel %s%s%s? of %s.%s was found in the SDS archive %s!\n", szLocation,
                           szLocation[0] != '\0' ? "." : "", szBand, net_.c_str(), sta_.c_str(), szHomeDir));
        reportedNoChannel_ = true;
    }
    RebuildCmps();
    // The plan made ahead serves when it holds every piece; else one is made now.
    const bool covered = ready && std::all_of(pieces_.begin(), pieces_.end(), [&](const auto& piece) {
                             return prepared.plan->Find(piece.get(), 0) != nullptr;
                         });
    if (covered) {
        ahead_ = std::move(prepared.plan);
    } else {
        Stop(prepared.plan);
        ahead_ = Plan(pieces_);
    }
    return nFiles;
}

void CSds::Upcoming(const CUserTime& from, const CUserTime& to) {
    Stop(next_.plan);
    next_ = Prepared{};
    if (helpers_ == 0 || to < from) return;
    // Only plain day files read already, and quietly: a file that needs more is read, and
    // what it holds said, when its window comes.
    const CUserTime windowStart = from + kSearchLead;
    next_.lo = Micros(windowStart) - 1000000;
    next_.hi = Micros(to) + 1000000;
    std::vector<Record> records;
    Bytes bytes;
    std::vector<std::shared_ptr<const Piece>> all;
    for (const auto& file : days_) {
        if (file->reclen == 0 || file->firstStart > next_.hi || file->lastStart + 86400000000LL < next_.lo) continue;
        if (!Search(*file, next_.lo, next_.hi, records, bytes)) continue;
        std::vector<std::shared_ptr<const Piece>> pieces;
        AddPieces(file->path, records, bytes, file->firstStart, windowStart, to, pieces);
        all.insert(all.end(), pieces.begin(), pieces.end());
        next_.files.emplace_back(file, std::move(pieces));
    }
    next_.plan = Plan(all);
}

char CSds::GetChannel(const char* name) {
    // .../CHAN.D/NET.STA.LOC.CHAN.D.YEAR.DDD#START: the channel's last character.
    const char* slash = std::strrchr(name, '/');
    if (slash == nullptr || slash - name < 3) return 0;
    return slash[-3];
}

CUserTime CSds::CheckFileName(const char* name) {
    for (const auto& piece : pieces_)
        if (piece->name == name) return TimeOf(piece->start);
    return CUserTime();
}

std::int64_t CSds::FirstShown(const Piece& p) const {
    // An hourly archive of the same samples keeps those before the hour of the window start in
    // the file before, which the slicing does not open: they are not shown either, unless the
    // window begins exactly on the hour (then the sample before it is taken, as inside a file).
    // Counted on the piece's grid, from its origin.
    const std::int64_t end = p.originIndex + p.count;
    if (windowOnHour_ || p.origin >= windowHour_) return 0;
    const double period = 1e6 / p.rate;
    const double skip = std::ceil((static_cast<double>(windowHour_ - p.origin) - 0.5) / period);
    return skip >= static_cast<double>(end) ? end : static_cast<std::int64_t>(skip);
}

int CSds::SetFileName(const char* name, int /*mode*/) {
    open_.reset();
    decodedRecord_ = SIZE_MAX;
    if (name == nullptr || !CopyText(szFileName, name)) return 0;
    std::shared_ptr<const Piece> piece;
    for (const auto& p : pieces_)
        if (p->name == name) piece = p;
    if (!piece) return 0;
    // The source shows the samples from the first shown on the piece's grid, counted from its
    // origin, so that their times are reckoned as from the whole run of samples whatever window
    // found the piece; it holds those the window needs (from a second before it).
    // A piece that follows a gap on its run's grid begins at its own first sample.
    const std::int64_t first = std::max(FirstShown(*piece), piece->originIndex);
    if (first >= piece->originIndex + piece->count) return 0;
    open_ = std::move(piece);
    first_ = first;
    pos_ = std::max<std::int64_t>(first - open_->originIndex, 0);
    dDelta = 1.0 / open_->rate;
    nPts = static_cast<int>(std::min<std::int64_t>(open_->originIndex + open_->count - first, INT32_MAX));
    utBegin = TimeOf(open_->origin) + static_cast<double>(first) * dDelta;
    utEnd = utBegin + dDelta * (static_cast<double>(nPts) - 1.0);
    utRef = utBegin;
    return 1;
}

void CSds::ReportUndecodable(std::size_t r) {
    ReportFile(open_->path.c_str(), Format("\tError: the record at byte %lld of %s does not decode; the segment "
                                           "ends there!\n",
                                           static_cast<long long>(open_->records[r].offset), open_->path.c_str()));
}

bool CSds::Decode(std::size_t r) {
    if (decodedRecord_ == r) return true;
    const Record& rec = open_->records[r];
    decoded_.resize(static_cast<std::size_t>(rec.count));
    if (!DecodeRecord(open_->bytes->data() + rec.at, rec.length, rec.count, parsed_, decoded_.data())) {
        ReportUndecodable(r);
        decodedRecord_ = SIZE_MAX;
        return false;
    }
    decodedRecord_ = r;
    return true;
}

void CSds::Stop(std::shared_ptr<Ahead>& plan) {
    if (!plan) return;
    plan->cancelled = true;  // its records are not wanted any more
    // A helper finishes the record it is in: microseconds.
    while (!WaitAwake([&plan] { return plan->inside.load() == 0; }))
        std::this_thread::yield();
    blockUsed_[plan->block] = false;
    plan.reset();
}

std::shared_ptr<CSds::Ahead> CSds::Plan(const std::vector<std::shared_ptr<const Piece>>& pieces) {
    if (helpers_ == 0 || pieces.empty()) return nullptr;
    auto plan = std::make_shared<Ahead>();
    std::size_t count = 0;
    std::int64_t samples = 0;
    for (const auto& piece : pieces) {
        plan->pieces.push_back(piece);
        plan->base.push_back(count);
        count += piece->records.size();
        samples += piece->count;
    }
    plan->items = std::make_unique<Ahead::Item[]>(count);
    // The samples of every record, in one of two blocks kept from plan to plan (the current
    // window's and the next one's).
    plan->block = blockUsed_[0] ? 1 : 0;
    blockUsed_[plan->block] = true;
    UninitVector<float>& block = blocks_[plan->block];
    block.resize(static_cast<std::size_t>(samples));
    float* next = block.data();
    for (std::size_t i = 0; i < pieces.size(); ++i)
        for (std::size_t r = 0; r < pieces[i]->records.size(); ++r) {
            plan->items[plan->base[i] + r].samples = next;
            next += pieces[i]->records[r].count;
        }
    if (!helper_) helper_ = std::make_unique<HelperThreads>(helpers_);
    // Every helper takes the plan: they share its records, each taking the next one not taken.
    for (unsigned i = 0; i < helper_->Count(); ++i)
        helper_->Post([plan] { DecodeAhead(*plan); });
    return plan;
}

CSds::~CSds() {
    Stop(next_.plan);
    Stop(ahead_);
    helper_.reset();
}

void CSds::DecodeAhead(Ahead& plan) {
    RecordPtr parsed;
    for (std::size_t i = 0; i < plan.pieces.size(); ++i) {
        const Piece& piece = *plan.pieces[i];
        for (std::size_t r = 0; r < piece.records.size(); ++r) {
            plan.inside.fetch_add(1);
            const auto out = [&plan] { plan.inside.fetch_sub(1); };
            if (plan.cancelled.load()) return out();
            Ahead::Item& item = plan.items[plan.base[i] + r];
            int expected = Ahead::kFree;
            if (!item.state.compare_exchange_strong(expected, Ahead::kBusy)) {
                out();
                continue;
            }
            const Record& rec = piece.records[r];
            const bool ok = DecodeRecord(piece.bytes->data() + rec.at, rec.length, rec.count, parsed, item.samples);
            {
                const std::lock_guard<std::mutex> hold(plan.lock);
                item.state.store(ok ? Ahead::kDone : Ahead::kFailed, std::memory_order_release);
            }
            out();
            plan.settled.notify_all();
        }
    }
}

void CSds::DecodeFromTheEnd(std::size_t r, std::size_t e) {
    // The helpers work through the plan from its start; this thread decodes the records of
    // the window from its end back, until it meets them.
    if (!ahead_ || e <= r) return;
    for (std::size_t k = e; k-- > r;) {
        Ahead::Item* item = ahead_->Find(open_.get(), k);
        if (item == nullptr) return;
        int expected = Ahead::kFree;
        if (!item->state.compare_exchange_strong(expected, Ahead::kBusy)) return;
        const Record& rec = open_->records[k];
        const bool ok = DecodeRecord(open_->bytes->data() + rec.at, rec.length, rec.count, parsed_, item->samples);
        // A record that does not decode is decoded again in order, which names the fault.
        item->state.store(ok ? Ahead::kDone : Ahead::kFailed, std::memory_order_release);
    }
}

const float* CSds::TakeAhead(std::size_t r) {
    if (!ahead_) return nullptr;
    Ahead::Item* item = ahead_->Find(open_.get(), r);
    if (item == nullptr) return nullptr;
    int state = Ahead::kFree;
    if (item->state.compare_exchange_strong(state, Ahead::kMine)) return nullptr;
    if (state == Ahead::kBusy) {
        // A helper is inside this record: a fraction of a millisecond.
        auto settled = [item] { return item->state.load(std::memory_order_acquire) != Ahead::kBusy; };
        if (!WaitAwake(settled)) {
            std::unique_lock<std::mutex> hold(ahead_->lock);
            ahead_->settled.wait(hold, settled);
        }
        state = item->state.load(std::memory_order_acquire);
    }
    return state == Ahead::kDone ? item->samples : nullptr;
}

bool CSds::Overlaps(const Piece& p, const CUserTime& windowStart, const CUserTime& to) {
    const CUserTime b = TimeOf(p.start);
    const CUserTime e = b + static_cast<double>(p.count - 1) / p.rate;
    return e > windowStart - 1.0 && !(b > to);
}

int CSds::SeekRecord(std::int64_t index) {
    // Shown sample `index` is sample first_ + index of the grid, and of the piece that less its
    // origin's index: one before the piece is not held.
    if (!open_ || index < 0) return 0;
    const std::int64_t at = first_ + index - open_->originIndex;
    if (at < 0 || at > open_->count) return 0;
    pos_ = at;
    return 1;
}

std::size_t CSds::GetRecords(std::span<float> out) {
    if (!open_) return 0;
    const Piece& piece = *open_;
    const auto holding = [&piece](std::int64_t sample) {
        const auto it = std::upper_bound(piece.records.begin(), piece.records.end(), sample,
                                         [](std::int64_t p, const Record& r) { return p < r.index; });
        return static_cast<std::size_t>(it - piece.records.begin());  // one past the record holding it
    };
    if (ahead_ && !out.empty() && pos_ < piece.count) {
        const std::int64_t end = std::min<std::int64_t>(pos_ + static_cast<std::int64_t>(out.size()), piece.count);
        const std::size_t r = holding(pos_);
        if (r > 0) DecodeFromTheEnd(r - 1, holding(end - 1));
    }
    std::size_t n = 0;
    while (n < out.size() && pos_ < piece.count) {
        // The record holding sample pos_: the last one whose first sample is not after it.
        const std::size_t after = holding(pos_);
        if (after == 0) break;
        const std::size_t r = after - 1;
        const Record& rec = piece.records[r];
        const std::int64_t from = pos_ - rec.index;
        const std::size_t take = static_cast<std::size_t>(
            std::min<std::int64_t>(rec.count - from, static_cast<std::int64_t>(out.size() - n)));
        const float* samples = decodedRecord_ == r ? decoded_.data() : TakeAhead(r);
        if (samples == nullptr && from == 0 && static_cast<std::int64_t>(take) == rec.count) {
            // A whole record the caller takes is decoded straight into its samples.
            if (!DecodeRecord(piece.bytes->data() + rec.at, rec.length, rec.count, parsed_, out.data() + n)) {
                ReportUndecodable(r);
                break;
            }
        } else {
            if (samples == nullptr) {
                if (!Decode(r)) break;
                samples = decoded_.data();
            }
            std::memcpy(out.data() + n, samples + from, take * sizeof(float));
        }
        n += take;
        pos_ += static_cast<std::int64_t>(take);
    }
    return n;
}

int CSds::GetOneRecord(float& value) { return GetRecords(std::span<float>(&value, 1)) == 1 ? 1 : 0; }
