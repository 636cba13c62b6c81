/*
 * Keeps the steps of processed traces as lines of a text record in the traces' folder, and finds
 * them again for the shorter history a header holds. KeepHistory appends a line; RecordedHistory
 * looks lines up by the file's base name and accepts one whose step names match the header's. Both
 * leave out the steps Counted rejects, so those come from the header alone. They share a
 * per-thread cache of one folder's record, which an append to that folder empties so that the next
 * lookup reads the file again.
 */
#include "sources/SacHistory.h"

#include "base/Handles.h"
#include "base/Paths.h"

#include <fcntl.h>

#include <sys/stat.h>

#include <cstdint>
#include <map>
#include <sstream>
#include <vector>

namespace sac {

namespace {

// The last folder's record, read (see LinesOf).
struct Cache {
    std::string file;
    // Lines of one name keep the order they were added in, so the newest comes last;
    // RecordedHistory relies on this.
    std::multimap<std::string, std::string> lines;
};
thread_local Cache cache;

// These characters separate lines, steps, fields and keys in the record; a text holding one would
// be split wrongly when read back.
bool Plain(const std::string& s) { return s.find_first_of("\t|=\n\r") == std::string::npos; }

bool Counted(const trace::Step& s) {
    return s.name != trace::steps::kCut && s.name != trace::steps::kFill && s.name != trace::steps::kStamp;
}

std::vector<std::string> Names(const trace::History& h) {
    std::vector<std::string> out;
    for (const trace::Step& s : h)
        if (Counted(s)) out.push_back(s.name);
    return out;
}

std::vector<std::string> Split(const std::string& s, char c) {
    std::vector<std::string> out;
    std::string part;
    std::istringstream in(s);
    while (std::getline(in, part, c))
        out.push_back(part);
    return out;
}

}  // namespace

// The whole line is built before the file is opened, so a text that can not be recorded leaves the
// file untouched. For /d/X.sac, a step named taper of version 1.2 with fraction 0.05 gives X.sac,
// a tab, then taper|1.2|fraction=0.05.
bool KeepHistory(const std::string& path, const trace::History& history, std::string& why) {
    std::string line = BaseName(path);
    for (const trace::Step& s : history) {
        if (!Counted(s)) continue;
        if (!Plain(s.name) || !Plain(s.version)) {
            why = "a step's name can not be recorded";
            return false;
        }
        line += "\t" + s.name + "|" + s.version;
        for (const auto& [k, v] : s.parameters) {
            if (!Plain(k) || !Plain(v)) {
                why = "the parameter " + k + " of " + s.name + " can not be recorded";
                return false;
            }
            line += "|" + k + "=" + v;
        }
    }
    line += "\n";
    const std::string file = DirName(path) + "/" + kHistoryFile;
    if (cache.file == file) cache = Cache{};
    FileHandle f;
    if (!f.Open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644) ||
        f.WriteAt(line.data(), line.size(), 0) != static_cast<long long>(line.size())) {
        why = file + " can not be written";
        return false;
    }
    return true;
}

namespace {

// The lines of one folder's record by trace name, read once (traces are read folder by folder:
// the last folder's is kept, and this process's own appends let it go).

const std::multimap<std::string, std::string>& LinesOf(const std::string& file) {
    // The kept record is not compared with the file again. A folder without a record is kept as
    // empty, which spares another look for each of its traces.
    if (cache.file == file) return cache.lines;
    cache = Cache{file, {}};
    if (!IsFile(file)) return cache.lines;
    std::istringstream in(ReadSmallFile(file, std::size_t{1} << 28));
    std::string line;
    while (std::getline(in, line)) {
        // A line without a tab names a trace but no step, as KeepHistory writes when no step
        // counts, and is passed over.
        const auto tab = line.find('\t');
        if (tab != std::string::npos) cache.lines.emplace(line.substr(0, tab), line.substr(tab + 1));
    }
    return cache.lines;
}

}  // namespace

trace::History RecordedHistory(const std::string& path, const trace::History& held) {
    const auto& lines = LinesOf(DirName(path) + "/" + kHistoryFile);
    if (lines.empty()) return held;
    const std::vector<std::string> want = Names(held);
    trace::History found;
    bool any = false;
    const auto [from, to] = lines.equal_range(BaseName(path));
    for (auto it = from; it != to; ++it) {
        const std::string& line = it->second;
        trace::History h;
        for (const std::string& field : Split(line, '\t')) {
            const std::vector<std::string> parts = Split(field, '|');
            if (parts.size() < 2) break;
            trace::Step s{parts[0], {}, parts[1]};
            for (std::size_t i = 2; i < parts.size(); ++i) {
                // Only the first equals sign splits; Plain keeps others out of keys and values.
                const auto eq = parts[i].find('=');
                if (eq != std::string::npos) s.parameters.emplace_back(parts[i].substr(0, eq), parts[i].substr(eq + 1));
            }
            h.push_back(std::move(s));
        }
        // The loop runs on after a match, so a later line replaces an earlier one and the newest
        // wins.
        if (Names(h) == want) {
            found = std::move(h);
            any = true;
        }
    }
    if (!any) return held;
    // The header's own steps outside the record (the cut, fills, stamping) keep their places.
    trace::History out;
    // Equal names mean found has an entry for each counted step of held, so k stays in range. With
    // held as cut, mean, taper and found as mean, taper, the cut stays and the other two come from
    // found[0] and found[1].
    std::size_t k = 0;
    for (const trace::Step& s : held)
        out.push_back(Counted(s) ? found[k++] : s);
    return out;
}

}  // namespace sac
