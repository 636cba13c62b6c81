// The station table of a network run, and what one station's run left behind.
#include "driver/Network.h"

#include "base/Handles.h"
#include "base/mystd.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <set>

namespace network {

namespace {

// The message for an overlong line in ReadTable spells this number out, so the two must change
// together.
constexpr std::size_t kMaxTableLine = 4095;

// A carriage return counts as blank, so a table with CRLF line ends does not get a stray character
// on its last field.
bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

int Occurrences(const std::string& text, const char* word) {
    int n = 0;
    for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
        ++n;
    return n;
}

}  // namespace

// Quotes let a field hold blanks or be empty: AB "my dir" "" gives three fields, the last one
// empty. There is no escape for a quote within quotes. On failure `why` is set and `fields` keeps
// what was split before the fault; a blank line succeeds with no fields.
bool SplitFields(const std::string& line, std::vector<std::string>& fields, std::string& why) {
    fields.clear();
    std::size_t i = 0;
    while (true) {
        while (i < line.size() && Blank(line[i]))
            ++i;
        if (i >= line.size()) return true;
        std::string field;
        if (line[i] == '"') {
            const auto close = line.find('"', i + 1);
            if (close == std::string::npos) {
                why = "a double quote is not closed";
                return false;
            }
            field = line.substr(i + 1, close - i - 1);
            i = close + 1;
            // Without this check "a"b would pass as two fields. A quote inside an unquoted field
            // is an ordinary character, so a"b stays one field.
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

// The result is never empty for a relative or root path: "t" gives ".", "/t" gives "/" and "a/t"
// gives "a".
std::string DirName(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string CurrentDir() {
    std::vector<char> buf(PATH_MAX + 1);
    if (getcwd(buf.data(), buf.size()) == nullptr) return ".";
    return buf.data();
}

std::string Absolute(const std::string& path, const std::string& base) {
    // '~' is the operator's home, which quarvel expands itself.
    if (path.empty() || path[0] == '/' || path[0] == '~') return path;
    // A relative base is itself taken from the current folder: with base "tables" in /run, "./ev"
    // becomes /run/tables/ev. Only one leading "./" is dropped; ".." parts stay in the result.
    const std::string b = base.empty() || base == "." ? CurrentDir()
                          : base[0] == '/'            ? base
                                                      : CurrentDir() + "/" + base;
    if (path == ".") return b;
    return b + (b.back() == '/' ? "" : "/") + (path.rfind("./", 0) == 0 ? path.substr(2) : path);
}

// Reading stops at the first bad line, and `out` may by then hold the stations before it, so it is
// only to be used when the result is true.
bool ReadTable(const std::string& path, std::vector<StationLine>& out, std::string& error) {
    out.clear();
    StdioHandle f(std::fopen(path.c_str(), "r"));
    if (!f) {
        error = path + " can not be opened";
        return false;
    }
    // Relative paths in the table count from the table's own folder, not from where the program
    // was started.
    const std::string base = Absolute(DirName(path), CurrentDir());
    std::set<std::string> seen;
    std::string line;
    bool tooLong = false;
    int lineNo = 0;
    // Holds lineNo by reference, so it names the line being read at the time of the call; it
    // returns false so that callers can return it directly.
    auto bad = [&](const std::string& why) {
        error = Format("line %d of %s: %s", lineNo, path.c_str(), why.c_str());
        return false;
    };
    while (ReadBoundedLine(f.get(), line, kMaxTableLine, tooLong)) {
        // Comments, blank lines and overlong lines are counted too, which keeps the number in
        // messages equal to the line's place in the file.
        ++lineNo;
        if (tooLong) return bad("the line is longer than 4095 characters");
        std::size_t first = 0;
        while (first < line.size() && Blank(line[first]))
            ++first;
        // A '#' starts a comment only as the first character after blanks; further on it belongs
        // to a field.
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
        // The name is also the working folder, so a second entry would share the first one's
        // files.
        if (!seen.insert(s.station).second) return bad("station " + s.station + " is listed twice");
        s.format = fields[1];
        s.home = Absolute(fields[2], base);
        s.events = Absolute(fields[3], base);
        if (fields.size() == 5) s.stream = fields[4];
        out.push_back(std::move(s));
    }
    if (out.empty()) {
        error = path + " lists no station";
        return false;
    }
    return true;
}

// The value follows the program's own convention, not the shell's: "exit 1" is complete and "exit
// 0" is fatal. Any other pair, such as "signal 11", is a crash with that text as its detail.
Outcome ReadStatus(const std::string& stationDir) {
    Outcome o;
    StdioHandle status(std::fopen((stationDir + "/" + kStatusFile).c_str(), "r"));
    if (!status) return o;
    char kind[16] = "";
    int value = 0;
    // The width of 15 leaves room for the terminating null in `kind`.
    if (std::fscanf(status.get(), "%15s %d", kind, &value) != 2) {
        o.kind = Outcome::Crashed;
        o.detail = "unreadable status";
    } else if (std::string(kind) == "exit" && value == 1) {
        o.kind = Outcome::Complete;
    } else if (std::string(kind) == "exit" && value == 0) {
        o.kind = Outcome::Fatal;
    } else {
        o.kind = Outcome::Crashed;
        o.detail = Format("%s %d", kind, value);
    }
    return o;
}

Outcome ReadOutcome(const std::string& stationDir) {
    Outcome o = ReadStatus(stationDir);
    // A log lying in the folder of a station that did not run is not counted.
    if (o.kind == Outcome::NotRun) return o;
    StdioHandle log(std::fopen((stationDir + "/slice.log").c_str(), "r"));
    if (!log) return o;
    std::string line;
    bool tooLong = false;
    while (ReadBoundedLine(log.get(), line, 65536, tooLong)) {
        // A message without a line feed runs into the next one: count words, not lines.
        o.traces += Occurrences(line, "\tslicing file: ");
        // The match is case-sensitive and counts words, so one message holding "Error" twice adds
        // 2.
        o.errors += Occurrences(line, "Error");
        o.warnings += Occurrences(line, "Warning") + Occurrences(line, "Waining");
    }
    return o;
}

}  // namespace network
