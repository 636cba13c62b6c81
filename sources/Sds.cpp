// CSds: SDS archives of mini-SEED day files, decoded in the process with libmseed.
#include "sources/Sds.h"
#include "base/ArchiveFormat.h"

#include "base/ChannelSelection.h"

#include "sources/SdsDay.h"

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
constexpr std::size_t kMaxSdsAnswer = kMaxText;

}  // namespace

CSds::CSds() : decoder_(HelperThreads::Wanted(kMostHelpers)) {
    nFormat = formats::kSds;
    SettleMSeedDecoding();  // here, before a helper decodes
}

void CSds::SetStation(const char* net, const char* sta) {
    net_ = net != nullptr ? net : "";
    sta_ = sta != nullptr ? sta : "";
}

bool CSds::SetSelection(const std::string& text) {
    const std::optional<ChannelSelection> sel = ChannelSelection::Parse(text);
    if (!sel) return false;
    // BI alone is the empty location of SDS file names.
    CopyText(szLocation, sel->location);
    CopyText(szBand, sel->bandInstrument);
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
    if (day->size > sds::kMaxDayFile) {
        ReportIndex(path.c_str(),
                    Format("\tError: %s is too large for a day file and is passed over!\n", path.c_str()));
        return nullptr;
    }
    sds::ReadLayout(*day);
    if (day->reclen == 0) IndexWhole(*day);
    days_.push_front(day);
    if (days_.size() > kKeptDays) days_.pop_back();
    return day;
}

void CSds::IndexWhole(DayFile& day) {
    auto index = std::make_shared<DayIndex>();
    index->path = day.path;
    sds::BuildIndex(*index);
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
        if (!piece || !sds::Follows(piece->start, piece->rate, piece->count, r.start, r.rate)) {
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
        // A link that leads nowhere is there too, to be named by its reader.
        struct stat st {};
        if (lstat(path.c_str(), &st) == 0) paths.push_back(std::move(path));
    }
    return paths;
}

int CSds::GetAllDirFileNamesIn(CUserTime& from, CUserTime& to) {
    ResetSearch();
    decoder_.Stop(ahead_);  // the last window's pieces are let go
    pieces_.clear();
    open_.reset();
    Prepared prepared = std::move(next_);
    next_ = Prepared{};
    if (to < from) {
        decoder_.Stop(prepared.plan);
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
    const std::int64_t lo = EpochMicros(windowStart) - 1000000;
    const std::int64_t hi = EpochMicros(to) + 1000000;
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
            if (file->reclen > 0 && !sds::Search(*file, lo, hi, records, bytes)) IndexWhole(*file);
            if (file->reclen == 0 && !sds::FromIndex(*file, lo, hi, records, bytes))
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
                             return sds::DecodeAhead::Holds(*prepared.plan, piece.get());
                         });
    if (covered) {
        ahead_ = std::move(prepared.plan);
    } else {
        decoder_.Stop(prepared.plan);
        ahead_ = decoder_.Start(pieces_);
    }
    return nFiles;
}

void CSds::Upcoming(const CUserTime& from, const CUserTime& to) {
    decoder_.Stop(next_.plan);
    next_ = Prepared{};
    if (decoder_.Helpers() == 0 || to < from) return;
    // Only plain day files read already, and quietly: a file that needs more is read, and
    // what it holds said, when its window comes.
    const CUserTime windowStart = from + kSearchLead;
    next_.lo = EpochMicros(windowStart) - 1000000;
    next_.hi = EpochMicros(to) + 1000000;
    std::vector<Record> records;
    Bytes bytes;
    std::vector<std::shared_ptr<const Piece>> all;
    for (const auto& file : days_) {
        if (file->reclen == 0 || file->firstStart > next_.hi || file->lastStart + 86400000000LL < next_.lo) continue;
        if (!sds::Search(*file, next_.lo, next_.hi, records, bytes)) continue;
        std::vector<std::shared_ptr<const Piece>> pieces;
        AddPieces(file->path, records, bytes, file->firstStart, windowStart, to, pieces);
        all.insert(all.end(), pieces.begin(), pieces.end());
        next_.files.emplace_back(file, std::move(pieces));
    }
    next_.plan = decoder_.Start(all);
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

CSds::~CSds() {
    decoder_.Stop(next_.plan);
    decoder_.Stop(ahead_);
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
        if (r > 0) sds::DecodeAhead::DecodeFromTheEnd(*ahead_, piece, r - 1, holding(end - 1), parsed_);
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
        const float* samples = decodedRecord_ == r ? decoded_.data()
                               : ahead_            ? sds::DecodeAhead::Take(*ahead_, piece, r)
                                                   : nullptr;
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
