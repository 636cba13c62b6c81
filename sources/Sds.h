// CSds: SDS archives (ROOT/YEAR/NET/STA/CHAN.D/NET.STA.LOC.CHAN.D.YEAR.DDD), one mini-SEED
// file per channel and day, decoded in the process. The records a window needs are found by
// their start times; each contiguous stretch of them is one source "file" for the slicing,
// so stretches are stitched as archive files are.
#pragma once

#include "base/Helper.h"
#include "base/Uninit.h"
#include "sources/Sac.h"

#include "sources/MSeedSamples.h"

#include <cstdint>
#include <list>
#include <memory>
#include <set>
#include <string>
#include <vector>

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
    bool LooksAhead() const override { return helpers_ > 0; }
    void Upcoming(const CUserTime& from, const CUserTime& to) override;
    // The network and station codes of the station whose channels are read.
    void SetStation(const char* net, const char* sta);
    // Takes "LOC.BI" or "BI"; false when the text is no selection.
    bool SetSelection(const std::string& text);
    // The day files of the selected channels for the day of `day` that are there, in the
    // order of their channels.
    std::vector<std::string> DayFilePaths(const CUserTime& day) const;

    // A run of samples in a mini-SEED file: records that follow each other within half an
    // interval.
    struct Run {
        std::int64_t start = 0;  // microseconds since 1970
        double rate = 0.0;
        std::int64_t count = 0;
    };
    // The runs of a file's records, read from their headers alone (no sample is decoded), and
    // what reading it found. `named`: the file is named NET.STA.LOC.CHAN.D.YEAR.DDD and its
    // records must be of that source; else they must be of its first record's. False when the
    // file can not be read at all.
    static bool ReadRuns(const std::string& path, bool named, std::vector<Run>& runs, std::vector<std::string>& faults);

