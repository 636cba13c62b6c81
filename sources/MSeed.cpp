// CMSeed: mini-SEED archives in D<yymmdd> day directories, read through the ms2sac converter.
#include "sources/MSeed.h"
#include "base/ArchiveFormat.h"

#include "base/Handles.h"
#include "base/Scan.h"
#include "sources/MSeedToSac.h"

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <string_view>

CMSeed::CMSeed(bool converts) : converts_(converts) {
    nFormat = formats::kMSeed;
    if (!converts_) return;
    CopyText(scratchDir, "Tmpdirrr");
    if (!isDir(scratchDir)) {
        mkdir(scratchDir, 0755);
        chmod(scratchDir, 0755);
    }
    // The scratch tree also goes when the dialogue ends the run early.
    const std::string dir = scratchDir;
    cleanupId_ = RegisterCleanup([dir] { RemoveScratch(dir); });
}

CMSeed::~CMSeed() {
    fsData.Close();
    if (!converts_) return;
    UnregisterCleanup(cleanupId_);
    RemoveScratch(scratchDir);
}

void CMSeed::RemoveScratch(const std::string& dir) {
    std::string path = dir;
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    std::error_code ec;
    // remove_all never follows symbolic links: a link is removed, not what it points to.
    std::filesystem::remove_all(path, ec);
}

int CMSeed::SetHomeDir(const char* dir, int /*create*/) {
    if (dir != nullptr) {
        AcceptHomeDir(dir);
    } else {
        std::fputs("\tThe structure of MSeed data should be like \n", stdout);
        std::printf("\t\te.g. (Home dir)%c%s%c%s", '/', "D(d)yymmdd", '/', "mdh00__.??cmp\n");
        std::fputs("Input MSeed data home dir:", stdout);
        ReadAnswer(Question::Home, szHomeDir, sizeof szHomeDir, kMaxText);
    }
    return RequireHomeDir("");
}

CUserTime CMSeed::CheckFileName(const char* name) {
    const char* slash = std::strrchr(name, '/');
    if (slash == nullptr) {
        ShowErrWarn(Format("Warning: %s do not include Directory name.\n", name));
        return CUserTime();
    }
    const char* base = slash + 1;
    const std::string dirPart(name, static_cast<std::size_t>(slash - name));
    const auto prev = dirPart.rfind('/');
    const std::string day = prev == std::string::npos ? dirPart : dirPart.substr(prev + 1);
    if (day.empty() || (day[0] != 'd' && day[0] != 'D')) {
        ShowErrWarn(Format("Warning: The first char of (%s) should be d or D\n", name));
        return CUserTime();
    }
    Scanner s(day.c_str());
    char letter = 0;
    int yy = 0;
    int mon = 0;
    int mday = 0;
    if (!(s.Char(letter) && s.Int(yy, 2) && s.Int(mon, 2) && s.Int(mday, 2))) return CUserTime();
    if (yy <= 69) yy += 100;
    const int year = yy + 1900;
    // The hour is the fourth character of the name; a shorter name gives hour 0.
    int hour = 0;
    if (std::strlen(base) >= 4) {
        const char h = base[3];
        hour = h <= '9' ? h - '0' : std::toupper(static_cast<unsigned char>(h)) - 55;
    }
    CUserTime t;
    return t.SetTime(year, mon, mday, hour, 0, 0, 0);
}

int CMSeed::GetAllDirFileNamesIn(CUserTime& from, CUserTime& to) {
    ResetSearch();
    if (to < from) return 0;
    SearchDays(from, to, [&](const CUserTime& day) {
        const std::string year = Format("%04d", day.tmCal.tm_year);
        std::string dir = Format("%sD%s%02d%02d", szHomeDir, year.substr(year.size() - 2).c_str(), day.tmCal.tm_mon,
                                 day.tmCal.tm_mday);
        // isDir ends the name with '/', whether or not the folder is there.
        if (isDir(dir)) return dir;
        dir[std::strlen(szHomeDir)] = 'd';  // the lower-case form only when there is no upper-case one
        return dir;
    });
    // A file holds more than one segment where it has gaps, overlaps or changes of rate: each
    // later segment is listed as a file of its own beside it, so that every segment reaches
    // the slicing. The files are converted now for that (each once a run).
    if (converts_) {
        const std::vector<std::string> listed = szFiles;
        for (const std::string& path : listed) {
            std::string converted;
            if (path.empty() || !Convert(path.c_str(), converted)) continue;
            const std::vector<std::string> later = LaterSegments(converted);
            for (std::size_t k = 0; k < later.size() && nFiles < kMaxFiles; ++k) {
                const std::string name = Format("%s#%zu", path.c_str(), k + 2);
                segments_[name] = Segment{path, later[k]};
                szFiles.push_back(name);
                ++nFiles;
            }
        }
    }
    RebuildCmps();
    return nFiles;
}

