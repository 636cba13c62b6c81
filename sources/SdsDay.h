// SDS day files, apart from the source that cuts them: a day file's layout, the index of its
// records, the records a window needs with their bytes, and the runs of samples it holds. No
// thread and no state: each function reads the file it is given.
#pragma once

#include "base/Uninit.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace sds {

// A day file larger than this is not read (a day of 1 kHz float samples is 350 MB).
inline constexpr std::int64_t kMaxDayFile = std::int64_t{1} << 31;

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

// The run rule: a record that begins within half an interval of where a run of `count`
// samples from `start` at `rate` leads, at a rate within libmseed's tolerance, goes on it.
bool Follows(std::int64_t start, double rate, std::int64_t count, std::int64_t next, double nextRate);

// Reads the first and the last record of the file to see whether it is plain (records of one
// length, one after another in time order, all of its own channel): sets reclen and what the
// two records say, or leaves reclen 0.
void ReadLayout(DayFile& day);
// Reads every record's header of day.path into records (in time order) and segments, and
// what reading found into faults. `named`: the file is named NET.STA.LOC.CHAN.D.YEAR.DDD and
// its records must be of that source; else of its first record's.
bool BuildIndex(DayIndex& day, bool named = true);
// The records of a plain day file from the one holding `lo` to the last beginning by `hi`
// (microseconds), with their bytes; false when the file turns out not to be plain there.
bool Search(const DayFile& day, std::int64_t lo, std::int64_t hi, std::vector<Record>& records, Bytes& bytes);
// The same from an indexed day file.
bool FromIndex(const DayFile& day, std::int64_t lo, std::int64_t hi, std::vector<Record>& records, Bytes& bytes);

// A run of samples in a mini-SEED file: records that follow each other by the run rule.
struct Run {
    std::int64_t start = 0;  // microseconds since 1970
    double rate = 0.0;
    std::int64_t count = 0;
};
// The runs of a file's records, read from their headers alone (no sample is decoded), and
// what reading it found; `named` as for BuildIndex. False when the file can not be read.
bool ReadRuns(const std::string& path, bool named, std::vector<Run>& runs, std::vector<std::string>& faults);

}  // namespace sds
