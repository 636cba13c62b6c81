// The station table of a network run, and what one station's run left behind.
#pragma once

#include "base/Outcome.h"

#include <csignal>
#include <cstddef>
#include "base/Paths.h"

#include <string>
#include <vector>

namespace network {

// One station line of the table: `station format home events [stream]`.
struct StationLine {
    int lineNo = 0;
    std::string station;
    std::string format;
    std::string home;
    std::string events;
    std::string stream;  // SEG-Y: the stream, empty when not given; SDS: the channels
};

// Splits a table line into fields separated by blanks or tabs; a field in double quotes may
// hold blanks. False (with the reason) when a quote is not closed.
bool SplitFields(const std::string& line, std::vector<std::string>& fields, std::string& why);

// Reads the table and checks it whole. Relative paths are taken relative to the table's
// folder and a leading '~' is expanded as a shell would. False with a message naming the
// line when the table cannot be read or a line is malformed: a station name that can not
// name a folder, a format quarvel does not know, a stream out of range.
bool ReadTable(const std::string& path, std::vector<StationLine>& out, std::string& error);
// The table as text that ReadTable reads back to the same lines (every path absolute).
std::string TableText(const std::vector<StationLine>& table);

// The largest outcome record read (a window line per event and component).
inline constexpr std::size_t kMaxOutcomeBytes = std::size_t{64} << 20;

// What a station's run left in its folder.
struct Outcome {
    enum Kind { NotRun, Complete, Fatal, Crashed, Interrupted, Elsewhere } kind = NotRun;
    std::string detail;  // for a crash: "exit N", for an interruption: "signal N"
    int traces = 0;
    int errors = 0;
    int warnings = 0;
    std::vector<std::string> unusable;  // archive files quarvel could not use
    std::vector<outcome::Window> windows;
    std::vector<outcome::Gap> gaps;
    std::vector<outcome::Dropped> dropped;
};
// How its quarvel ended (kind and detail only).
Outcome ReadStatus(const std::string& stationDir);
// That, and the traces, errors and warnings that quarvel itself recorded. A run that
// ended well but left no record of its own is not complete.
Outcome ReadOutcome(const std::string& stationDir);

// The lock that makes one run at a time the writer of a station's folder: an advisory lock
// on a file in it, which the kernel releases when the holder ends. LockStation returns the
// locked descriptor (to be kept open for the whole run; children inherit it), or -1 with
// errno EWOULDBLOCK when another run holds it and `wait` is false. A wait ends (-1, errno
// EINTR) as soon as `*stop` is set.
int LockStation(const std::string& stationDir, bool wait, const volatile std::sig_atomic_t* stop = nullptr);
// True when some process holds the station's lock now.
bool StationLocked(const std::string& stationDir);
inline constexpr const char* kLockFile = "quarvel.lock";

// The file in a station's folder that records how its quarvel ended ("exit N" or "signal N").
inline constexpr const char* kStatusFile = "quarvel.status";

// The processing of a station's traces after its cut (quarvel-process): how it ended
// ("exit N" or "signal N") and what it said.
inline constexpr const char* kProcessStatusFile = "process.status";
inline constexpr const char* kProcessLogFile = "process.log";
// The noise of a station's archive (quarvel-psd): how it ended and what it said.
inline constexpr const char* kPsdStatusFile = "psd.status";
inline constexpr const char* kPsdLogFile = "psd.log";
// True when the station's processing ended with status 0.
bool ProcessDone(const std::string& stationDir);
// Why the processing did not end well: its first message about a trace, else its last line.
std::string ProcessProblem(const std::string& stationDir);

}  // namespace network
