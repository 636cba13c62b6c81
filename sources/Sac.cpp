// CData defaults and shared machinery, and CSac: SAC trace files, archives and outputs.
#include "sources/Sac.h"
#include "base/Undefined.h"
#include "base/ArchiveFormat.h"

#include "base/Component.h"

#include "base/ByteOrder.h"
#include "base/Outcome.h"
#include "base/Scan.h"
#include "base/Station.h"
#include "base/EventRecord.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// Bytes fetched at a time by the sample-by-sample reader: 65536, which is 16384 samples of four
// bytes for each read of the file.
constexpr std::size_t kBlockBytes = 1 << 16;

bool Between(int v, int lo, int hi) { return v >= lo && v <= hi; }

}  // namespace

// ---------------------------------------------------------------- CData

CData::~CData() { fsData.Close(); }

int CData::SetFileName(const char* /*name*/, int /*mode*/) { return 1; }
CUserTime CData::CheckFileName(const char* /*name*/) { return CUserTime(); }
int CData::Head2Local() { return 0; }
int CData::GetOneRecord(float& /*value*/) { return 0; }
// By default the data count as host order, so nothing is swapped; a source with another byte order
// has to override this to clear bLocal.
int CData::CheckLocal() {
    bLocal = 1;
    return 1;
}
// Even a source that lists nothing must drop the results of the search before, or the old nFiles
// and szFiles would pass for its own.
int CData::GetAllDirFileNamesIn(CUserTime& /*from*/, CUserTime& /*to*/) {
    ResetSearch();
    return 0;
}
char CData::GetChannel(const char* name) { return LastCharChannel(name); }

// The directory argument is ignored here: a source that only reads has nothing to create and
// returns 1 at once for a nonzero `create`; otherwise the folder is asked for and must exist.
int CData::SetHomeDir(const char* /*dir*/, int create) {
    if (create != 0) return 1;
    std::fputs("Input data home Dir:", stdout);
    ReadAnswer(Question::Home, szHomeDir, sizeof szHomeDir, kMaxText);
    return RequireHomeDir("\t");
}

void CData::AcceptHomeDir(const char* dir) {
    if (!CopyText(szHomeDir, dir)) {
        std::fputs("\tError: the directory name is longer than 255 characters!\n", stdout);
        FatalExit(0);
    }
}

// The trimmed text stays in szHomeDir, so later paths are built from the same name that was
// tested. The one value returned is 1; a bad directory ends the run.
int CData::RequireHomeDir(const char* lead) {
    trim(szHomeDir);
    if (isDir(szHomeDir)) return 1;
    std::printf("%s%s is not valid directory!\n", lead, szHomeDir);
    FatalExit(0);
}

// Any single character is taken as a separator, as `sep` is never looked at: "2003.123.04.05.06"
// gives 2003, 123, 4, 5, 6. Reading stops at the first part that does not scan, so on false the
// later outputs keep what the caller put in them.
bool CData::ScanLongName(const char* base, int& year, int& doy, int& hour, int& minute, int& sec) {
    Scanner s(base);
    char sep = 0;
    return s.Int(year) && s.Char(sep) && s.Int(doy) && s.Char(sep) && s.Int(hour) && s.Char(sep) && s.Int(minute) &&
           s.Char(sep) && s.Int(sec);
}

// The values skipped are counted from where the reader stands now, so `index` is a position in the
// trace only when nothing has been read since the file was opened. CSac overrides this with a
// direct jump.
int CData::SeekRecord(std::int64_t index) {
    // Without a fixed sample width the prefix has to be read.
    float v = 0;
    for (std::int64_t i = 0; i < index; ++i)
        if (!GetOneRecord(v)) return 0;
    return 1;
}

// Reads value by value until `out` is full or GetOneRecord returns 0; a result below out.size()
// therefore means the data ended or a read failed.
std::size_t CData::GetRecords(std::span<float> out) {
    std::size_t n = 0;
    while (n < out.size() && GetOneRecord(out[n]))
        ++n;
    return n;
}

char CData::GetComponent(char c) { return component::FromArchive(c); }

// A null name stands for the file now open, and an empty one gives 0. An unknown letter is
// reported yet still returned, so callers can not take a nonzero result as a known component.
char CData::LastCharChannel(const char* name) {
    if (name == nullptr) name = szFileName;
    const std::size_t n = std::strlen(name);
    if (n == 0) return 0;
    const char c = name[n - 1];
    if (GetComponent(c) == 0) ReportFile(name, Format("\tError: The component of %s is unknown!", name));
    return c;
}

