// How a run ended, kept by the run itself.
#include "base/Outcome.h"

#include "base/mystd.h"

#include <algorithm>
#include <map>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace outcome {

// The one record of the process, made at the first call and handed out by reference, so that
// whatever CountMessage, Unusable and Unwritten note adds up in one place.
Record& Run() {
    static Record record;
    return record;
}

// Goes by the first letters after leading white space and minds case: "Errors found" is an error,
// "error" is Other, and so is a blank message.
Kind Classify(std::string_view message) {
    const auto first = message.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return Kind::Other;
    const std::string_view word = message.substr(first);
    if (word.starts_with("Error")) return Kind::Error;
    if (word.starts_with("Warning") || word.starts_with("Waining")) return Kind::Warning;
    return Kind::Other;
}

void CountMessage(std::string_view message) {
    switch (Classify(message)) {
        case Kind::Error:
            ++Run().errors;
            break;
        case Kind::Warning:
            ++Run().warnings;
            break;
        case Kind::Other:
            break;
    }
}

void Unusable(const std::string& path) {
    auto& list = Run().unusable;
    if (std::find(list.begin(), list.end(), path) == list.end()) list.push_back(path);
}

void Unwritten(const std::string& path) {
    auto& list = Run().unwritten;
    if (std::find(list.begin(), list.end(), path) == list.end()) list.push_back(path);
}

// Sorts the events that gave no trace by cause. Events are known only from the windows, so a gap,
// dropped or failed entry whose event has no window counts nowhere.
Empty EmptyEvents(const Record& r) {
    Empty e;
    std::vector<std::string> order;
    std::map<std::string, std::pair<bool, bool>> seen;  // event: (something cut, no archive file)
    std::map<std::string, bool> dropped, inGap, failed;
    for (const Dropped& d : r.dropped)
        dropped[d.event] = true;
    for (const Gap& g : r.gaps)
        inGap[g.event] = true;
    for (const auto& [event, component] : r.failed)
        failed[event] = true;
    for (const Window& w : r.windows) {
        auto [it, added] = seen.emplace(w.event, std::pair{false, false});
        if (added) order.push_back(w.event);
        // One window with data is enough: an event whose Z window has 1 piece and whose N window
        // has 0 pieces and no cut is not empty.
        it->second.first = it->second.first || w.cut > 0 || w.pieces > 0;
        it->second.second = it->second.second || w.component == '-';
    }
    e.events = static_cast<int>(order.size());
    for (const std::string& ev : order) {
        const auto [cut, noFile] = seen[ev];
        if (cut) continue;
        ++e.noTrace;
        // The first cause that holds takes the event, so one both failed and dropped counts as
        // failed only. Each empty event adds to exactly one count, and the five counts together
        // make noTrace.
        ++(noFile                   ? e.noFile
           : failed.count(ev) != 0  ? e.failed
           : dropped.count(ev) != 0 ? e.dropped
           : inGap.count(ev) != 0   ? e.inGap
                                    : e.noSample);
    }
    return e;
}

// The first two causes are given even at 0, the other three only above 0, so the numbers shown
// still add up to noTrace: 4 of 10 with noFile 1, noSample 2 and inGap 1 ends in "1 began in a
// gap".
std::string EmptyText(const Empty& e) {
    return std::to_string(e.noTrace) + " of " + std::to_string(e.events) +
           " events gave no trace: " + std::to_string(e.noFile) + " found no archive file in their search range, " +
           std::to_string(e.noSample) + " found files but no sample in their window" +
           (e.dropped > 0 ? ", " + std::to_string(e.dropped) + " kept no trace under the minimum coverage" : "") +
           (e.inGap > 0 ? ", " + std::to_string(e.inGap) + " began in a gap" : "") +
           (e.failed > 0 ? ", " + std::to_string(e.failed) + " could not be written" : "");
}

// Writes the window, gap and overlap lines in the layout Text uses, which ParseTraceLines can read
// back; a change of field order has to be made here, in Text and in ParseRecordLine together.
std::string TraceText(const Window& w, const std::vector<Gap>& gaps, const std::vector<Overlap>& overlaps) {
    std::string text =
        Format("window %s %c %.3f %.3f %d %.3f\n", w.event.c_str(), w.component, w.asked, w.cut, w.pieces, w.filled);
    for (const Gap& g : gaps)
        text +=
            Format("gap %s %c %s %.6f %s\n", g.event.c_str(), g.component, g.begin.c_str(), g.seconds, g.fill.c_str());
    for (const Overlap& o : overlaps)
        text += Format("overlap %s %c %s %.6f\n", o.event.c_str(), o.component, o.begin.c_str(), o.seconds);
    return text;
}

