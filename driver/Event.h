// CEvent: the run's driver: dialogue, event list, slicing, distance file and log collection.
#pragma once

#include "base/EventLine.h"
#include "base/Handles.h"
#include "base/EventRecord.h"
#include "base/GapPolicy.h"
#include "base/Outcome.h"
#include "base/Station.h"
#include "driver/TraceRecords.h"
#include "base/UserTime.h"
#include "base/mystd.h"
#include "sources/Sac.h"

#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

// The event record (evla ... phases, originTime, windowBeg) is the EventRecord CEvent is made
// of; CSac::SetHeadFromEvent reads it.
class CEvent : public EventRecord {
public:
    GapPolicy gaps;
    CSac outSac;
    std::unique_ptr<CData> source;
    CStation station;
    CUserTime windowEnd;
    FILE* eventList = nullptr;
    char eventListName[kTextSize] = "";
    FILE* distFile = nullptr;
    bool distFailed_ = false;
    char distFileName[kTextSize] = "";
    char distRoot[kTextSize] = "";

    // Runs the whole start-up dialogue on the console.
    CEvent();
    // For callers that set the source and the files themselves: only the station is looked up.
    CEvent(const char* stationName, const char* stationList);
    virtual ~CEvent();
    CEvent(const CEvent&) = delete;
    CEvent& operator=(const CEvent&) = delete;

    int GetNextEvent();
    int SliceSrcToSac();
    int WriteTraceData();
    int WriteDistFile();
    void CopyLogErrFiles();

    // Writes the traces' records anew (at the end of the run).
    void WriteRecords();

    // The base name of the run: the event list's name after its last '/', cut at its last '.'.
    std::string BaseName() const;
    // Closes the distance file; true when one was written in this run.
    bool CloseDistFile();
    // Says on the console that a file of the run could not be written whole, and records it:
    // the run is then not complete.
    static void ReportUnwritten(const char* path, int error);

    // What a source file's header says of its time span; kept for the run while the file is
    // unchanged, so that later events need only look at the file's status.
    struct Probe {
        CUserTime begin;
        CUserTime end;
        double delta;
    };

private:
    void Dialogue();
    const Probe* KnownProbe(const std::string& path);
    void KeepProbe(const std::string& path, const Probe& probe);
    struct KeptProbe {
        Probe probe;
        std::int64_t size = 0;
        struct timespec mtime {};
    };
    static constexpr std::size_t kMaxKeptProbes = 65536;
    std::unordered_map<std::string, KeptProbe> probeCache_;
    // Parses one event line into the record and the times; the count of converted fields,
    // or -2 when the line converts but holds values no event can have.
    int ParseEventLine(const char* line);
    // Tells a source that looks ahead the window of the next event in the list, which is read
    // again from where it was.
    void TellUpcoming();
    // The gap after the trace's last sample to a file that begins at `next`, as a record of
    // the outcome (the missing samples counted on the trace's grid), and its log line.
    outcome::Gap GapTo(const CUserTime& next, const char* fill) const;
    // Says and records an overlap where the file (first sample at `b`, interval `delta`)
    // holds other samples than the trace on places before its sample `first`, the first one
    // after the trace's end.
    void NoteOverlap(const CUserTime& b, double delta, std::int64_t first);
    // Takes the earlier record of a trace made before this run (its length then `cutBefore`)
    // into `w` and the trace's gaps and overlaps: as it was (`asItWas`), or followed by what
    // this run added.
    void CarryRecord(outcome::Window& w, bool asItWas, double cutBefore);
    // Keeps the record of a trace this run made or extended.
    void KeepRecord(const outcome::Window& w);
    TraceRecords& Records();
    TraceRecords records_;  // of the output folder, through Records()
    FolderLock outLock_;    // on the output folder, for the run
    // The gaps of the trace being cut, and its samples that no archive gave.
    std::vector<outcome::Gap> traceGaps_;
    std::vector<outcome::Overlap> traceOverlaps_;
    std::int64_t appended_ = 0;  // samples this run added to the trace
    std::int64_t filledSamples_ = 0;
    long lineNo_ = 0;
    int windowMinutes_ = 0;
    UninitVector<float> copyBuf_;
};