char CMSeed::GetChannel(const char* name) {
    if (name != nullptr)
        if (const auto it = segments_.find(name); it != segments_.end())
            return LastCharChannel(it->second.archive.c_str());
    return LastCharChannel(name);
}

std::vector<std::string> CMSeed::LaterSegments(const std::string& converted) {
    std::vector<std::string> later;
    struct stat st {};
    for (int k = 2; stat(mseed::SegmentPath(converted, k).c_str(), &st) == 0; ++k)
        later.push_back(mseed::SegmentPath(converted, k));
    return later;
}

void CMSeed::RemoveSegments(const std::string& converted) {
    for (int k = 2; unlink(mseed::SegmentPath(converted, k).c_str()) == 0; ++k) {
    }
}

int CMSeed::SetFileName(const char* name, int mode) {
    if (name == nullptr || !converts_) return 0;
    if (const auto it = segments_.find(name); it != segments_.end()) {
        // A later segment: its archive file was converted when it was listed.
        const Segment seg = it->second;
        std::string converted;
        if (!Convert(seg.archive.c_str(), converted)) return 0;
        return CSac::SetFileName(seg.converted.c_str(), mode);
    }
    std::string converted;
    if (!Convert(name, converted)) return 0;
    return CSac::SetFileName(converted.c_str(), mode);
}

bool CMSeed::Convert(const char* name, std::string& converted) {
    const char* slash = std::strrchr(name, '/');
    const char* base = slash ? slash + 1 : name;
    converted = Format("%s%s.sac", scratchDir, base);
    // The longest name of a later segment must fit as well.
    if (converted.size() + 6 > kMaxText) {
        ReportFile(name, Format("\nError: the path %s is longer than 255 characters!\n", converted.c_str()));
        return false;
    }
    if (failed_.count(name) != 0) return false;
    // A converted file serves the archive path it was made from; another file of the same
    // name (in another day directory) is converted anew. One left by an earlier run is reused
    // (the converter writes a file's first segment last, so that one there has all of them).
    struct stat st {};
    const bool exists = stat(converted.c_str(), &st) == 0;
    const auto it = madeFrom_.find(converted);
    if (!exists || (it != madeFrom_.end() && it->second != name)) {
        if (exists) unlink(converted.c_str());
        RemoveSegments(converted);
        fsData.Close();
        // What the converter says goes to the log with the archive file it concerns.
        const std::string said = Format("%sms2sac.messages", scratchDir);
        // The converter ends with this run, however the run ends.
        ChildProcess converter = ChildProcess::Start({"ms2sac", name, converted}, {"/dev/null", said, SIGTERM});
        if (!converter.Started()) {
            ReportFile(name, "\tError: the converter ms2sac can not be started (is it on PATH?)!\n");
            return false;
        }
        const int status = converter.Wait();
        ReportConverter(name, said, status);
        unlink(said.c_str());
        if (status != 0) {
            failed_.insert(name);
            return false;
        }
    }
    madeFrom_[converted] = name;
    return true;
}

void CMSeed::ReportConverter(const char* name, const std::string& said, int status) {
    StdioHandle in(std::fopen(said.c_str(), "r"));
    std::string line;
    std::string first;
    bool tooLong = false;
    while (in && ReadBoundedLine(in.get(), line, 1024, tooLong)) {
        if (line.empty()) continue;
        if (first.empty()) first = line;
        // Its messages name the archive file they concern.
        if (status == 0) ReportFile(name, Format("\t%s\n", line.c_str()));
    }
    // The converter's messages may carry their own "Error: ": the log's line says it once.
    constexpr std::string_view kError = "Error: ";
    if (first.compare(0, kError.size(), kError) == 0) first.erase(0, kError.size());
    if (status != 0)
        ReportFile(name, Format("\tError: %s; the file is passed over!\n",
                                first.empty() ? Format("ms2sac could not convert %s", name).c_str() : first.c_str()));
}
