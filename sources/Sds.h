// CSds: SDS archives (ROOT/YEAR/NET/STA/CHAN.D/NET.STA.LOC.CHAN.D.YEAR.DDD), one mini-SEED
// file per channel and day, decoded in the process. The records a window needs are found by
// their start times; each contiguous stretch of them is one source "file" for the slicing,
// so stretches are stitched as archive files are.
#pragma once

#include "base/Helper.h"
#include "base/Uninit.h"
#include "sources/Sac.h"

#include "sources/MSeedSamples.h"
#include "sources/SdsAhead.h"
#include "sources/SdsDay.h"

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
    bool LooksAhead() const override { return decoder_.Helpers() > 0; }
    void Upcoming(const CUserTime& from, const CUserTime& to) override;
    // The network and station codes of the station whose channels are read.
    void SetStation(const char* net, const char* sta);
    // Takes "LOC.BI" or "BI"; false when the text is no selection.
    bool SetSelection(const std::string& text);
    // The day files of the selected channels for the day of `day` that are there, in the
    // order of their channels.
    std::vector<std::string> DayFilePaths(const CUserTime& day) const;

private:
    using Bytes = sds::Bytes;
    using Record = sds::Record;
    using Segment = sds::Segment;
    using DayIndex = sds::DayIndex;
    using DayFile = sds::DayFile;
    using Piece = sds::Piece;

    std::shared_ptr<DayFile> Day(const std::string& path);
    // Reads every record's header of the file, and says what it found once a run.
    void IndexWhole(DayFile& day);
    void ReportIndex(const char* name, const std::string& text);
    // Cuts records in time order into pieces of contiguous samples and keeps in `into` those
    // that reach into the window. `grid` is the start of the file's first record, for records
    // found by search.
    static void AddPieces(const std::string& path, std::vector<Record>& records, Bytes& bytes, std::int64_t grid,
                          const CUserTime& windowStart, const CUserTime& to,
                          std::vector<std::shared_ptr<const Piece>>& into);
    // Decodes record r of the open piece into decoded_; false (reported) when it does not.
    bool Decode(std::size_t r);
    void ReportUndecodable(std::size_t r);

    // The next window's pieces, found and given to the helpers while this one is cut: those of
    // the day files already read, for the records from `lo` to `hi`.
    struct Prepared {
        std::int64_t lo = 0, hi = 0;
        std::vector<std::pair<std::shared_ptr<const DayFile>, std::vector<std::shared_ptr<const Piece>>>> files;
        std::shared_ptr<sds::DecodeAhead::Plan> plan;
    };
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

    // The records of an event's windows, decoded ahead on helper threads while this thread
    // writes traces: one helper on two cores, up to three where there are more.
    static constexpr unsigned kMostHelpers = 3;
    sds::DecodeAhead decoder_;
    std::shared_ptr<sds::DecodeAhead::Plan> ahead_;  // the plan of the current event
    Prepared next_;                                  // and the next one's
};
