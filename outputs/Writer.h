// The writer seam: an output format is one Writer. It takes a run's traces one by one (samples
// held, history and gap record with them) and writes them, with the documents of their
// stations and events, into the layout of its format. SAC, mini-SEED and ASDF are writers.
#pragma once

#include "outputs/Documents.h"
#include "trace/Trace.h"

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace outputs {

// How a run's traces are grouped into folders or files: by event (every station's traces of
// one origin) or by station (every event's traces of one station).
enum class Per { Event, Station };

struct ExportOptions {
    std::string format;  // "sac", "mseed", "asdf"
    std::string out;     // the folder written into
    Per per = Per::Event;
    std::string tag;              // ASDF's waveform tag; empty: by the trace (raw_recording, processed)
    std::string encoding;         // mini-SEED's; empty: by the trace (Steim-2 for counts, FLOAT32 otherwise)
    int recordLength = 4096;      // mini-SEED's record length in bytes
    std::optional<int> compress;  // ASDF's gzip level
    std::array<double, 3> split{0.7, 0.15, 0.15};  // SeisBench's train, dev and test shares
};

class Writer {
public:
    virtual ~Writer() = default;
    // Writes one trace, handed over (a writer may keep it); false with the reason when it can
    // not be written (the others are).
    virtual bool Add(trace::Trace&& t, std::string& why) = 0;
    // Writes what belongs to the run's groups (the documents beside or inside them); the
    // messages name what could not be written. False when something could not.
    virtual bool Finish(std::vector<std::string>& messages) = 0;
};

// The writer of a format, with the documents its groups are given; null with the reason for a
// format there is none of.
std::unique_ptr<Writer> MakeWriter(const ExportOptions& o, Documents& docs, std::string& why);

// Whether mini-SEED's writer knows the encoding (steim1, steim2, int32, float32, float64).
bool IsMSeedEncoding(const std::string& name);

// The formats there are writers of, as `--to` names them.
const std::vector<std::string>& Formats();

// The writers (one file each).
std::unique_ptr<Writer> MakeSacWriter(const ExportOptions& o, Documents& docs);
std::unique_ptr<Writer> MakeMSeedWriter(const ExportOptions& o, Documents& docs);
std::unique_ptr<Writer> MakeAsdfWriter(const ExportOptions& o, Documents& docs);
std::unique_ptr<Writer> MakeSeisBenchWriter(const ExportOptions& o, Documents& docs);

// The group a trace belongs to: the origin as the cut traces' names carry it
// (yyyy.ddd.hh.mm.ss) for an event, NET.STA for a station.
std::string OriginKey(const trace::Trace& t);
std::string GroupOf(const trace::Trace& t, Per per);
// The trace's SEED codes for file and dataset names: its own channel code where it has one;
// else the band code its rate gives a broad-band sensor (SEED's table), 'H' and its component.
trace::Identity SeedIdentity(const trace::Trace& t);

}  // namespace outputs