private:
    using Bytes = UninitVector<char>;
    struct Record {
        std::int64_t offset = 0;  // in the day file
        int length = 0;
        std::int64_t start = 0;  // microseconds since 1970
        std::int64_t count = 0;
        double rate = 0.0;
        std::int64_t index = 0;     // of its first sample in its segment, or in its piece
        std::size_t at = 0;         // of its bytes in its piece
        std::int64_t segment = -1;  // the start of its segment, where the file was indexed whole
    };
    struct Segment {
        std::int64_t start = 0;  // microseconds since 1970
        double rate = 0.0;
        std::int64_t count = 0;
        std::size_t first = 0;  // its records: records[first, last)
        std::size_t last = 0;
    };
    // Every record's header of a day file that is not plain records of one length in time
    // order: read whole, once while the file is unchanged.
    struct DayIndex {
        std::string path;
        std::vector<Record> records;  // in time order
        std::vector<Segment> segments;
        std::vector<std::string> faults;  // what reading it found, said when it is first used
    };
    // What is known of a day file while it is unchanged (a few are kept).
    struct DayFile {
        std::string path;
        std::int64_t mtimeNs = 0;
        std::int64_t size = 0;
        bool settled = false;  // read at least a tick after the file's last change
        // > 0: records of this length, one after another in time order, found by searching
        // their start times; 0: the file is indexed whole.
        int reclen = 0;
        std::int64_t records = 0;
        std::int64_t firstStart = 0;  // of the first and the last record
        std::int64_t lastStart = 0;
        double rate = 0.0;
        char net[3] = "", sta[6] = "", loc[3] = "", chan[4] = "";
        std::shared_ptr<const DayIndex> index;
    };
    // The records of one contiguous stretch of a day file that a window needs, with their
    // bytes: a "file" of the slicing, named NAME#START (its first record's start).
    struct Piece {
        std::string path;
        std::string name;
        std::int64_t start = 0;  // microseconds since 1970
        double rate = 0.0;
        std::int64_t count = 0;
        // Its samples' times are counted from the start of the contiguous run they are part of
        // (its segment, or the day file's first record where they lie on its grid): sample i
        // lies at origin + (originIndex + i) / rate, whichever window it was found for.
        std::int64_t origin = 0;
        std::int64_t originIndex = 0;
        std::vector<Record> records;
        std::shared_ptr<const Bytes> bytes;  // shared by the pieces of one reading
    };

    std::shared_ptr<DayFile> Day(const std::string& path);
    static void ReadLayout(DayFile& day);
    // Reads every record's header of the file, and says what it found once a run.
    void IndexWhole(DayFile& day);
    static bool BuildIndex(DayIndex& day, bool named = true);
    struct Scan;
    static void ScanRecords(void* context);
    void ReportIndex(const char* name, const std::string& text);
    // The records of a plain day file from the one holding `lo` to the last beginning by `hi`,
    // with their bytes; false when the file turns out not to be plain there.
    static bool Search(const DayFile& day, std::int64_t lo, std::int64_t hi, std::vector<Record>& records,
                       Bytes& bytes);
    // The same from an indexed day file.
    static bool FromIndex(const DayFile& day, std::int64_t lo, std::int64_t hi, std::vector<Record>& records,
                          Bytes& bytes);
    // Cuts records in time order into pieces of contiguous samples and keeps in `into` those
    // that reach into the window. `grid` is the start of the file's first record, for records
    // found by search.
    static void AddPieces(const std::string& path, std::vector<Record>& records, Bytes& bytes, std::int64_t grid,
                          const CUserTime& windowStart, const CUserTime& to,
                          std::vector<std::shared_ptr<const Piece>>& into);
    // Decodes record r of the open piece into decoded_; false (reported) when it does not.
    bool Decode(std::size_t r);
    void ReportUndecodable(std::size_t r);

    // The records of an event's windows, decoded ahead on the helper threads while this thread
    // writes traces; the records this thread comes to first it decodes itself.
    struct Ahead;
    // A plan for the pieces given (none for none), on one of the two blocks of samples.
    std::shared_ptr<Ahead> Plan(const std::vector<std::shared_ptr<const Piece>>& pieces);
    // Cancels the plan once no helper is inside it, and frees its block.
    void Stop(std::shared_ptr<Ahead>& plan);
    // The next window's pieces, found and given to the helpers while this one is cut: those of
    // the day files already read, for the records from `lo` to `hi`.
    struct Prepared {
        std::int64_t lo = 0, hi = 0;
        std::vector<std::pair<std::shared_ptr<const DayFile>, std::vector<std::shared_ptr<const Piece>>>> files;
        std::shared_ptr<Ahead> plan;
    };
    static void DecodeAhead(Ahead& plan);
    // Decodes the records [r, e) of the open piece that no helper has begun, from the last back.
    void DecodeFromTheEnd(std::size_t r, std::size_t e);
    // Record r of the open piece as a helper decoded it, or nullptr when it is this thread's
    // to decode (not begun, or not decoded: the reader then names the fault).
    const float* TakeAhead(std::size_t r);
    static CUserTime TimeOf(std::int64_t micros);
    static bool Overlaps(const Piece& p, const CUserTime& windowStart, const CUserTime& to);
    // The first sample of piece p the slicing is shown for the current window.
    std::int64_t FirstShown(const Piece& p) const;

    std::string net_;
    std::string sta_;
    std::list<std::shared_ptr<DayFile>> days_;  // most recently used first
    bool reportedNoChannel_ = false;
    std::set<std::string> indexReported_;
    std::vector<std::shared_ptr<const Piece>> pieces_;  // of the current window

    // The open piece.
    std::shared_ptr<const Piece> open_;
    std::int64_t first_ = 0;       // the first sample of it shown
    std::int64_t pos_ = 0;         // next sample of the piece
    std::int64_t windowHour_ = 0;  // the hour of the window start, microseconds since 1970
    bool windowOnHour_ = false;    // the window begins exactly on it
    std::size_t decodedRecord_ = SIZE_MAX;
    std::vector<float> decoded_;
    RecordPtr parsed_;  // the last record decoded; libmseed reuses its buffers

    // Helper threads: one on two cores, up to three where there are more.
    static constexpr unsigned kMostHelpers = 3;
    unsigned helpers_ = 0;
    std::shared_ptr<Ahead> ahead_;  // the plan of the current event
    Prepared next_;                 // and the next one's
    UninitVector<float> blocks_[2];
    bool blockUsed_[2] = {false, false};
    std::unique_ptr<HelperThreads> helper_;  // started when first wanted; goes first
};
