// CSds: SDS archives (ROOT/YEAR/NET/STA/CHAN.D/NET.STA.LOC.CHAN.D.YEAR.DDD), one mini-SEED
// file per channel and day, decoded in the process. Each contiguous segment of a day file
// is one source "file" for the slicing, so segments are stitched as archive files are.
#pragma once

#include "base/Helper.h"
#include "sources/Sac.h"

#include "sources/MSeedSamples.h"

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

struct stat;

class CSds : public CData {
public:
    char szLocation[3] = "";  // the selection: location code (may be empty)
    char szBand[3] = "";      // and band and instrument codes, e.g. "BH"

    CSds();
    ~CSds() override;
    int SetHomeDir(const char* dir, int create) override;
    int GetAllDirFileNamesIn(CUserTime& from, CUserTime& to) override;
    char GetChannel(const char* name) override;
    CUserTime CheckFileName(const char* name) override;
    int SetFileName(const char* name, int mode) override;
    int GetOneRecord(float& value) override;
    int SeekRecord(std::int64_t index) override;
    std::size_t GetRecords(std::span<float> out) override;
    bool LooksAhead() const override { return useHelper_; }
    void Upcoming(const CUserTime& from, const CUserTime& to) override;

    // The network and station codes of the station whose channels are read.
    void SetStation(const char* net, const char* sta);
    // Takes "LOC.BI" or "BI"; false when the text is no selection.
    bool SetSelection(const std::string& text);

private:
    struct Record {
        std::int64_t offset = 0;
        int length = 0;
        std::int64_t start = 0;  // microseconds since 1970
        std::int64_t count = 0;
        double rate = 0.0;
        std::int64_t index = 0;  // of its first sample in its segment
    };
    struct Segment {
        std::int64_t start = 0;  // microseconds since 1970
        double rate = 0.0;
        std::int64_t count = 0;
        std::size_t first = 0;  // its records: records[first, last)
        std::size_t last = 0;
    };
    struct DayIndex {
        std::string path;
        std::int64_t mtimeNs = 0;
        bool settled = false;  // indexed at least a tick after the file's last change
        std::int64_t size = 0;
        std::vector<Record> records;  // in time order
        std::vector<Segment> segments;
        std::vector<std::string> faults;  // what reading it found, said when it is first used
    };

    // The index of a day file, read once while the file is unchanged (a few are kept).
    std::shared_ptr<const DayIndex> Index(const std::string& path);
    static bool BuildIndex(DayIndex& day);
    static std::shared_ptr<DayIndex> NewIndex(const std::string& path, const struct stat& st);
    // Has the helper index these day files, unless they are indexed or asked for already.
    struct Prefetch;
    void PrefetchIndexes(const std::vector<std::string>& paths);
    struct Scan;
    static void ScanRecords(void* context);
    void ReportIndex(const char* name, const std::string& text);
    // Reads record r of the file into bytes unless it is there, with the records next to it
    // in the file (those before it back to record `lowest`, then those after it), up to
    // kReadAhead bytes; false when it can not be read whole.
    static bool ReadRecords(const FileHandle& file, const std::vector<Record>& records, std::size_t r,
                            std::vector<char>& bytes, std::int64_t& start, std::int64_t& length, std::size_t lowest);
    // Reads record r of the open file into recordBytes_, and reports a failed read.
    bool Fetch(std::size_t r);
    // Decodes record r of the open segment into decoded_; false (reported) when it does not.
    bool Decode(std::size_t r);
    void ReportUndecodable(std::size_t r);

    // The records of an event's windows, decoded ahead on the helper thread while this thread
    // writes traces; the records this thread comes to first it decodes itself.
    struct Ahead;
    struct AheadRun {
        std::shared_ptr<const DayIndex> day;
        std::size_t first = 0;  // records [first, last) of the day file
        std::size_t last = 0;
    };
    // Makes the plan of the current event (or takes the one made ahead for it).
    void PlanAhead(std::vector<AheadRun> runs);
    std::shared_ptr<Ahead> Post(std::vector<AheadRun> runs);
    static void AddRun(std::vector<AheadRun>& runs, const std::shared_ptr<const DayIndex>& index, std::size_t k,
                       const CUserTime& windowStart, const CUserTime& to);
    static bool Overlaps(const Segment& s, const CUserTime& windowStart, const CUserTime& to);
    static bool SameRuns(const std::vector<AheadRun>& a, const std::vector<AheadRun>& b);
    static void SortRuns(std::vector<AheadRun>& runs);
    static void DecodeAhead(Ahead& plan);
    // Decodes the planned records of [r, e) of the open file that the helper has not begun, from
    // the last back.
    void DecodeFromTheEnd(std::size_t r, std::size_t e);
    // Record r of the open file as the helper decoded it, or nullptr when it is this thread's
    // to decode (not begun, or not decoded: the reader then names the fault).
    const float* TakeAhead(std::size_t r);
    static CUserTime TimeOf(std::int64_t micros);
    static const Segment* FindSegment(const DayIndex& day, const char* hash);
    // The first sample of segment s the slicing is shown for the current window.
    std::int64_t FirstShown(const Segment& s) const;

    std::string net_;
    std::string sta_;
    std::list<std::shared_ptr<DayIndex>> days_;  // most recently used first
    bool reportedNoChannel_ = false;
    std::set<std::string> indexReported_;

    // The open segment.
    std::shared_ptr<const DayIndex> open_;
    Segment seg_;
    std::int64_t first_ = 0;       // the first sample of it shown
    std::int64_t pos_ = 0;         // next sample of the segment
    std::int64_t windowHour_ = 0;  // the hour of the window start, microseconds since 1970
    bool windowOnHour_ = false;    // the window begins exactly on it
    std::size_t decodedRecord_ = SIZE_MAX;
    std::vector<float> decoded_;
    std::vector<char> recordBytes_;  // records of the open file from bufferStart_ on
    std::int64_t bufferStart_ = 0;
    std::int64_t bufferLen_ = 0;
    static constexpr std::int64_t kReadAhead = 1 << 17;

    RecordPtr parsed_;  // the last record decoded; libmseed reuses its buffers

    // Helper threads: one on two cores, up to three where there are more.
    static constexpr unsigned kMostHelpers = 3;
    unsigned helpers_ = 0;
    bool useHelper_ = false;
    std::shared_ptr<Ahead> ahead_;  // the plan of the current event
    std::shared_ptr<Ahead> next_;   // and the one of the next, made while this one is cut
    std::shared_ptr<Prefetch> prefetch_;
    std::unique_ptr<HelperThreads> helper_;  // started when first wanted; goes first
};
