// The files of an archive over a range of time, and their samples.
#include "quality/ArchiveSamples.h"

#include "base/ArchiveFormat.h"
#include "base/Component.h"
#include "base/mystd.h"
#include "sources/MSeedSamples.h"
#include "sources/Sds.h"

#include <libmseed.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace archive {

namespace {

// A path of the archive that is no regular file is named, with what it is, and passed over.
bool Usable(const std::string& path) {
    struct stat st {};
    const char* what = nullptr;
    if (lstat(path.c_str(), &st) != 0) return false;
    if (S_ISLNK(st.st_mode) && stat(path.c_str(), &st) != 0) {
        what = "a broken symbolic link";
    } else if (S_ISDIR(st.st_mode)) {
        what = "a folder";
    } else if (S_ISFIFO(st.st_mode)) {
        what = "a FIFO";
    } else if (S_ISSOCK(st.st_mode)) {
        what = "a socket";
    } else if (!S_ISREG(st.st_mode)) {
        what = "a device";
    }
    if (what == nullptr) return true;
    ShowErrWarn(Format("\tWarning: %s is %s, not a file of the archive; it is passed over!\n", path.c_str(), what));
    return false;
}

struct GroupFree {
    void operator()(MSTraceGroup* g) const {
        if (g != nullptr) mst_freegroup(&g);
    }
};

std::string Trimmed(const char* code) {
    std::string s(code);
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

}  // namespace

void WalkFiles(CData& source, int format, const CUserTime& from, const CUserTime& to,
               const std::function<void(const std::string& path, char component)>& file,
               const std::function<void()>& dayDone) {
    if (format == formats::kSds) {
        auto& sds = static_cast<CSds&>(source);
        // Every day file the range touches, from the midnight it begins after; a record that
        // crosses midnight lies in the file of the day it starts in, so the day before too.
        const std::int64_t midnight = from.tEpoch - ((from.tEpoch % 86400) + 86400) % 86400;
        for (CUserTime day = from - static_cast<double>(from.tEpoch - midnight) - 86400.0; day < to;
             day = day + 86400.0) {
            for (const std::string& path : sds.DayFilePaths(day))
                if (Usable(path)) file(path, sds.GetChannel(path.c_str()));
            if (dayDone) dayDone();
        }
        return;
    }
    // The paths listed for the day before: a day's search reaches back into it, never further.
    std::vector<std::string> seen, listed;
    for (CUserTime day = from; day < to; day = day + 86400.0) {
        CUserTime searchFrom = day - kSearchLead;
        CUserTime searchTo = day + 86400.0 < to ? day + 86400.0 : to;
        listed.clear();
        if (source.GetAllDirFileNamesIn(searchFrom, searchTo) <= 0) {
            seen.clear();
            if (dayDone) dayDone();
            continue;
        }
        for (const std::string& path : source.szFiles) {
            if (path.empty()) continue;
            listed.push_back(path);
            if (std::find(seen.begin(), seen.end(), path) != seen.end()) continue;
            const char c = source.GetChannel(path.c_str());
            if (c == 0 || !Usable(path)) continue;
            file(path, c);
        }
        std::swap(seen, listed);
        if (dayDone) dayDone();
    }
}

std::vector<Piece> ReadPieces(CData& source, int format, const std::string& path, char component,
                              std::vector<std::string>& faults) {
    std::vector<Piece> pieces;
    if (format == formats::kMSeed || format == formats::kSds) {
        // Records join a trace where they follow within half an interval at a rate within
        // libmseed's tolerance, whatever their order in the file; the quality code is not
        // told apart. Record by record, so that where reading stopped is known.
        std::unique_ptr<MSTraceGroup, GroupFree> group(mst_initgroup(nullptr));
        MSFileParam* file = nullptr;
        MSRecord* record = nullptr;
        off_t at = 0, end = 0;
        int status = MS_NOERROR;
        while ((status = ms_readmsr_r(&file, &record, path.c_str(), 0, &at, nullptr, 1, 1, 0)) == MS_NOERROR) {
            mst_addmsrtogroup(group.get(), record, 0, -1.0, -1.0);
            end = at + record->reclen;
        }
        ms_readmsr_r(&file, &record, nullptr, 0, nullptr, nullptr, 0, 0, 0);  // closes the file, frees the record
        struct stat st {};
        if (status != MS_ENDOFFILE) {
            faults.push_back(
                Format("\tWarning: %s can not be read past byte %lld (%s); the samples before that are used!\n",
                       path.c_str(), static_cast<long long>(end), ms_errorstr(status)));
        } else if (stat(path.c_str(), &st) == 0 && st.st_size > end) {
            faults.push_back(
                Format("\tWarning: %s ends in %lld bytes that are no whole record; they are passed over!\n",
                       path.c_str(), static_cast<long long>(st.st_size - end)));
        }
        mst_groupheal(group.get(), -1.0, -1.0);
        mst_groupsort(group.get(), 0);
        for (MSTrace* t = group->traces; t != nullptr; t = t->next) {
            if (t->numsamples <= 0 || !(t->samprate > 0.0)) continue;
            Piece p;
            p.id = Trimmed(t->network) + "." + Trimmed(t->station) + "." + Trimmed(t->location) + "." +
                   Trimmed(t->channel);
            const std::string channel = Trimmed(t->channel);
            p.component = channel.empty() ? component : channel.back();
            p.start = t->starttime;  // libmseed's high-precision time is in microseconds
            p.rate = t->samprate;
            p.samples.resize(static_cast<std::size_t>(t->numsamples));
            if (!ToFloats(t->sampletype, t->datasamples, p.samples.data(), p.samples.size())) {
                faults.push_back(
                    Format("\tWarning: %s holds records of %s that are not samples; they are passed over!\n",
                           path.c_str(), p.id.c_str()));
                continue;
            }
            pieces.push_back(std::move(p));
        }
        return pieces;
    }
    if (source.SetFileName(path.c_str(), 1) && source.dDelta > 0.0 && source.nPts > 0 && source.SeekRecord(0)) {
        Piece p;
        // The archive's character (1 to 6, v, z, n, e ...) as the cut traces name it: Z, N, E.
        const char cut = component::FromArchive(component);
        p.component = cut != 0 ? static_cast<char>(std::toupper(static_cast<unsigned char>(cut))) : component;
        p.start = EpochMicros(source.utBegin);
        p.rate = 1.0 / source.dDelta;
        p.samples.resize(static_cast<std::size_t>(source.nPts));
        std::size_t have = 0;
        for (std::size_t n = 0;
             have < p.samples.size() && (n = source.GetRecords(std::span<float>(p.samples).subspan(have))) > 0;)
            have += n;
        p.samples.resize(have);
        if (have > 0) pieces.push_back(std::move(p));
    }
    source.CloseFile();
    return pieces;
}

}  // namespace archive
