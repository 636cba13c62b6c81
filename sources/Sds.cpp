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

CSds::CSds() : helpers_(HelperThreads::Wanted(kMostHelpers)), useHelper_(helpers_ > 0) {
    nFormat = 6;
    SettleMSeedDecoding();  // here, before a helper decodes
}
CSds::~CSds() {
    PlanAhead({});  // cancels what the helper is given
    helper_.reset();
    fsData.Close();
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
    // Plain headers are read from the bytes once the first record, read both ways, agreed.
    bool quick = true;
    bool checked = false;
};

void CSds::ScanRecords(void* context) {
    Scan& s = *static_cast<Scan*>(context);
    auto take = [&s](std::int64_t at, const char* net, const char* sta, const char* loc, const char* chan, bool text,
                     int length, std::int64_t start, std::int64_t count, double rate) {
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

bool CSds::BuildIndex(DayIndex& day) {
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
    if (parts.size() != 7) return false;
    Scan scan;
    scan.bytes = map.Data();
    scan.size = size;
    CopyText(scan.net, parts[0]);
    CopyText(scan.sta, parts[1]);
    CopyText(scan.loc, parts[2]);
    CopyText(scan.chan, parts[3]);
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

// Day files the helper indexes before they are asked for: those of the day after an event's.
struct CSds::Prefetch {
    std::mutex lock;
    std::set<std::string> asked;  // given to the helper, not yet taken
    std::map<std::string, std::shared_ptr<DayIndex>> ready;
};

std::shared_ptr<CSds::DayIndex> CSds::NewIndex(const std::string& path, const struct stat& st) {
    auto day = std::make_shared<DayIndex>();
    day->path = path;
    day->mtimeNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    day->size = static_cast<std::int64_t>(st.st_size);
    day->settled = Settled(st.st_mtim);
    BuildIndex(*day);
    return day;
}

void CSds::PrefetchIndexes(const std::vector<std::string>& paths) {
    if (!useHelper_) return;
    if (!prefetch_) prefetch_ = std::make_shared<Prefetch>();
    std::vector<std::string> wanted;
    {
        const std::lock_guard<std::mutex> hold(prefetch_->lock);
        for (const std::string& path : paths) {
            const bool known = std::any_of(days_.begin(), days_.end(), [&](const auto& d) { return d->path == path; });
            if (!known && prefetch_->ready.count(path) == 0 && prefetch_->asked.insert(path).second)
                wanted.push_back(path);
        }
    }
    if (wanted.empty()) return;
    if (!helper_) helper_ = std::make_unique<HelperThreads>(helpers_);
    helper_->Post([prefetch = prefetch_, wanted] {
        for (const std::string& path : wanted) {
            {
                const std::lock_guard<std::mutex> hold(prefetch->lock);
                if (prefetch->asked.count(path) == 0) continue;  // indexed by the main thread meanwhile
            }
            struct stat st {};
            if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
            std::shared_ptr<DayIndex> day = NewIndex(path, st);
            const std::lock_guard<std::mutex> hold(prefetch->lock);
            if (prefetch->asked.erase(path) == 0) continue;
            if (prefetch->ready.size() >= kKeptDays) prefetch->ready.erase(prefetch->ready.begin());
            prefetch->ready[path] = std::move(day);
        }
    });
}

std::shared_ptr<const CSds::DayIndex> CSds::Index(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    const std::int64_t mtime = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    const auto current = [&](const DayIndex& d) {
        return d.settled && d.mtimeNs == mtime && d.size == static_cast<std::int64_t>(st.st_size);
    };
    for (auto it = days_.begin(); it != days_.end(); ++it) {
        if ((*it)->path != path) continue;
        if (current(**it)) {
            days_.splice(days_.begin(), days_, it);
            return days_.front();
        }
        days_.erase(it);
        break;
    }
    std::shared_ptr<DayIndex> day;
    if (prefetch_) {
        const std::lock_guard<std::mutex> hold(prefetch_->lock);
        prefetch_->asked.erase(path);
        const auto it = prefetch_->ready.find(path);
        if (it != prefetch_->ready.end()) {
            if (current(*it->second)) day = std::move(it->second);
            prefetch_->ready.erase(it);
        }
    }
    if (!day) day = NewIndex(path, st);
    // What the reading found is said here, once a run.
    for (const std::string& fault : day->faults)
        ReportIndex(path.c_str(), fault);
    days_.push_front(day);
    if (days_.size() > kKeptDays) days_.pop_back();
    return day;
}

int CSds::GetAllDirFileNamesIn(CUserTime& from, CUserTime& to) {
    ResetSearch();
    std::vector<AheadRun> runs;
    PlanAhead({});
    if (to < from) return 0;
    if (net_.empty()) {
        if (!reportedNoChannel_)
            ShowErrWarn(
                Format("\tError: the station list gives no network code for station %s; the SDS archive "
                       "can not be searched!\n",
                       sta_.c_str()));
        reportedNoChannel_ = true;
        return 0;
    }
    // The window; a segment is found however long before it begins.
    const CUserTime windowStart = from + 10800.0;
    windowHour_ = (windowStart.tEpoch - ((windowStart.tEpoch % 3600) + 3600) % 3600) * 1000000;
    windowOnHour_ = windowStart.tEpoch * 1000000 == windowHour_ && windowStart.dFrac == 0.0;
    const std::string prefix = szBand;
    bool anyChannel = false;
    // A record that crosses midnight lies in the file of the day it starts in: the day
    // before the window is looked at too.
    std::vector<std::string> seen;  // the channels of the event's days
    CUserTime day = windowStart - 86400.0;
    for (; day - to <= 86400.0; day = day + 86400.0) {
        const int year = day.tmCal.tm_year;
        const int doy = day.tmCal.tm_yday;
        const std::string staDir = Format("%s%04d/%s/%s/", szHomeDir, year, net_.c_str(), sta_.c_str());
        DirHandle d(opendir(staDir.c_str()));
        if (!d) continue;
        std::vector<std::string> channels;
        while (struct dirent* e = readdir(d.get())) {
            const std::string n = e->d_name;
            // CHAN.D with CHAN = band, instrument and one component character.
            if (n.size() == 5 && n.compare(0, 2, prefix) == 0 && n.compare(3, 2, ".D") == 0)
                channels.push_back(n.substr(0, 3));
        }
        std::sort(channels.begin(), channels.end());
        seen = channels;
        for (const std::string& chan : channels) {
            const std::string path = Format("%s%s.D/%s.%s.%s.%s.D.%04d.%03d", staDir.c_str(), chan.c_str(),
                                            net_.c_str(), sta_.c_str(), szLocation, chan.c_str(), year, doy);
            struct stat st {};
            if (stat(path.c_str(), &st) != 0) continue;
            anyChannel = true;
            if (path.size() + 21 > kMaxText) {
                ShowErrWarn(
                    Format("\tWarning: the path %s is longer than 255 characters and is passed over!\n", path.c_str()));
                continue;
            }
            const std::shared_ptr<const DayIndex> index = Index(path);
            if (index == nullptr) continue;
            for (std::size_t k = 0; k < index->segments.size(); ++k) {
                if (!Overlaps(index->segments[k], windowStart, to)) continue;
                if (useHelper_) AddRun(runs, index, k, windowStart, to);
                szFiles.push_back(Format("%s#%lld", path.c_str(), static_cast<long long>(index->segments[k].start)));
                if (++nFiles >= kMaxFiles) {
                    ShowErrWarn(Format("\tWarning: There can be more files matched! But only %d  files are selected.\n",
                                       nFiles));
                    RebuildCmps();
                    PlanAhead(std::move(runs));
                    return nFiles;
                }
            }
        }
    }
    if (!anyChannel && !reportedNoChannel_ && nFiles == 0) {
        // Said once: the selection may simply not cover this event's days.
        ShowErrWarn(Format("\tWarning: no channel %s%s%s? of %s.%s was found in the SDS archive %s!\n", szLocation,
                           szLocation[0] != '\0' ? "." : "", szBand, net_.c_str(), sta_.c_str(), szHomeDir));
        reportedNoChannel_ = true;
    }
    RebuildCmps();
    PlanAhead(std::move(runs));
    // The next day's files are indexed by the helper while this event is cut: events come in
    // time order in most lists.
    std::vector<std::string> next;
    for (const std::string& chan : seen)
        next.push_back(Format("%s%04d/%s/%s/%s.D/%s.%s.%s.%s.D.%04d.%03d", szHomeDir, day.tmCal.tm_year, net_.c_str(),
                              sta_.c_str(), chan.c_str(), net_.c_str(), sta_.c_str(), szLocation, chan.c_str(),
                              day.tmCal.tm_year, day.tmCal.tm_yday));
    PrefetchIndexes(next);
    return nFiles;
}

char CSds::GetChannel(const char* name) {
    // .../CHAN.D/NET.STA.LOC.CHAN.D.YEAR.DDD#k: the channel's last character.
    const char* slash = std::strrchr(name, '/');
    if (slash == nullptr || slash - name < 3) return 0;
    return slash[-3];
}

const CSds::Segment* CSds::FindSegment(const DayIndex& day, const char* hash) {
    // NAME#START: the segment that begins at START (microseconds since 1970), which records
    // added to the file later can not make another one.
    char* end = nullptr;
    const long long start = std::strtoll(hash + 1, &end, 10);
    if (end == hash + 1 || *end != '\0') return nullptr;
    const auto it = std::lower_bound(day.segments.begin(), day.segments.end(), start,
                                     [](const Segment& s, long long t) { return s.start < t; });
    return it != day.segments.end() && it->start == start ? &*it : nullptr;
}

CUserTime CSds::CheckFileName(const char* name) {
    const char* hash = std::strrchr(name, '#');
    if (hash == nullptr) return CUserTime();
    const std::shared_ptr<const DayIndex> index = Index(std::string(name, hash));
    const Segment* s = index != nullptr ? FindSegment(*index, hash) : nullptr;
    return s != nullptr ? TimeOf(s->start) : CUserTime();
}

std::int64_t CSds::FirstShown(const Segment& s) const {
    // An hourly archive of the same samples keeps those before the hour of the window start in
    // the file before, which the slicing does not open: they are not shown either, unless the
    // window begins exactly on the hour (then the sample before it is taken, as inside a file).
    if (windowOnHour_ || s.start >= windowHour_) return 0;
    const double period = 1e6 / s.rate;
    const double skip = std::ceil((static_cast<double>(windowHour_ - s.start) - 0.5) / period);
    return skip >= static_cast<double>(s.count) ? s.count : static_cast<std::int64_t>(skip);
}

int CSds::SetFileName(const char* name, int /*mode*/) {
    fsData.Close();
    decodedRecord_ = SIZE_MAX;
    bufferStart_ = bufferLen_ = 0;
    const char* hash = name != nullptr ? std::strrchr(name, '#') : nullptr;
    if (hash == nullptr || !CopyText(szFileName, name)) return 0;
    const std::string path(name, hash);
    std::shared_ptr<const DayIndex> index = Index(path);
    const Segment* s = index != nullptr ? FindSegment(*index, hash) : nullptr;
    if (s == nullptr) return 0;
    const std::int64_t first = FirstShown(*s);
    if (first >= s->count) return 0;
    if (!fsData.Open(path.c_str(), O_RDONLY)) {
        ReportFile(path.c_str(), Format("\tError: %s can not be opened!\n", path.c_str()));
        return 0;
    }
    seg_ = *s;
    open_ = std::move(index);
    first_ = first;
    pos_ = first;
    dDelta = 1.0 / seg_.rate;
    nPts = static_cast<int>(std::min<std::int64_t>(seg_.count - first, INT32_MAX));
    utBegin = TimeOf(seg_.start) + static_cast<double>(first) * dDelta;
    utEnd = utBegin + dDelta * (static_cast<double>(nPts) - 1.0);
    utRef = utBegin;
    return 1;
}

bool CSds::ReadRecords(const FileHandle& file, const std::vector<Record>& records, std::size_t r,
                       std::vector<char>& bytes, std::int64_t& start, std::int64_t& length, std::size_t lowest) {
    const Record& rec = records[r];
    if (rec.offset >= start && rec.offset + rec.length <= start + length) return true;
    // Records that lie next to each other in the file are read together, up to kReadAhead bytes
    // (a ten-minute window of 100 Hz Steim-2): one read serves most windows. A reader going
    // back through the records (lowest < r) gets those before r, back to record `lowest`.
    std::int64_t begin = rec.offset;
    std::int64_t end = rec.offset + rec.length;
    for (std::size_t k = r; k > lowest && records[k - 1].offset + records[k - 1].length == begin &&
                            end - records[k - 1].offset <= kReadAhead;
         --k)
        begin = records[k - 1].offset;
    for (std::size_t k = r + 1;
         k < records.size() && records[k].offset == end && end + records[k].length - begin <= kReadAhead; ++k)
        end += records[k].length;
    const auto want = static_cast<std::size_t>(end - begin);
    if (bytes.size() < want) bytes.resize(want);
    const long long got = file.ReadAt(bytes.data(), want, begin);
    start = begin;
    length = got > 0 ? got : 0;
    return rec.offset + rec.length <= start + length;
}

bool CSds::Fetch(std::size_t r) {
    if (ReadRecords(fsData, open_->records, r, recordBytes_, bufferStart_, bufferLen_, r)) return true;
    ReportFile(open_->path.c_str(), Format("\tError: %s can not be read at byte %lld!\n", open_->path.c_str(),
                                           static_cast<long long>(open_->records[r].offset)));
    return false;
}

void CSds::ReportUndecodable(std::size_t r) {
    ReportFile(open_->path.c_str(), Format("\tError: the record at byte %lld of %s does not decode; the segment "
                                           "ends there!\n",
                                           static_cast<long long>(open_->records[r].offset), open_->path.c_str()));
}

bool CSds::Decode(std::size_t r) {
    if (decodedRecord_ == r) return true;
    if (!Fetch(r)) return false;
    const Record& rec = open_->records[r];
    decoded_.resize(static_cast<std::size_t>(rec.count));
    if (!DecodeRecord(recordBytes_.data() + (rec.offset - bufferStart_), rec.length, rec.count, parsed_,
                      decoded_.data())) {
        ReportUndecodable(r);
        decodedRecord_ = SIZE_MAX;
        return false;
    }
    decodedRecord_ = r;
    return true;
}

// ---------------------------------------------------------------- decoding ahead

struct CSds::Ahead {
    // A record is free, being decoded by the helper, decoded, not decoded, or taken by the
    // main thread (which then decodes it itself).
    enum : int { kFree, kBusy, kDone, kFailed, kMine };
    struct Item {
        std::atomic<int> state{kFree};
        std::unique_ptr<float[]> samples;  // not zeroed first: the decoder fills them all
    };
    struct Span {
        AheadRun run;
        std::size_t base = 0;  // its first record's item
    };
    std::vector<AheadRun> runs;
    std::vector<Span> spans;
    std::unique_ptr<Item[]> items;
    std::atomic<bool> cancelled{false};
    std::mutex lock;  // held to change a state away from kBusy, so that no waiter misses it
    std::condition_variable settled;

    Item* Find(const DayIndex* day, std::size_t r) {
        for (Span& s : spans)
            if (s.run.day.get() == day && r >= s.run.first && r < s.run.last) return &items[s.base + r - s.run.first];
        return nullptr;
    }
};

void CSds::AddRun(std::vector<AheadRun>& runs, const std::shared_ptr<const DayIndex>& index, std::size_t k,
                  const CUserTime& windowStart, const CUserTime& to) {
    // The segment's records from a second before the window to a second after it.
    const Segment& s = index->segments[k];
    const CUserTime b = TimeOf(s.start);
    const auto lo = s.start + static_cast<std::int64_t>((windowStart - b - 1.0) * 1e6);
    const auto hi = s.start + static_cast<std::int64_t>((to - b + 1.0) * 1e6);
    const auto first = index->records.begin() + static_cast<std::ptrdiff_t>(s.first);
    const auto last = index->records.begin() + static_cast<std::ptrdiff_t>(s.last);
    const auto later = [](std::int64_t t, const Record& r) { return t < r.start; };
    auto lower = std::upper_bound(first, last, lo, later);
    if (lower != first) --lower;
    const auto upper = std::upper_bound(lower, last, hi, later);
    if (lower < upper)
        runs.push_back({index, static_cast<std::size_t>(lower - index->records.begin()),
                        static_cast<std::size_t>(upper - index->records.begin())});
}

bool CSds::Overlaps(const Segment& s, const CUserTime& windowStart, const CUserTime& to) {
    const CUserTime b = TimeOf(s.start);
    const CUserTime e = b + static_cast<double>(s.count - 1) / s.rate;
    return e > windowStart - 1.0 && !(b > to);
}

bool CSds::SameRuns(const std::vector<AheadRun>& a, const std::vector<AheadRun>& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const auto& x, const auto& y) {
               return x.day == y.day && x.first == y.first && x.last == y.last;
           });
}

void CSds::SortRuns(std::vector<AheadRun>& runs) {
    std::sort(runs.begin(), runs.end(), [](const auto& x, const auto& y) {
        return x.day->path != y.day->path ? x.day->path < y.day->path : x.first < y.first;
    });
}

void CSds::Upcoming(const CUserTime& from, const CUserTime& to) {
    if (!useHelper_ || to < from) return;
    // Only day files indexed already: the next event's files are indexed, and their faults
    // named, when its turn comes.
    const CUserTime windowStart = from + 10800.0;
    std::vector<AheadRun> runs;
    for (const auto& day : days_)
        for (std::size_t k = 0; k < day->segments.size(); ++k)
            if (Overlaps(day->segments[k], windowStart, to)) AddRun(runs, day, k, windowStart, to);
    SortRuns(runs);
    if (runs.empty() || (ahead_ && SameRuns(ahead_->runs, runs)) || (next_ && SameRuns(next_->runs, runs))) return;
    if (next_) next_->cancelled = true;
    next_ = Post(std::move(runs));
}

std::shared_ptr<CSds::Ahead> CSds::Post(std::vector<AheadRun> runs) {
    auto plan = std::make_shared<Ahead>();
    std::size_t count = 0;
    for (const AheadRun& run : runs) {
        plan->spans.push_back({run, count});
        count += run.last - run.first;
    }
    plan->items = std::make_unique<Ahead::Item[]>(count);
    plan->runs = std::move(runs);
    if (!helper_) helper_ = std::make_unique<HelperThreads>(helpers_);
    // Every helper takes the plan: they share its records, each taking the next one not taken.
    for (unsigned i = 0; i < helper_->Count(); ++i)
        helper_->Post([plan] { DecodeAhead(*plan); });
    return plan;
}

void CSds::PlanAhead(std::vector<AheadRun> runs) {
    if (ahead_) ahead_->cancelled = true;  // the last event's records are not wanted any more
    ahead_.reset();
    SortRuns(runs);
    // The plan made while the last event was cut serves when the windows are the same.
    if (next_ && SameRuns(next_->runs, runs)) {
        ahead_ = std::move(next_);
        return;
    }
    if (next_) next_->cancelled = true;
    next_.reset();
    if (!runs.empty()) ahead_ = Post(std::move(runs));
}

void CSds::DecodeAhead(Ahead& plan) {
    RecordPtr parsed;
    std::vector<char> bytes;
    for (const Ahead::Span& span : plan.spans) {
        const DayIndex& day = *span.run.day;
        FileHandle file;
        if (!file.Open(day.path.c_str(), O_RDONLY)) continue;  // the main thread reads it, and says why not
        std::int64_t start = 0;
        std::int64_t length = 0;
        for (std::size_t r = span.run.first; r < span.run.last; ++r) {
            if (plan.cancelled.load(std::memory_order_relaxed)) return;
            Ahead::Item& item = plan.items[span.base + r - span.run.first];
            int expected = Ahead::kFree;
            if (!item.state.compare_exchange_strong(expected, Ahead::kBusy)) continue;
            const Record& rec = day.records[r];
            bool ok = ReadRecords(file, day.records, r, bytes, start, length, r);
            if (ok) {
                item.samples = std::make_unique_for_overwrite<float[]>(static_cast<std::size_t>(rec.count));
                ok = DecodeRecord(bytes.data() + (rec.offset - start), rec.length, rec.count, parsed,
                                  item.samples.get());
            }
            {
                const std::lock_guard<std::mutex> hold(plan.lock);
                item.state.store(ok ? Ahead::kDone : Ahead::kFailed, std::memory_order_release);
            }
            plan.settled.notify_all();
        }
    }
}

void CSds::DecodeFromTheEnd(std::size_t r, std::size_t e) {
    // The helper works through the plan from its start; this thread decodes the records of
    // the window from its end back, until it meets the helper.
    if (!ahead_ || e <= r) return;
    for (std::size_t k = e; k-- > r;) {
        Ahead::Item* item = ahead_->Find(open_.get(), k);
        if (item == nullptr) return;
        int expected = Ahead::kFree;
        if (!item->state.compare_exchange_strong(expected, Ahead::kBusy)) return;
        const Record& rec = open_->records[k];
        // Read back from the record: one read serves many records, and none is read twice.
        bool ok = ReadRecords(fsData, open_->records, k, recordBytes_, bufferStart_, bufferLen_, r);
        if (ok) {
            item->samples = std::make_unique_for_overwrite<float[]>(static_cast<std::size_t>(rec.count));
            ok = DecodeRecord(recordBytes_.data() + (rec.offset - bufferStart_), rec.length, rec.count, parsed_,
                              item->samples.get());
        }
        // A record that does not read or decode is read again in order, which names the fault.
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
        // The helper is inside this record: a fraction of a millisecond.
        auto settled = [item] { return item->state.load(std::memory_order_acquire) != Ahead::kBusy; };
        if (!WaitAwake(settled)) {
            std::unique_lock<std::mutex> hold(ahead_->lock);
            ahead_->settled.wait(hold, settled);
        }
        state = item->state.load(std::memory_order_acquire);
    }
    return state == Ahead::kDone ? item->samples.get() : nullptr;
}

int CSds::SeekRecord(std::int64_t index) {
    if (!fsData.IsOpen() || index < 0 || index > seg_.count - first_) return 0;
    pos_ = first_ + index;
    return 1;
}

std::size_t CSds::GetRecords(std::span<float> out) {
    const auto holding = [this](std::int64_t sample) {
        const auto first = open_->records.begin() + static_cast<std::ptrdiff_t>(seg_.first);
        const auto last = open_->records.begin() + static_cast<std::ptrdiff_t>(seg_.last);
        const auto it =
            std::upper_bound(first, last, sample, [](std::int64_t p, const Record& r) { return p < r.index; });
        return static_cast<std::size_t>(it - open_->records.begin());  // one past the record holding it
    };
    if (ahead_ && !out.empty() && pos_ < seg_.count) {
        const std::int64_t end = std::min<std::int64_t>(pos_ + static_cast<std::int64_t>(out.size()), seg_.count);
        const std::size_t r = holding(pos_);
        if (r > seg_.first) DecodeFromTheEnd(r - 1, holding(end - 1));
    }
    std::size_t n = 0;
    while (n < out.size() && pos_ < seg_.count) {
        // The record holding sample pos_: the last one whose first sample is not after it.
        const std::size_t after = holding(pos_);
        if (after == seg_.first) break;
        const std::size_t r = after - 1;
        const float* samples = decodedRecord_ == r ? decoded_.data() : TakeAhead(r);
        if (samples == nullptr) {
            if (!Decode(r)) break;
            samples = decoded_.data();
        }
        const Record& rec = open_->records[r];
        const std::int64_t from = pos_ - rec.index;
        const std::size_t take = static_cast<std::size_t>(
            std::min<std::int64_t>(rec.count - from, static_cast<std::int64_t>(out.size() - n)));
        std::memcpy(out.data() + n, samples + from, take * sizeof(float));
        n += take;
        pos_ += static_cast<std::int64_t>(take);
    }
    return n;
}

int CSds::GetOneRecord(float& value) { return GetRecords(std::span<float>(&value, 1)) == 1 ? 1 : 0; }