// Sets the byte range the readers may touch. With first byte 632, width 4 and 100 samples the data
// end at byte 1032, and whatever the file holds beyond is never returned. A negative count makes
// the range empty. Every reader below depends on these fields, so this must come before the first
// read.
void CData::StartSamples(std::int64_t firstByte, int width, std::int64_t count) {
    dataStart_ = firstByte;
    sampleWidth_ = width;
    dataEnd_ = firstByte + std::max<std::int64_t>(count, 0) * width;
    readPos_ = firstByte;
    blockPos_ = blockLen_ = 0;
}

// No upper limit is tested: an index past the end is accepted, and the next read then returns
// nothing. The buffered block is dropped because its bytes belong to the old position.
int CData::SeekSample(std::int64_t index) {
    if (index < 0) return 0;
    readPos_ = dataStart_ + index * sampleWidth_;
    blockPos_ = blockLen_ = 0;
    return 1;
}

// readPos_ is the file position of the next sample to hand out, not of the end of the block. A
// refill can therefore start at readPos_ when less than one sample is left in the block: the
// leftover bytes are simply read again.
bool CData::NextSampleBytes(unsigned char* dst) {
    const auto w = static_cast<std::size_t>(sampleWidth_);
    if (blockLen_ - blockPos_ < w) {
        if (readPos_ + sampleWidth_ > dataEnd_) return false;
        block_.resize(kBlockBytes);
        const auto want = static_cast<std::size_t>(std::min<std::int64_t>(kBlockBytes, dataEnd_ - readPos_));
        const long long r = fsData.ReadAt(block_.data(), want, readPos_);
        // A failed read (negative) and one too short for a single sample both end the data here.
        if (r < static_cast<long long>(w)) return false;
        blockLen_ = static_cast<std::size_t>(r);
        blockPos_ = 0;
    }
    std::memcpy(dst, block_.data() + blockPos_, w);
    blockPos_ += w;
    readPos_ += sampleWidth_;
    return true;
}

// Reads raw samples into a buffer kept between calls and lets `decode` turn the whole ones that
// arrived into floats. The sample width must have been set by StartSamples; the result can be less
// than out.size() at the end of the data.
std::size_t CData::DecodeBlock(std::span<float> out, BlockDecoder decode, bool swapped, double factor) {
    if (!fsData.IsOpen() || out.empty()) return 0;
    raw_.resize(out.size() * static_cast<std::size_t>(sampleWidth_));
    const std::size_t n = ReadSampleBlock(raw_.data(), out.size());
    decode(raw_.data(), out.data(), n, swapped, factor);
    return n;
}

// Every call is counted, but the same text about the same file is shown just once until the
// reports are forgotten. Only a text classified as an error marks the file unusable; a warning
// leaves it in use.
void CData::ReportFile(const char* name, const std::string& text) {
    ++reportCount_;
    if (!reported_.insert(std::string(name) + '\n' + text).second) return;
    ShowErrWarn(text);
    if (outcome::Classify(text) == outcome::Kind::Error) outcome::Unusable(name);
}

std::size_t CData::ReadSampleBlock(unsigned char* dst, std::size_t count) {
    const auto w = static_cast<std::size_t>(sampleWidth_);
    // Whole samples only: with 10 bytes left and a width of 4 this is 2. The test before the
    // subtraction keeps a position past the end from giving a negative count, which would turn
    // huge as an unsigned number.
    const std::int64_t left = readPos_ < dataEnd_ ? (dataEnd_ - readPos_) / sampleWidth_ : 0;
    count = std::min<std::size_t>(count, static_cast<std::size_t>(left));
    if (count == 0) return 0;
    const long long r = fsData.ReadAt(dst, count * w, readPos_);
    // The block buffer of the sample-by-sample reader no longer follows the position.
    blockPos_ = blockLen_ = 0;
    if (r <= 0) return 0;
    // A read that stops inside a sample counts the whole ones alone, and the position moves by
    // just those, so the cut sample is read again by the next call.
    const std::size_t got = static_cast<std::size_t>(r) / w;
    readPos_ += static_cast<std::int64_t>(got * w);
    return got;
}

