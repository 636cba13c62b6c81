// How a run ended, kept by the run itself: the traces it wrote, the errors and warnings it
// reported, and the archive files it could not use. A network run sums stations up from it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace outcome {

// The file in the working folder that holds a finished run's outcome.
inline constexpr const char* kFile = "slice.outcome";

// One component of one event: the window asked, the seconds cut and the archive pieces they
// were joined from. An event with nothing found has one window of component '-'.
struct Window {
    std::string event;  // the output name's time, yyyy.ddd.hh.mm.ss
    char component = '-';
    double asked = 0;  // seconds
    double cut = 0;    // seconds, first sample to last
    int pieces = 0;
    double filled = 0;  // seconds of the trace that no archive sample gave (a gap's fill)
};

// A gap met inside a kept trace's window: the samples missing after the trace's last sample,
// and what became of them ("zero", "interpolate", or "stop" for the gap that ended the trace).
struct Gap {
    std::string event;
    char component = '-';
    std::string begin;   // the first missing sample, yyyy-mm-ddThh:mm:ss.ffffff (UTC)
    double seconds = 0;  // missing samples x DELTA
    std::string fill;
};

// Archive samples that lie on places a trace holds already, with other values: they are
// passed over (the trace keeps the samples it had), from the first of them for these seconds.
struct Overlap {
    std::string event;
    char component = '-';
    std::string begin;
    double seconds = 0;
};

// A trace whose archive samples covered less of its window than the run asked: not kept.
struct Dropped {
    std::string event;
    char component = '-';
    double percent = 0;
};

struct Record {
    int traces = 0;
    int errors = 0;
    int warnings = 0;
    std::vector<std::string> unusable;   // archive paths, each once
    std::vector<std::string> unwritten;  // files of the run (its log, its distance file) not written whole
    std::vector<Window> windows;         // in the order of the event list
    std::vector<Gap> gaps;               // in the order they were met
    std::vector<Dropped> dropped;
    std::vector<Overlap> overlaps;
    // Traces (event and component) whose samples could not be written whole: a write failed.
    std::vector<std::pair<std::string, char>> failed;
};

// The run's own record.
Record& Run();
// What a message is, by its first word: "Error..." or "Warning..." (and the old spelling
// "Waining"); any other message is neither.
enum class Kind { Other, Error, Warning };
Kind Classify(std::string_view message);
// Counts a message of the event loop by its kind.
void CountMessage(std::string_view message);
// An archive file the run could not use.
void Unusable(const std::string& path);
// A file of the run's own that could not be written whole: the run is not complete.
void Unwritten(const std::string& path);

// The events of a record that gave no trace (no window of theirs cut anything): those that
// found no archive file in their search range, and those whose files held no sample of their
// window, and those whose every trace covered too little of its window to be kept. Events are
// told by their output name, in the order of the list.
struct Empty {
    int events = 0;    // M
    int noTrace = 0;   // N = noFile + noSample + dropped + inGap + failed
    int noFile = 0;    // K
    int noSample = 0;  // J
    int dropped = 0;   // D
    int inGap = 0;     // G: their windows began in a gap that the gap policy does not fill
    int failed = 0;    // W: their traces could not be written
};
Empty EmptyEvents(const Record& r);
// "N of M events gave no trace: K found no archive file in their search range, J found files
// but no sample in their window", and where D, G or W is not 0 ", D kept no trace under the
// minimum coverage", ", G began in a gap", ", W could not be written"
std::string EmptyText(const Empty& e);

// The record as text, and back. Read is false for a text that is not a record.
std::string Text(const Record& r);
bool Parse(const std::string& text, Record& r);
// The lines of one trace's record: its window, then its gaps and overlaps.
std::string TraceText(const Window& w, const std::vector<Gap>& gaps, const std::vector<Overlap>& overlaps);
// Reads lines of window, gap, overlap and dropped records into `r` (others are passed over,
// and so is a line cut short by a run that was killed).
void ParseTraceLines(const std::string& text, Record& r);

}  // namespace outcome