namespace {

// One line of a window, gap, overlap, dropped or failed record into `r`; false when it is
// none or is malformed.
bool ParseRecordLine(const std::string& key, const std::string& value, Record& r) {
    if (key != "window" && key != "gap" && key != "dropped" && key != "overlap" && key != "failed") return false;
    std::istringstream words(value);
    std::string event, component;
    // Fields are split at white space, so an event name must be one unbroken word; the component
    // is written as one character and anything longer is refused.
    if (!(words >> event >> component) || component.size() != 1) return false;
    bool ok = true;
    if (key == "window") {
        // Records written before gaps were filled end at the pieces.
        Window w;
        ok = static_cast<bool>(words >> w.asked >> w.cut >> w.pieces);
        // Only a line with something left after the pieces has the filled value read. Ending at
        // the pieces is fine and leaves w.filled as Window starts it, but a further word that is
        // no number refuses the line.
        if (ok && !(words >> std::ws).eof()) ok = static_cast<bool>(words >> w.filled);
        w.event = event;
        w.component = component[0];
        if (ok) r.windows.push_back(std::move(w));
    } else if (key == "gap") {
        Gap g;
        g.event = event;
        g.component = component[0];
        ok = static_cast<bool>(words >> g.begin >> g.seconds >> g.fill);
        if (ok) r.gaps.push_back(std::move(g));
    } else if (key == "overlap") {
        Overlap o;
        o.event = event;
        o.component = component[0];
        ok = static_cast<bool>(words >> o.begin >> o.seconds);
        if (ok) r.overlaps.push_back(std::move(o));
    } else if (key == "failed") {
        r.failed.emplace_back(event, component[0]);
    } else {
        Dropped d;
        d.event = event;
        d.component = component[0];
        ok = static_cast<bool>(words >> d.percent);
        if (ok) r.dropped.push_back(std::move(d));
    }
    // Words left over refuse the line, but by now its entry is already in r. ParseTraceLines
    // therefore gives each line a record of its own and merges it only on success.
    return ok && (words >> std::ws).eof();
}

}  // namespace

// Adds to what r already holds and passes over lines it can not use, where Parse clears r first
// and gives up at the first bad line.
void ParseTraceLines(const std::string& text, Record& r) {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const auto blank = line.find(' ');
        if (blank == std::string::npos || in.eof()) continue;  // the last line, cut short, has no line feed
        Record one;
        if (ParseRecordLine(line.substr(0, blank), line.substr(blank + 1), one)) {
            r.windows.insert(r.windows.end(), one.windows.begin(), one.windows.end());
            r.gaps.insert(r.gaps.end(), one.gaps.begin(), one.gaps.end());
            r.overlaps.insert(r.overlaps.end(), one.overlaps.begin(), one.overlaps.end());
            r.dropped.insert(r.dropped.end(), one.dropped.begin(), one.dropped.end());
        }
    }
}

std::string Text(const Record& r) {
    std::string text = "traces " + std::to_string(r.traces) + "\nerrors " + std::to_string(r.errors) + "\nwarnings " +
                       std::to_string(r.warnings) + "\n";
    // A path is everything after the word and its blank, up to the line's end.
    for (const std::string& path : r.unusable)
        if (path.find('\n') == std::string::npos) text += "unusable " + path + "\n";
    const Empty e = EmptyEvents(r);
    text += Format("events %d\nempty %d %d %d %d", e.events, e.noTrace, e.noFile, e.noSample, e.dropped);
    // The counts added later are written only where they are not 0, so that older readers read on.
    if (e.inGap > 0 || e.failed > 0) text += Format(" %d %d", e.inGap, e.failed);
    text += "\n";
    // A path with a line feed would come back as two lines, and Parse gives up at a line it does
    // not know, so such a path is left out here as above.
    for (const std::string& path : r.unwritten)
        if (path.find('\n') == std::string::npos) text += "unwritten " + path + "\n";
    for (const Window& w : r.windows) {
        char line[160];
        std::snprintf(line, sizeof line, "window %s %c %.3f %.3f %d %.3f\n", w.event.c_str(), w.component, w.asked,
                      w.cut, w.pieces, w.filled);
        text += line;
    }
    for (const Gap& g : r.gaps)
        text +=
            Format("gap %s %c %s %.6f %s\n", g.event.c_str(), g.component, g.begin.c_str(), g.seconds, g.fill.c_str());
    for (const Dropped& d : r.dropped)
        text += Format("dropped %s %c %.1f\n", d.event.c_str(), d.component, d.percent);
    for (const Overlap& o : r.overlaps)
        text += Format("overlap %s %c %s %.6f\n", o.event.c_str(), o.component, o.begin.c_str(), o.seconds);
    for (const auto& [event, component] : r.failed)
        text += Format("failed %s %c\n", event.c_str(), component);
    return text;
}

bool Parse(const std::string& text, Record& r) {
    r = Record{};
    std::istringstream in(text);
    std::string line;
    int counts = 0;
    while (std::getline(in, line)) {
        const auto blank = line.find(' ');
        if (blank == std::string::npos) return false;
        const std::string key = line.substr(0, blank);
        const std::string value = line.substr(blank + 1);
        // The counts of empty events are made again from the windows.
        if (key == "events" || key == "empty") continue;
        if (key == "unusable" || key == "unwritten") {
            (key == "unusable" ? r.unusable : r.unwritten).push_back(value);
            continue;
        }
        if (key == "window" || key == "gap" || key == "dropped" || key == "overlap" || key == "failed") {
            if (!ParseRecordLine(key, value, r)) return false;
            continue;
        }
        char* end = nullptr;
        const long n = std::strtol(value.c_str(), &end, 10);
        // strtol reads nothing from an empty value and would give 0, so that is refused by itself;
        // 12x fails at the x. The upper limit keeps n within int, and a number too long for strtol
        // comes back as the largest long and is refused too.
        if (value.empty() || *end != '\0' || n < 0 || n > 1000000000) return false;
        if (key == "traces") {
            r.traces = static_cast<int>(n);
        } else if (key == "errors") {
            r.errors = static_cast<int>(n);
        } else if (key == "warnings") {
            r.warnings = static_cast<int>(n);
        } else {
            return false;
        }
        ++counts;
    }
    // The lines for traces, errors and warnings make three; an empty text or one cut off after
    // errors is refused.
    return counts == 3;
}

}  // namespace outcome
