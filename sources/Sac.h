// CData, the abstract waveform source, and CSac, the SAC trace file, archive and output.
#pragma once

#include "base/Handles.h"
#include "base/Uninit.h"
#include "base/UserTime.h"
#include "base/mystd.h"
#include "sources/SacHeader.h"
#include "sources/TraceOutput.h"

#include <array>
#include <cstdint>
#include <ctime>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

class CStation;
struct EventRecord;

// The most paths one archive search keeps.
inline constexpr int kMaxFiles = 4096;
// A window's archive search begins this many seconds before the window: a file that began up
// to three hours earlier may hold its first samples. A source that finds its samples by their
// times (SDS) takes the lead off again.
inline constexpr double kSearchLead = 10800.0;

class CData {
public:
    FileHandle fsData;
    char szFileName[kTextSize] = "";
    char szHomeDir[kTextSize] = "";
    CUserTime utBegin;
    CUserTime utEnd;
    CUserTime utRef;
    int nFormat = 0;
    int bLocal = 1;
    std::vector<std::string> szFiles;  // at most kMaxFiles paths; a taken path is emptied
    std::string szCmps;
    int nFiles = 0;
    double dDelta = 0.0;
    int nPts = 0;

    CData() = default;
    CData(const CData&) = delete;
    CData& operator=(const CData&) = delete;

    virtual ~CData();
    virtual int SetFileName(const char* name, int mode);
    virtual CUserTime CheckFileName(const char* name);
    virtual int Head2Local();
    virtual int GetOneRecord(float& value);
    virtual int CheckLocal();
    virtual int GetAllDirFileNamesIn(CUserTime& from, CUserTime& to);
    virtual char GetChannel(const char* name);
    virtual int SetHomeDir(const char* dir, int create);

    // Block access: position at sample `index` of the open file (1 on success), and
    // deliver up to out.size() samples, returning how many were delivered.
    virtual int SeekRecord(std::int64_t index);
    virtual std::size_t GetRecords(std::span<float> out);
    // A source that prepares windows ahead (decoding on a second core) is told the next
    // event's search span while the current event is cut; the default ignores it.
    virtual bool LooksAhead() const { return false; }
    virtual void Upcoming(const CUserTime& /*from*/, const CUserTime& /*to*/) {}

    static char GetComponent(char c);
    void CloseFile() { fsData.Close(); }
    // Forgets which files were reported: each event names an unusable file once.
    void ForgetReports() { reported_.clear(); }
    // How many messages about files were raised so far (shown or not): a reading that raised
    // none has nothing to say when it is repeated.
    long ReportCount() const { return reportCount_; }
    // True when a file or directory last changed at `changed` may be read now and its reading
    // trusted while that time stays: a change in the same tick could leave a coarse time as it
    // was (git's rule for its index).
    static bool Settled(const struct timespec& changed);

protected:
    // Shows a message about one file unless this event already showed it.
    void ReportFile(const char* name, const std::string& text);
    // True the first time in the run a name is warned about: a directory listed again (it
    // changed, or was read in the tick of its last change) repeats no warning.
    bool FirstWarningAbout(const std::string& name) { return namesWarned_.insert(name).second; }

    // Fixed-width samples read through one block buffer: no system call per sample. Only the
    // `count` samples the header promises are delivered, whatever follows them in the file.
    void StartSamples(std::int64_t firstByte, int width, std::int64_t count);
    bool NextSampleBytes(unsigned char* dst);
    int SeekSample(std::int64_t index);
    // Reads the raw bytes of up to `count` whole samples from the current sample on in one
    // go (into dst, count x width bytes); returns the samples read.
    std::size_t ReadSampleBlock(unsigned char* dst, std::size_t count);
    // Decodes up to out.size() samples from the current sample on through one read of their
    // raw bytes; returns the samples delivered.
    using BlockDecoder = void (*)(const unsigned char* src, float* dst, std::size_t count, bool swapped, double factor);
    std::size_t DecodeBlock(std::span<float> out, BlockDecoder decode, bool swapped, double factor);

