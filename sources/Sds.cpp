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

CSds::CSds() : useHelper_(HelperThread::Worthwhile()) { nFormat = 6; }
CSds::~CSds() { fsData.Close(); }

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
    CUserTime u;
    u.SetTime(cal.tm_year + 1900, 0, cal.tm_yday + 1, cal.tm_hour, cal.tm_min,
              static_cast<double>(cal.tm_sec) + static_cast<double>(usec) * 1e-6);
    return u;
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
        ReportIndex(name, Format("\tError: %s can not be opened!\n", name));
        return false;
    }
    const std::int64_t size = f.OpenedSize();
    if (size <= 0 || size > kMaxDayFile) {
        ReportIndex(name, Format("\tError: %s is empty or too large for a day file and is passed over!\n", name));
        return false;
    }
    // The file is mapped, not copied: only the record headers are read.
    MappedFile map;
    if (!map.Map(f.Fd(), size)) {
        ReportIndex(name, Format("\tError: %s can not be read!\n", name));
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
        ReportIndex(name, Format("\tError: %s was cut short while it was read and is passed over!\n", name));
        return false;
    }
    if (scan.stoppedAt >= 0)
        ReportIndex(name, Format("\tError: %s holds no whole mini-SEED record at byte %lld (%s); the rest of the "
                                 "file is passed over!\n",
                                 name, static_cast<long long>(scan.stoppedAt),
                                 scan.stopCode > 0 ? "truncated" : "not mini-SEED"));
    if (scan.foreignAt >= 0)
        ReportIndex(name, Format("\tError: %s holds a record of %s at byte %lld; such records are passed over!\n", name,
                                 scan.foreign, static_cast<long long>(scan.foreignAt)));
    if (scan.textAt >= 0)
        ReportIndex(name, Format("\tWarning: %s holds a text record at byte %lld; it is passed over!\n", name,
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
            if (r.rate != s->rate) {
                if (!rateChanged)
                    ReportIndex(name, Format("\tWarning: the sample rate changes inside %s (%g to %g Hz); a new "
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

const CSds::DayIndex* CSds::Index(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    const std::int64_t mtime = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    for (auto it = days_.begin(); it != days_.end(); ++it) {
        if (it->path != path) continue;
        if (it->settled && it->mtimeNs == mtime && it->size == static_cast<std::int64_t>(st.st_size)) {
            days_.splice(days_.begin(), days_, it);
            return &days_.front();
        }
        days_.erase(it);
        break;
    }
    DayIndex day;
    day.path = path;
    day.mtimeNs = mtime;
    day.size = static_cast<std::int64_t>(st.st_size);
    day.settled = Settled(st.st_mtim);
    BuildIndex(day);
    days_.push_front(std::move(day));
    if (days_.size() > kKeptDays) days_.pop_back();
    return &days_.front();
}

int CSds::GetAllDirFileNamesIn(CUserTime& from, CUserTime& to) {
    ResetSearch();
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
    const std::string prefix = szBand;
    bool anyChannel = false;
    // A record that crosses midnight lies in the file of the day it starts in: the day
    // before the window is looked at too.
    for (CUserTime day = windowStart - 86400.0; day - to <= 86400.0; day = day + 86400.0) {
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
        for (const std::string& chan : channels) {
            const std::string path = Format("%s%s.D/%s.%s.%s.%s.D.%04d.%03d", staDir.c_str(), chan.c_str(),
                                            net_.c_str(), sta_.c_str(), szLocation, chan.c_str(), year, doy);
            struct stat st {};
            if (stat(path.c_str(), &st) != 0) continue;
            anyChannel = true;
            if (path.size() + 8 > kMaxText) {
                ShowErrWarn(
                    Format("\tWarning: the path %s is longer than 255 characters and is passed over!\n", path.c_str()));
                continue;
            }
            const DayIndex* index = Index(path);
            if (index == nullptr) continue;
            for (std::size_t k = 0; k < index->segments.size(); ++k) {
                const Segment& s = index->segments[k];
                const CUserTime b = TimeOf(s.start);
                const CUserTime e = b + static_cast<double>(s.count - 1) / s.rate;
                if (!(e > windowStart - 1.0) || b > to) continue;
                szFiles.push_back(Format("%s#%zu", path.c_str(), k));
                if (++nFiles >= kMaxFiles) {
                    ShowErrWarn(Format("\tWarning: There can be more files matched! But only %d  files are selected.\n",
                                       nFiles));
                    RebuildCmps();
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
    return nFiles;
}

char CSds::GetChannel(const char* name) {
    // .../CHAN.D/NET.STA.LOC.CHAN.D.YEAR.DDD#k: the channel's last character.
    const char* slash = std::strrchr(name, '/');
    if (slash == nullptr || slash - name < 3) return 0;
    return slash[-3];
}

CUserTime CSds::CheckFileName(const char* name) {
    const char* hash = std::strrchr(name, '#');
    if (hash == nullptr) return CUserTime();
    const DayIndex* index = Index(std::string(name, hash));
    const std::size_t k = std::strtoul(hash + 1, nullptr, 10);
    if (index == nullptr || k >= index->segments.size()) return CUserTime();
    return TimeOf(index->segments[k].start);
}

int CSds::SetFileName(const char* name, int /*mode*/) {
    fsData.Close();
    decodedRecord_ = SIZE_MAX;
    bufferStart_ = bufferLen_ = 0;
    const char* hash = name != nullptr ? std::strrchr(name, '#') : nullptr;
    if (hash == nullptr || !CopyText(szFileName, name)) return 0;
    const std::string path(name, hash);
    const DayIndex* index = Index(path);
    const std::size_t k = std::strtoul(hash + 1, nullptr, 10);
    if (index == nullptr || k >= index->segments.size()) return 0;
    if (!fsData.Open(path.c_str(), O_RDONLY)) {
        ReportFile(path.c_str(), Format("\tError: %s can not be opened!\n", path.c_str()));
        return 0;
    }
    open_ = *index;
    seg_ = open_.segments[k];
    pos_ = 0;
    dDelta = 1.0 / seg_.rate;
    nPts = static_cast<int>(std::min<std::int64_t>(seg_.count, INT32_MAX));
    utBegin = TimeOf(seg_.start);
    utEnd = utBegin + dDelta * (static_cast<double>(nPts) - 1.0);
    utRef = utBegin;
    return 1;
}

bool CSds::InBuffer(std::size_t r) const {
    const Record& rec = open_.records[r];
    return rec.offset >= bufferStart_ && rec.offset + rec.length <= bufferStart_ + bufferLen_;
}

bool CSds::Fetch(std::size_t r) {
    if (InBuffer(r)) return true;
    const Record& rec = open_.records[r];
    // Records that follow each other in the file are read together, up to kReadAhead bytes (a
    // ten-minute window of 100 Hz Steim-2): one read serves most windows.
    std::int64_t end = rec.offset + rec.length;
    for (std::size_t k = r + 1; k < open_.records.size() && open_.records[k].offset == end &&
                                end + open_.records[k].length - rec.offset <= kReadAhead;
         ++k)
        end += open_.records[k].length;
    const auto want = static_cast<std::size_t>(end - rec.offset);
    if (recordBytes_.size() < want) recordBytes_.resize(want);
    const long long got = fsData.ReadAt(recordBytes_.data(), want, rec.offset);
    bufferStart_ = rec.offset;
    bufferLen_ = got > 0 ? got : 0;
    if (got < rec.length) {
        ReportFile(open_.path.c_str(), Format("\tError: %s can not be read at byte %lld!\n", open_.path.c_str(),
                                              static_cast<long long>(rec.offset)));
        return false;
    }
    return true;
}

void CSds::ReportUndecodable(std::size_t r) {
    ReportFile(open_.path.c_str(), Format("\tError: the record at byte %lld of %s does not decode; the segment "
                                          "ends there!\n",
                                          static_cast<long long>(open_.records[r].offset), open_.path.c_str()));
}

bool CSds::Decode(std::size_t r) {
    if (decodedRecord_ == r) return true;
    if (!Fetch(r)) return false;
    const Record& rec = open_.records[r];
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

std::size_t CSds::DecodeTogether(std::size_t r, std::size_t e, std::span<float> out) {
    if (!helper_) helper_ = std::make_unique<HelperThread>();
    const std::int64_t from = pos_;
    const std::int64_t to =
        std::min(from + static_cast<std::int64_t>(out.size()), open_.records[e - 1].index + open_.records[e - 1].count);
    std::atomic<std::size_t> next{r};
    std::atomic<std::size_t> firstBad{e};
    // Each thread takes the next record not yet taken; whole records decode straight into
    // their place, the two ends through the thread's own buffer.
    const std::function<void(bool)> task = [&](bool onHelper) {
        RecordPtr& parsed = onHelper ? helperParsed_ : parsed_;
        std::vector<float>& scratch = onHelper ? helperDecoded_ : decoded_;
        for (std::size_t k = next++; k < e; k = next++) {
            const Record& rec = open_.records[k];
            const char* bytes = recordBytes_.data() + (rec.offset - bufferStart_);
            const std::int64_t lo = std::max(rec.index, from);
            const std::int64_t hi = std::min(rec.index + rec.count, to);
            bool ok = false;
            if (lo == rec.index && hi == rec.index + rec.count) {
                ok = DecodeRecord(bytes, rec.length, rec.count, parsed, out.data() + (lo - from));
            } else {
                scratch.resize(static_cast<std::size_t>(rec.count));
                ok = DecodeRecord(bytes, rec.length, rec.count, parsed, scratch.data());
                if (ok && hi > lo)
                    std::memcpy(out.data() + (lo - from), scratch.data() + (lo - rec.index),
                                static_cast<std::size_t>(hi - lo) * sizeof(float));
            }
            if (!ok) {
                std::size_t seen = firstBad.load();
                while (k < seen && !firstBad.compare_exchange_weak(seen, k)) {
                }
            }
        }
    };
    helper_->RunTogether(task);
    decodedRecord_ = SIZE_MAX;  // decoded_ served as scratch
    const std::size_t bad = firstBad.load();
    if (bad == e) return static_cast<std::size_t>(to - from);
    ReportUndecodable(bad);
    return static_cast<std::size_t>(std::max<std::int64_t>(open_.records[bad].index - from, 0));
}

int CSds::SeekRecord(std::int64_t index) {
    if (!fsData.IsOpen() || index < 0 || index > seg_.count) return 0;
    pos_ = index;
    return 1;
}

std::size_t CSds::GetRecords(std::span<float> out) {
    std::size_t n = 0;
    while (n < out.size() && pos_ < seg_.count) {
        // The record holding sample pos_: the last one whose first sample is not after it.
        const auto first = open_.records.begin() + static_cast<std::ptrdiff_t>(seg_.first);
        const auto last = open_.records.begin() + static_cast<std::ptrdiff_t>(seg_.last);
        const auto it =
            std::upper_bound(first, last, pos_, [](std::int64_t p, const Record& r) { return p < r.index; });
        if (it == first) break;
        const std::size_t r = static_cast<std::size_t>(it - open_.records.begin()) - 1;
        // Many records wanted and read together: two threads decode them.
        const std::int64_t wanted = pos_ + static_cast<std::int64_t>(out.size() - n);
        if (useHelper_ && decodedRecord_ != r && Fetch(r)) {
            std::size_t e = r + 1;
            while (e < seg_.last && open_.records[e].index < wanted && InBuffer(e))
                ++e;
            const std::int64_t reach = std::min(wanted, open_.records[e - 1].index + open_.records[e - 1].count);
            if (e - r >= 2 && reach - pos_ >= kTogetherSamples) {
                const auto expected = static_cast<std::size_t>(reach - pos_);
                const std::size_t got = DecodeTogether(r, e, out.subspan(n));
                n += got;
                pos_ += static_cast<std::int64_t>(got);
                if (got < expected) break;
                continue;
            }
        }
        if (!Decode(r)) break;
        const Record& rec = open_.records[r];
        const std::int64_t from = pos_ - rec.index;
        const std::size_t take = static_cast<std::size_t>(
            std::min<std::int64_t>(rec.count - from, static_cast<std::int64_t>(out.size() - n)));
        std::memcpy(out.data() + n, decoded_.data() + from, take * sizeof(float));
        n += take;
        pos_ += static_cast<std::int64_t>(take);
    }
    return n;
}

int CSds::GetOneRecord(float& value) { return GetRecords(std::span<float>(&value, 1)) == 1 ? 1 : 0; }
