// The station table of a network run, and what one station's run left behind.
#include "network/Network.h"
#include "base/ArchiveFormat.h"

#include "base/ChannelSelection.h"

#include "sources/Formats.h"

#include "base/Handles.h"
#include "base/mystd.h"
#include "base/Outcome.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <ctime>
#include <cstdlib>
#include <set>

namespace network {

namespace {

// Turns a station table into checked lines and back into text, guards each station's folder with a
// lock file, and reads what a run left there. ReadTable passes each line through SplitFields and
// stores only fully checked stations, and TableText writes them so that a run's steps can read its
// own copy. ReadStatus judges how quarvel ended from the status file, and ReadOutcome adds the
// counts and lists of the outcome record to that. Nothing is kept in memory between calls:
// processes share state only through the files in the folder. The readers take no lock, so a
// caller that needs a settled status asks StationLocked first.
constexpr std::size_t kMaxTableLine = 4095;

// The carriage return counts as blank, so a table with CRLF line ends does not carry it into the
// last field.
bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

}  // namespace

bool SplitFields(const std::string& line, std::vector<std::string>& fields, std::string& why) {
    fields.clear();
    std::size_t i = 0;
    while (true) {
        while (i < line.size() && Blank(line[i]))
            ++i;
        if (i >= line.size()) return true;
        std::string field;
        if (line[i] == '"') {
            // For "b c" with i at 0 the closing quote is at 4, so three characters are taken from
            // 1 and i moves to 5. There is no escape for a quote inside, and "" gives an empty
            // field.
            const auto close = line.find('"', i + 1);
            if (close == std::string::npos) {
                why = "a double quote is not closed";
                return false;
            }
            field = line.substr(i + 1, close - i - 1);
            i = close + 1;
            // Without this test, "a"b would silently become two fields.
            if (i < line.size() && !Blank(line[i])) {
                why = "a quoted field runs into the next one";
                return false;
            }
        } else {
            const std::size_t start = i;
            while (i < line.size() && !Blank(line[i]))
                ++i;
            field = line.substr(start, i - start);
        }
        fields.push_back(std::move(field));
    }
}

// On failure `out` may still hold the stations before the bad line, so only the return value tells
// whether it can be used.
bool ReadTable(const std::string& path, std::vector<StationLine>& out, std::string& error) {
    out.clear();
    StdioHandle f(std::fopen(path.c_str(), "r"));
    if (!f) {
        error = path + " can not be opened";
        return false;
    }
    const std::string base = Absolute(DirName(path), CurrentDir());
    std::set<std::string> seen;
    std::string line;
    bool tooLong = false;
    int lineNo = 0;
    auto bad = [&](const std::string& why) {
        error = Format("line %d of %s: %s", lineNo, path.c_str(), why.c_str());
        return false;
    };
    while (ReadBoundedLine(f.get(), line, kMaxTableLine, tooLong)) {
        // Counted before comments and blank lines are skipped, so the number matches what an
        // editor shows.
        ++lineNo;
        if (tooLong) return bad("the line is longer than 4095 characters");
        std::size_t first = 0;
        while (first < line.size() && Blank(line[first]))
            ++first;
        if (first == line.size() || line[first] == '#') continue;
        std::vector<std::string> fields;
        std::string why;
        if (!SplitFields(line, fields, why)) return bad(why);
        if (fields.size() < 4 || fields.size() > 5)
            return bad(
                Format("%zu fields; a station line has 4 or 5: station format home events [stream]", fields.size()));
        StationLine s;
        s.lineNo = lineNo;
        s.station = fields[0];
        // The station name is also the name of its working folder.
        if (s.station.empty() || s.station == "." || s.station == ".." || s.station.find('/') != std::string::npos)
            return bad("the station name \"" + s.station + "\" can not name a folder");
        // Two lines of one name would share one folder, and with it one lock and one set of
        // records.
        if (!seen.insert(s.station).second) return bad("station " + s.station + " is listed twice");
        s.format = fields[1];
        const int format = FormatNumber(s.format);
        if (format == 0)
            return bad("the format \"" + s.format + "\" is none of 1 to 6, segy, sac, sac-kel, sac-gse, mseed, sds");
        for (const std::size_t field : {2U, 3U}) {
            std::string expanded;
            if (!ExpandTilde(fields[field], expanded))
                return bad("the home folder in \"" + fields[field] + "\" is not known");
            (field == 2 ? s.home : s.events) = Absolute(expanded, base);
        }
        if (format == formats::kSds) {
            // The fifth field of an SDS line is its channel selection.
            if (fields.size() != 5) return bad("an SDS line needs its channels (LOC.BI or BI) as a fifth field");
            s.stream = fields[4];
            if (!ChannelSelection::Parse(s.stream))
                return bad("the SDS channels \"" + s.stream + "\" are not LOC.BI or BI (e.g. 00.BH)");
        } else if (fields.size() == 5) {
            s.stream = fields[4];
            if (format != formats::kSegy)
                return bad("a stream is given, but only SEG-Y archives (format 1) have streams");
            char* end = nullptr;
            // For 3x the parse stops at the x, so *end is not the terminator. A number too large
            // for long comes back as its limit and fails the range test.
            const long stream = std::strtol(s.stream.c_str(), &end, 10);
            if (s.stream.empty() || *end != '\0' || stream < 1 || stream > 6)
                return bad("the SEG-Y stream \"" + s.stream + "\" is not a number from 1 to 6");
        }
        out.push_back(std::move(s));
    }
    if (out.empty()) {
        error = path + " lists no station";
        return false;
    }
    return true;
}

std::string TableText(const std::vector<StationLine>& table) {
    // A field without a double quote is written in quotes; one with a quote holds no blank
    // and does not begin with one, so it reads back as it stands.
    auto field = [](const std::string& f) { return f.find('"') == std::string::npos ? '"' + f + '"' : f; };
    std::string text = "# the table of this run: station format home events [stream]\n";
    for (const StationLine& s : table) {
        // The quotes also keep a station name that begins with '#' from being read back as a
        // comment.
        text += field(s.station) + '\t' + field(s.format) + '\t' + field(s.home) + '\t' + field(s.events);
        // An empty stream is left out, not written as "": ReadTable would count that as a fifth
        // field.
        if (!s.stream.empty()) text += '\t' + field(s.stream);
        text += '\n';
    }
    return text;
}

int LockStation(const std::string& stationDir, bool wait, const volatile std::sig_atomic_t* stop) {
    // Not closed on exec: the quarvel of the step holds the lock as long as it runs.
    const int fd = ::open((stationDir + "/" + kLockFile).c_str(), O_RDWR | O_CREAT, 0664);
    if (fd < 0) return -1;
    // A wait is a try every 50 ms, so that a stop signal ends it whenever it comes (a blocking
    // flock would miss one that arrives just before it is called).
    int r = 0;
    while ((r = flock(fd, LOCK_EX | LOCK_NB)) != 0 && wait && (errno == EWOULDBLOCK || errno == EINTR)) {
        // Looked at only after a failed try, so a free lock is taken even when a stop is already
        // set. The caller must check for a stop again once it holds the lock, as RunStation does.
        if (stop != nullptr && *stop != 0) {
            // Tells a stop apart from EWOULDBLOCK, which RunStation reports as running elsewhere.
            errno = EINTR;
            break;
        }
        const struct timespec pause { 0, 50000000 };
        nanosleep(&pause, nullptr);
    }
    if (r != 0) {
        // close may change errno, and the caller reads it to learn why there is no lock.
        const int err = errno;
        ::close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

bool StationLocked(const std::string& stationDir) {
    // Opened without O_CREAT, so asking about a station that never ran creates nothing and answers
    // false.
    const int fd = ::open((stationDir + "/" + kLockFile).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // A shared try fails against the exclusive lock of a run, but two such probes do not take each
    // other for one. Closing the descriptor drops the probe's lock, so the answer holds only for
    // that moment.
    const bool locked = flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return locked;
}

Outcome ReadStatus(const std::string& stationDir) {
    Outcome o;
    StdioHandle status(std::fopen((stationDir + "/" + kStatusFile).c_str(), "r"));
    if (!status) return o;
    // Room for the 15 characters the scan may store and the terminator; the two must change
    // together.
    char kind[16] = "";
    int value = 0;
    if (std::fscanf(status.get(), "%15s %d", kind, &value) != 2) {
        o.kind = Outcome::Crashed;
        o.detail = "unreadable status";
    } else if (std::string(kind) == "exit" && value == 1) {
        // quarvel ends with 1 when it went through its list, so here 1 is the good status and 0 is
        // not.
        o.kind = Outcome::Complete;
    } else if (std::string(kind) == "exit" && value == 0) {
        o.kind = Outcome::Fatal;
    } else if (std::string(kind) == "signal") {
        o.kind = Outcome::Interrupted;
        o.detail = Format("signal %d", value);
    } else {
        o.kind = Outcome::Crashed;
        // RunStation writes "exit 127" when quarvel can not be started, which ends here as a crash
        // with that detail.
        o.detail = Format("%s %d", kind, value);
    }
    return o;
}

bool ProcessDone(const std::string& stationDir) {
    // The whole text is compared, newline included, as ProcessStation writes it. Unlike quarvel's
    // own status, 0 means success here.
    return ReadSmallFile(stationDir + "/" + kProcessStatusFile, 64) == "exit 0\n";
}

std::string ProcessProblem(const std::string& stationDir) {
    const std::string status = Stripped(ReadSmallFile(stationDir + "/" + kProcessStatusFile, 64));
    const std::string log = ReadSmallFile(stationDir + "/" + kProcessLogFile, 1 << 20);
    std::string first, last;
    std::size_t start = 0;
    while (start < log.size()) {
        const auto end = log.find('\n', start);
        const std::string line = Stripped(log.substr(start, end == std::string::npos ? end : end - start));
        if (!line.empty()) {
            // Only the first such line is kept, while `last` moves on with every line that is not
            // empty.
            if (first.empty() && line.find("left untouched") != std::string::npos) first = line;
            last = line;
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    const std::string said = !first.empty() ? first : last;
    if (status.empty()) return "its traces were not processed";
    // With the status "exit 1" and a last line "no traces", this gives: no traces (processing
    // ended with exit 1).
    return said.empty() ? "processing ended with " + status : said + " (processing ended with " + status + ")";
}

Outcome ReadOutcome(const std::string& stationDir) {
    Outcome o = ReadStatus(stationDir);
    // Returns before the record is read, so one left by an earlier run is not credited to a
    // station without a status.
    if (o.kind == Outcome::NotRun) return o;
    // A window line per event and component: years of events make a few megabytes.
    const std::string text = ReadSmallFile(stationDir + "/" + outcome::kFile, kMaxOutcomeBytes);
    outcome::Record r;
    if (!outcome::Parse(text, r)) {
        // Only a complete run is downgraded; a fatal, crashed or interrupted one keeps the reason
        // ReadStatus found, with its counts at zero.
        if (o.kind == Outcome::Complete) {
            o.kind = Outcome::Crashed;
            o.detail = "no outcome recorded";
        }
        return o;
    }
    o.traces = r.traces;
    o.errors = r.errors;
    o.warnings = r.warnings;
    o.unusable = std::move(r.unusable);
    o.windows = std::move(r.windows);
    o.gaps = std::move(r.gaps);
    o.dropped = std::move(r.dropped);
    return o;
}

}  // namespace network