    // Adds the files of one directory whose start lies in [from, to] to szFiles; false once
    // kMaxFiles paths were reached (the warning has been shown). The parsed listing is kept
    // until the directory's modification time changes.
    bool CollectDir(const std::string& dir, const CUserTime& from, const CUserTime& to);
    void ResetSearch();
    // Searches the day directories that dirOf names for each day from `from` on, while the
    // day lies at most 25 hours after `to`; dirOf returns an empty text for a missing day.
    template <typename DirOf> void SearchDays(const CUserTime& from, const CUserTime& to, DirOf dirOf) {
        for (CUserTime day = from; day - to <= 90000.0; day = day + 86400.0) {
            const std::string dir = dirOf(day);
            if (!dir.empty() && !CollectDir(dir, from, to)) break;
        }
    }
    // Takes a home directory given by the caller; a text that does not fit ends the run.
    void AcceptHomeDir(const char* dir);
    // Trims and tests szHomeDir; an unusable one ends the run with "<lead><dir> is not valid directory!".
    int RequireHomeDir(const char* lead);
    // The long form of archive names: year, day of year, hour, minute and second, each
    // separated by any one character. False when the name does not scan.
    static bool ScanLongName(const char* base, int& year, int& doy, int& hour, int& minute, int& sec);
    void RebuildCmps();
    // The default component rule: the last character of the name.
    char LastCharChannel(const char* name);

    std::int64_t dataStart_ = 0;
    int sampleWidth_ = 4;
    UninitVector<unsigned char> raw_;  // one block of raw samples for the block decoders

private:
    std::int64_t readPos_ = 0;
    std::int64_t dataEnd_ = 0;  // one past the last promised sample's byte
    std::vector<unsigned char> block_;
    std::size_t blockPos_ = 0;
    std::size_t blockLen_ = 0;

    struct DirListing {
        std::string dir;
        struct timespec mtime {};
        bool settled = false;  // read at least one tick after the directory's last change
        std::vector<std::pair<std::string, CUserTime>> entries;  // in directory order
        std::vector<std::size_t> byTime;                         // entry indices by start time
    };
    static constexpr long kListingTick = 2;  // seconds
    std::array<DirListing, 4> listings_;
    std::size_t nextListing_ = 0;
    std::set<std::string> reported_;
    std::set<std::string> namesWarned_;
    long reportCount_ = 0;
};

class CSac : public CData {
public:
    SacHeader sacHead{};

    CSac();
    ~CSac() override;
    int SetFileName(const char* name, int mode) override;
    CUserTime CheckFileName(const char* name) override;
    int Head2Local() override;
    int GetOneRecord(float& value) override;
    int CheckLocal() override;
    int GetAllDirFileNamesIn(CUserTime& from, CUserTime& to) override;
    char GetChannel(const char* name) override;
    int SetHomeDir(const char* dir, int create) override;
    int SeekRecord(std::int64_t index) override;
    std::size_t GetRecords(std::span<float> out) override;

    // The text-field rule; it reads no state of the trace.
    static void SetHeadChars(char* field, const char* text, int width);
    int SetHeadComponent(char c);
    int SetHeadFromStation(const CStation* station);
    int SetHeadFromEvent(const EventRecord* event);
    int SetHeadBegTime(CUserTime t);
    int SetFileNameByEventTime(const CUserTime* origin, const CStation* station, char c);

    // The output side of a trace the cutter writes (opened with mode 3).
    TraceOutput& Output() { return output_; }
    const TraceOutput& Output() const { return output_; }
    // Closes the trace; a new output trace is given its name (as Output().Finish(true)).
    void CloseFile() { output_.Finish(true); }

    // An event's part of the output names: its origin time as yyyy.ddd.hh.mm.ss.
    static std::string EventName(const CUserTime& origin);
    // The output path for an origin time, station code and component (empty when too long).
    std::string OutputPath(const CUserTime& origin, const char* station, char c) const;

private:
    TraceOutput output_;
    void SetRefWords(const CUserTime& t);
};