// The directory listings are left alone here, so that the next search can still use them.
void CData::ResetSearch() {
    ForgetReports();
    nFiles = 0;
    szFiles.clear();
    szCmps.clear();
}

// Collects each channel letter once, in the order in which the files first show it. A file whose
// name gives 0 adds nothing.
void CData::RebuildCmps() {
    szCmps.clear();
    for (const std::string& path : szFiles) {
        if (path.empty()) continue;
        const char c = GetChannel(path.c_str());
        if (c != 0 && szCmps.find(c) == std::string::npos) szCmps += c;
    }
}

// With a tick of 2, a directory changed during second 100 is settled from second 102 on. A change
// time ahead of the clock is never settled, so such a directory is read anew for each search.
bool CData::Settled(const struct timespec& changed) {
    // Times are compared in whole seconds, with the two-second tick of the coarsest file
    // systems in use between the change and the reading.
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    return changed.tv_sec + kListingTick <= now.tv_sec;
}

// Adds to szFiles the files of one directory that start within the window, both ends included.
// False means the file limit is reached and the search should stop; a missing or unreadable
// directory gives true, so that the other days are still searched. `dir` must end in '/', as file
// names are appended to it directly.
bool CData::CollectDir(const std::string& dir, const CUserTime& from, const CUserTime& to) {
    // A day folder is a folder itself, not a link to one (as isDir has it).
    struct stat dst {};
    if (lstat(dir.c_str(), &dst) != 0 || !S_ISDIR(dst.st_mode)) return true;
    // The listing of this directory, kept until the directory changes; a few directories are
    // kept, as events near each other search the same days.
    DirListing* L = nullptr;
    for (DirListing& l : listings_)
        if (l.dir == dir) L = &l;
    // A listing is kept only while the directory is unchanged, and only when it was read after
    // the directory's last change had settled: on a file system with coarse times a file added
    // in the same tick as the reading leaves the time as it was (git's rule for its index).
    const bool fresh =
        L != nullptr && L->settled && L->mtime.tv_sec == dst.st_mtim.tv_sec && L->mtime.tv_nsec == dst.st_mtim.tv_nsec;
    if (L == nullptr) {
        // A directory not yet held takes the slots in turn, overwriting the one filled longest
        // ago. A stale listing is renewed in its own slot, so no directory takes up two.
        L = &listings_[nextListing_];
        nextListing_ = (nextListing_ + 1) % listings_.size();
    }
    if (!fresh) {
        // The name is cleared first and set again only after the reading is complete. If the
        // directory can not be opened, the slot matches no path and can not pass for an empty
        // listing.
        L->dir.clear();
        L->entries.clear();
        L->byTime.clear();
        L->settled = Settled(dst.st_mtim);
        DirHandle d(opendir(dir.c_str()));
        if (!d) return true;
        while (struct dirent* e = readdir(d.get())) {
            if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
            // Only regular files are archive files: a FIFO or device is never opened. The
            // entry's type saves a stat where the file system gives it.
            if (e->d_type != DT_REG && e->d_type != DT_UNKNOWN && e->d_type != DT_LNK) continue;
            const std::string path = dir + e->d_name;
            // A link or an entry of unknown type is followed to its target: a link to a regular
            // file is accepted, a broken one is dropped.
            if (e->d_type != DT_REG) {
                struct stat st {};
                if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
            }
            // SetFileName refuses paths of this length, so listing them would only move the
            // failure to a later point.
            if (path.size() > kMaxText) {
                if (FirstWarningAbout(path))
                    ShowErrWarn(Format("\tWarning: the path %s is longer than 255 characters and is passed over!\n",
                                       path.c_str()));
                continue;
            }
            L->entries.emplace_back(path, CheckFileName(path.c_str()));
        }
        // The listing in start-time order, for a binary search per event.
        L->byTime.resize(L->entries.size());
        // Positions are sorted instead of the entries themselves, which keeps the directory's own
        // order available for the selection below.
        for (std::size_t i = 0; i < L->byTime.size(); ++i)
            L->byTime[i] = i;
        std::stable_sort(L->byTime.begin(), L->byTime.end(),
                         [&](std::size_t a, std::size_t b) { return L->entries[a].second < L->entries[b].second; });
        L->dir = dir;
        // This is the time taken before the reading began. A file added meanwhile gives the
        // directory a newer time, and the next search then sees the listing as stale.
        L->mtime = dst.st_mtim;
    }
    // The entries whose start lies in [from, to], taken in the order the directory gave them.
    const auto& byTime = L->byTime;
    // `lo` is the first start not before `from`, `hi` the first one after `to`. For starts 10, 20,
    // 20, 30 and a window from 20 to 20 they are positions 1 and 3, so both files at 20 are taken.
    const auto lo =
        std::partition_point(byTime.begin(), byTime.end(), [&](std::size_t i) { return L->entries[i].second < from; });
    const auto hi = std::partition_point(lo, byTime.end(), [&](std::size_t i) { return !(L->entries[i].second > to); });
    std::vector<std::size_t> hits(lo, hi);
    // The hits are positions in the directory's order, so sorting them as numbers brings that
    // order back.
    std::sort(hits.begin(), hits.end());
    for (const std::size_t i : hits) {
        szFiles.push_back(L->entries[i].first);
        if (++nFiles >= kMaxFiles) {
            ShowErrWarn(
                Format("\tWarning: There can be more files matched! But only %d  files are selected.\n", nFiles));
            return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------- CSac

CSac::CSac() : sacHead(sac_null), output_({fsData, sacHead, nPts, utBegin, utEnd, bLocal, szFileName}) {
    nFormat = formats::kSac;
}

// A new trace still under its temporary name when the object goes (a run ended early) is
// removed: a later run makes it whole.
CSac::~CSac() { output_.Finish(false); }

// The order is judged on the header as read, before any swap. Afterwards the header is in host
// order, but bLocal stays 0 for a swapped file, because its samples on disk are still swapped and
// the readers go by this flag. A header of unknown order is reported and left unswapped.
int CSac::CheckLocal() {
    bLocal = 1;
    const sac::Order order = sac::OrderOf(sacHead);
    if (order == sac::Order::Swapped) bLocal = 0;
    if (order == sac::Order::Unknown) ReportFile(szFileName, Format("Error: Header of %s is illegal!\n", szFileName));
    if (bLocal == 0) Head2Local();
    return bLocal;
}

// Swaps in place, so a second call would undo the first.
int CSac::Head2Local() {
    sac::SwapWords(sacHead);
    return 1;
}

int CSac::GetOneRecord(float& value) {
    unsigned char b[4];
    if (!fsData.IsOpen() || !NextSampleBytes(b)) return 0;
    value = byteorder::LoadF32(b, bLocal == 0);
    return 1;
}

int CSac::SeekRecord(std::int64_t index) { return SeekSample(index); }

std::size_t CSac::GetRecords(std::span<float> out) {
    // Host-order samples are read straight into the output; others through a block buffer.
    if (!fsData.IsOpen()) return 0;
    if (bLocal != 0) return ReadSampleBlock(reinterpret_cast<unsigned char*>(out.data()), out.size());
    // The swap flag and the factor are ignored: this decoder is reached only for files in the
    // other byte order, and SAC samples need no scaling.
    const auto swap = [](const unsigned char* src, float* dst, std::size_t n, bool, double) {
        byteorder::DecodeF32(src, dst, n, true);
    };
    return DecodeBlock(out, swap, true, 1.0);
}

// Bit 2 of `mode` opens for writing, 3 for reading and writing, and 16 also empties the file. The
// result is 1 only when a usable header was read. A new trace ready for writing gives 0 just as a
// failure does, so a caller that writes must also ask whether fsData is open.
int CSac::SetFileName(const char* name, int mode) {
    if (name == nullptr) return 0;
    // The trace before has to be finished first, as the steps below replace the file, header and
    // counts that it still uses.
    output_.Finish(true);
    const std::size_t len = std::strlen(name);
    if (len > kMaxText) {
        ReportFile(name, Format("\nError: the path %s is longer than 255 characters!\n", name));
        return 0;
    }
    output_.Reset();
    std::string dir;
    if ((mode & 2) != 0) {
        const char* slash = std::strrchr(name, '/');
        if (slash != nullptr && slash != name) dir.assign(name, static_cast<std::size_t>(slash - name));
    }
    int flags = O_RDONLY;
    if ((mode & 3) == 3) {
        flags = O_RDWR | O_CREAT;  // an existing trace is opened, a missing one created
    } else if ((mode & 2) != 0) {
        flags = O_WRONLY | O_CREAT;
    }
    if ((mode & 16) != 0) flags |= O_TRUNC;
    bool opened = false;
    if ((flags & O_CREAT) != 0) {
        opened = output_.Open(name, flags, (mode & 3) == 3 && (mode & 16) == 0, dir);
    } else {
        opened = fsData.Open(name, flags, 0664);
    }
    if (!opened) {
        ReportFile(name, Format("\nError: %s can not be opened!\n", name));
        return 0;
    }
    CopyText(szFileName, name);
    // A file just made holds nothing to read.
    const long long got = output_.Created() ? 0 : fsData.ReadAt(&sacHead, sac::kHeaderBytes, 0);
    // The cast to a signed type matters: compared as unsigned, a failed read of -1 would look like
    // a very long one. Failed and short reads both end with a fresh header; a writer keeps its
    // file open, a reader has it closed.
    if (got < static_cast<long long>(sac::kHeaderBytes)) {
        sacHead = SacFreshHeader();
        nPts = 0;
        dDelta = 0.0;
        output_.Fresh();
        if ((mode & 2) != 0) {
            output_.WriteHeader();  // a new trace's header is written when it is finished
        } else {
            ReportFile(name, Format("\tError: %s is shorter than a SAC header and is passed over!\n", name));
            fsData.Close();
        }
        return 0;
    }
    // Must come before the header is checked or used, since NPTS and the other words make sense
    // only in host order.
    CheckLocal();
    const std::string problem = sac::HeaderProblem(sacHead, (mode & 2) != 0 ? fsData.Size() : fsData.OpenedSize());
    if (!problem.empty()) {
        ReportFile(name,
                   Format("\tError: the SAC file %s is unusable (%s) and is left as it is!\n", name, problem.c_str()));
        // Once closed, the file can not be written to by a caller that tests fsData.IsOpen(),
        // which keeps the promise to leave it as it is.
        fsData.Close();
        nPts = 0;
        return 0;
    }
    nPts = sacHead.i[sac::NPTS];
    dDelta = WideDelta(sacHead.f[sac::DELTA]);
    const SacHeader& h = sacHead;
    // SAC marks an unset word with -12345, which fails both ranges. Such a trace gets default
    // times but stays readable.
    if (Between(h.i[sac::NZJDAY], 1, 366) && Between(h.i[sac::NZMSEC], 0, 999)) {
        utRef.dFrac = 0;
        utRef.SetTime(h.i[sac::NZYEAR], 0, h.i[sac::NZJDAY], h.i[sac::NZHOUR], h.i[sac::NZMIN], h.i[sac::NZSEC],
                      h.i[sac::NZMSEC]);
        // B and E are seconds from the reference time: with a reference of 10:00:00.500 and B of
        // 0.25 the first sample is at 10:00:00.750.
        utBegin = utRef + static_cast<double>(h.f[sac::B]);
        utEnd = utRef + static_cast<double>(h.f[sac::E]);
    } else {
        utRef = utBegin = utEnd = CUserTime();
    }
    StartSamples(static_cast<std::int64_t>(sac::kHeaderBytes), 4, nPts);
    return 1;
}

int CSac::SetHomeDir(const char* dir, int create) {
    if (dir != nullptr) {
        AcceptHomeDir(dir);
    } else {
        std::fputs(create != 0 ? "Dir of sliced sac:" : "Dir of source sac:", stdout);
        ReadAnswer(create != 0 ? Question::Out : Question::Home, szHomeDir, sizeof szHomeDir, kMaxText);
    }
    if (create == 0) return RequireHomeDir("");
    trim(szHomeDir);
    if (!isDir(szHomeDir) && CreateDir(szHomeDir) == -1) {
        std::printf("Error: the destine dir (%s) can not be created!\n", szHomeDir);
        FatalExit(0);
    }
    return 1;
}

// Takes the start time from the file name alone, without opening the file; CollectDir calls it for
// every entry it lists. A name that does not scan gives a default time. `name` must not be null.
CUserTime CSac::CheckFileName(const char* name) {
    const char* slash = std::strrchr(name, '/');
    const char* base = slash ? slash + 1 : name;
    if (nFormat < 2 || nFormat > 4) {
        std::printf("\tError: %s The data name format is error!\n", name);
        return CUserTime();
    }
    CUserTime t;
    if (nFormat == formats::kSacGse) {
        // The eight digits after the last underscore are year, month, day and hour, two each:
        // "ABC_03051207" is 12 May 2003, 07:00. Without an underscore they are read from the start
        // of the name.
        const char* us = std::strrchr(base, '_');
        Scanner s(us ? us + 1 : base);
        int yy = 0;
        int mon = 0;
        int day = 0;
        int hour = 0;
        if (!(s.Int(yy, 2) && s.Int(mon, 2) && s.Int(day, 2) && s.Int(hour, 2))) return CUserTime();
        return t.SetTime(2000 + yy, mon, day, hour, 0, 0, 0);
    }
    int year = 0;
    int doy = 0;
    int hour = 0;
    int minute = 0;
    int sec = 0;
    if (!ScanLongName(base, year, doy, hour, minute, sec)) return CUserTime();
    // Short years: "03" becomes 103 and then 2003, "85" becomes 1985. A field of three characters
    // such as "103" already counts from 1900, so it gets no extra century and also gives 2003.
    if (year < 1900) {
        const char* dot = std::strchr(base, '.');
        const std::size_t lead = dot ? static_cast<std::size_t>(dot - base) : std::strlen(base);
        if (lead <= 2 && year <= 69) year += 100;
        year += 1900;
    }
    return t.SetTime(year, 0, doy, hour, minute, sec, 0);
}

int CSac::GetAllDirFileNamesIn(CUserTime& from, CUserTime& to) {
    ResetSearch();
    if (to < from) return 0;
    // This layout has a folder for each year and one for each day in it: day 123 of 2003 is
    // "2003/03123/" under the home directory. The home directory is joined without a separator, so
    // it must already end in '/'.
    if (nFormat == formats::kSacKel) {
        SearchDays(from, to, [&](const CUserTime& day) {
            const std::string year = Format("%04d", day.tmCal.tm_year);
            std::string dir = Format("%s%s%c%s%03d", szHomeDir, year.c_str(), '/', year.substr(year.size() - 2).c_str(),
                                     day.tmCal.tm_yday);
            return dir + '/';
        });
    } else {
        std::string dir(szHomeDir);
        if (isDir(dir)) CollectDir(dir, from, to);
    }
    RebuildCmps();
    return nFiles;
}

// The channel letter stands just before a four-character ending: in "ABC.z.sac" the fifth
// character from the end is 'z'. OutputPath builds names of this form, so the two must change
// together.
char CSac::GetChannel(const char* name) {
    if (name == nullptr) name = szFileName;
    const std::size_t n = std::strlen(name);
    if (n < 5) return 0;
    const char c = name[n - 5];
    if (GetComponent(c) == 0) ReportFile(name, Format("\tError: The component of %s is unknown!", name));
    return c;
}

void CSac::SetHeadChars(char* field, const char* text, int width) {
    if (width <= 0) return;
    sac::WriteTextWord(field, static_cast<std::size_t>(width), text == nullptr ? std::string_view() : text);
}

// CMPINC is the angle from the vertical, so 0 is up and 90 horizontal; CMPAZ is the angle from
// north. For a vertical component CMPAZ is left as it was, and an unknown letter gets the
// undefined marks.
int CSac::SetHeadComponent(char c) {
    char* k = sacHead.k + sac::KCMPNM.offset;
    switch (GetComponent(c)) {
        case 'z':
            SetHeadChars(k, "Vertical", 8);
            sacHead.f[sac::CMPINC] = 0.0F;
            break;
        case 'n':
            SetHeadChars(k, "North", 8);
            sacHead.f[sac::CMPAZ] = 0.0F;
            sacHead.f[sac::CMPINC] = 90.0F;
            break;
        case 'e':
            SetHeadChars(k, "East", 8);
            sacHead.f[sac::CMPAZ] = 90.0F;
            sacHead.f[sac::CMPINC] = 90.0F;
            break;
        default:
            SetHeadChars(k, std::string(kUndefinedText).c_str(), 8);
            sacHead.f[sac::CMPAZ] = sac::kUndef;
            sacHead.f[sac::CMPINC] = sac::kUndef;
            break;
    }
    return 1;
}

int CSac::SetHeadFromStation(const CStation* station) {
    if (station == nullptr || station->szName[0] == '\0') return 0;
    const std::string_view kstnm(sacHead.k + sac::KSTNM.offset, sac::KSTNM.width);
    // A station name already in the header is kept along with its coordinates, so an existing
    // trace is not relabelled. This still counts as success; 0 means there was no named station to
    // use.
    if (kstnm.find(kUndefinedText) == std::string_view::npos) return 1;
    sacHead.f[sac::STLA] = station->fLat;
    sacHead.f[sac::STLO] = station->fLon;
    sacHead.f[sac::STDP] = station->fDepth;
    sacHead.f[sac::STEL] = station->fElev;
    SetHeadChars(sacHead.k + sac::KNETWK.offset, station->szNet, 8);
    SetHeadChars(sacHead.k + sac::KSTNM.offset, station->szName, 8);
    return 1;
}

void CSac::SetRefWords(const CUserTime& t) {
    int ms = 0;
    const CUserTime w = t.WholeSecond(ms);
    sacHead.i[sac::NZYEAR] = w.tmCal.tm_year;
    sacHead.i[sac::NZJDAY] = w.tmCal.tm_yday;
    sacHead.i[sac::NZHOUR] = w.tmCal.tm_hour;
    sacHead.i[sac::NZMIN] = w.tmCal.tm_min;
    sacHead.i[sac::NZSEC] = w.tmCal.tm_sec;
    sacHead.i[sac::NZMSEC] = ms;
}

int CSac::SetHeadFromEvent(const EventRecord* ev) {
    // A defined O shows that an event is already in the header; it is kept and 0 returned.
    if (ev == nullptr || sacHead.f[sac::O] != sac::kUndef) return 0;
    SacHeader& h = sacHead;
    // A trace without samples has no times of its own yet, so it starts at the event's window. If
    // that opens 60 s before the origin, O becomes 60, and a phase 75 s after the origin is marked
    // at 135.
    if (h.i[sac::NPTS] == 0 || h.i[sac::NPTS] == sac::kUndefInt) {
        h.i[sac::NPTS] = 0;
        utEnd = utBegin = utRef = ev->windowBeg;
        SetRefWords(utRef);
        h.f[sac::B] = 0.0F;
        h.f[sac::E] = 0.0F;
    }
    const float o = static_cast<float>(ev->originTime - utBegin);
    h.f[sac::O] = o;
    h.f[sac::EVLA] = ev->evla;
    h.f[sac::EVLO] = ev->evlo;
    h.f[sac::EVDP] = ev->evdp;
    h.f[sac::DIST] = ev->dist;
    h.f[sac::AZ] = ev->az;
    h.f[sac::BAZ] = ev->baz;
    h.f[sac::GCARC] = ev->gcarc;
    int ms = 0;
    const CUserTime w = ev->originTime.WholeSecond(ms);
    // Four digits of year, three of day, two each of hour, minute and second and three of
    // milliseconds fill the 16 characters of KEVNM exactly.
    const std::string kevnm = Format("%04d%03d%02d%02d%02d%03d", w.tmCal.tm_year, w.tmCal.tm_yday, w.tmCal.tm_hour,
                                     w.tmCal.tm_min, w.tmCal.tm_sec, ms);
    SetHeadChars(h.k + sac::KEVNM.offset, kevnm.c_str(), 16);
    // The first phase goes to A and KA, the second to T0, and so on to the tenth in T8; further
    // phases are dropped.
    const int n = std::clamp(ev->nPhases, 0, 10);
    for (int i = 0; i < n; ++i) {
        const float t = ev->phases[i].time + o;
        if (i == 0) {
            SetHeadChars(h.k + sac::KA.offset, ev->phases[i].name, 8);
            h.f[sac::A] = t;
        } else {
            SetHeadChars(h.k + sac::KT(i - 1).offset, ev->phases[i].name, 8);
            h.f[sac::T0 + i - 1] = t;
        }
    }
    return 1;
}

int CSac::SetHeadBegTime(CUserTime t) {
    if (utBegin == t) return 1;
    utBegin = t;
    float shift = 0.0F;
    SacHeader& h = sacHead;
    // With IZTYPE 9 the reference time follows the begin time; otherwise it stays and only B
    // moves. Example: the reference is 10:00:00 and the new begin 10:00:02.5004. The reference
    // becomes 10:00:02.500, the shift 2.5 and B 0.0004, and an O of 60 becomes 57.5, which is the
    // same instant as before.
    if (h.i[sac::IZTYPE] == 9) {
        // The reference time is what the header words can say: the begin time cut to
        // whole milliseconds; B keeps any remainder, so the first sample's time stays exact.
        int ms = 0;
        CUserTime ref = t.WholeSecond(ms);
        ref = ref + ms * 0.001;
        shift = static_cast<float>(ref - utRef);
        utRef = ref;
    }
    SetRefWords(utRef);
    // Whole microseconds: what any recorder's clock can say.
    const float b = static_cast<float>(std::round((utBegin - utRef) * 1e6) / 1e6);
    h.f[sac::B] = b == 0.0F ? 0.0F : b;  // never -0.0
    // utEnd is not moved here: E is the present end expressed against the new reference.
    h.f[sac::E] = static_cast<float>(utEnd - utRef);
    if (h.f[sac::O] != sac::kUndef) {
        h.f[sac::O] -= shift;
        // Unset marks must be passed over: shifted, they would no longer equal the undefined value
        // and would look like real picks.
        if (h.f[sac::A] != sac::kUndef) h.f[sac::A] -= shift;
        for (int w = sac::T0; w <= sac::T9; ++w)
            if (h.f[w] != sac::kUndef) h.f[w] -= shift;
    }
    return 1;
}

std::string CSac::EventName(const CUserTime& origin) {
    return Format("%04d.%03d.%02d.%02d.%02d", origin.tmCal.tm_year, origin.tmCal.tm_yday, origin.tmCal.tm_hour,
                  origin.tmCal.tm_min, origin.tmCal.tm_sec);
}

// For an origin on day 123 of 2003 at 04:05:06 this gives "03123/2003.123.04.05.06.ABC.z.sac"
// under the home directory. A path that is too long comes back empty, and callers have to test for
// that.
std::string CSac::OutputPath(const CUserTime& origin, const char* station, char c) const {
    const std::string year = Format("%04d", origin.tmCal.tm_year);
    std::string path = Format("%s%s%03d%c%s.%s.%c.sac", szHomeDir, year.substr(year.size() - 2).c_str(),
                              origin.tmCal.tm_yday, '/', EventName(origin).c_str(), station, c);
    if (path.size() > kMaxText) path.clear();
    return path;
}

// Returns 1 when the file already holds samples, with utEnd at the last of them, ready to be
// continued. It returns 0 for a new or empty trace, which is then open, and also for a failure.
// `origin` and `station` must not be null.
int CSac::SetFileNameByEventTime(const CUserTime* origin, const CStation* station, char c) {
    const std::string path = OutputPath(*origin, station->szName, c);
    if (path.empty()) {
        ShowErrWarn(Format("\nError: the output path in %s for station %s is longer than 255 characters!\n", szHomeDir,
                           station->szName));
        return 0;
    }
    const int r = SetFileName(path.c_str(), 3);
    if (r == -1) return -1;
    if (r != 0) {
        if (bLocal == 0) {
            // Appending host-order samples would mix two byte orders in one file.
            ShowErrWarn(Format("\tError: %s is in the other byte order; nothing is appended to it!\n", path.c_str()));
            fsData.Close();
            return 0;
        }
        if (sacHead.i[sac::NPTS] > 0) {
            // Bytes beyond what the header counts are left by an interrupted run: cut them,
            // so that the trace goes on exactly where its header says it ends.
            const std::int64_t end = static_cast<std::int64_t>(sac::kHeaderBytes) + 4LL * sacHead.i[sac::NPTS];
            // With NPTS of 1000 the samples end at byte 632 + 4000 = 4632, and anything after that
            // is cut.
            if (fsData.Size() > end) fsData.Truncate(end);
            // The end as the run that wrote it computed it: the float E can be a tenth of a
            // millisecond off after an hour, enough to change what joins at a seam.
            utEnd = utBegin + (static_cast<double>(sacHead.i[sac::NPTS]) - 1.0) * dDelta;
            return 1;
        }
        // A trace that holds no sample yet starts over as a new one.
        sacHead = SacFreshHeader();
        fsData.Truncate(0);
        fsData.WriteAt(&sacHead, sac::kHeaderBytes, 0);
        nPts = 0;
        dDelta = 0.0;
    }
    // Reached for a new or restarted trace, and also after a failed open, when there is no file
    // for the component to describe.
    if (fsData.IsOpen()) SetHeadComponent(c);
    return 0;
}
