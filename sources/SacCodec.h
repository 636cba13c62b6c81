// The SAC encoding of a trace, for every writer and reader of SAC files: the header's words as
// a file holds them, the samples' bytes, and the trace (whose it is, its times, station, event,
// phase marks and history) read from and written into the header words.
//
// The history is held in words SAC leaves to its users:
//   KUSER1   the steps done, one letter each in their order after "QV": m (mean removed) or
//            l (line removed), t (taper), f (filter), s (resampled)
//   USER6    the taper's fraction
//   USER7    the filter's lower corner (Hz; undefined for a low-pass)
//   USER8    the filter's upper corner (Hz; undefined for a high-pass)
//   USER9    the filter's corners, negative when run with zero phase
//   IDEP     the response removed: IDISP, IVEL or IACC
//   KUSER0   "rotated" for a trace a rotation wrote
// Marks of earlier versions (the letters alone) are read where the words agree with them; text
// of another program in KUSER1 is no history.
#pragma once

#include "base/Handles.h"
#include "sources/SacHeader.h"
#include "trace/Trace.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace sac {

// Where sample i lies in a SAC file.
constexpr std::int64_t SampleOffset(std::size_t i) {
    return static_cast<std::int64_t>(kHeaderBytes) + 4 * static_cast<std::int64_t>(i);
}
// The header's bytes in the file's byte order (swapped: the other one than the host's).
SacHeader InFileOrder(const SacHeader& h, bool swapped);
// Turns samples to the file's byte order in place.
void ToFileOrder(std::span<float> samples, bool swapped);
// Writes the header, then samples at their places: false when the file takes fewer bytes.
bool WriteHeader(const PendingFile& f, const SacHeader& h, bool swapped);
bool WriteSamples(const PendingFile& f, std::size_t first, std::span<float> samples, bool swapped);

// The history the header's words hold, in the order the steps run; empty with the reason when
// KUSER1 holds text of another program.
std::optional<trace::History> HistoryOf(const SacHeader& h, std::string& why);
// Whether the words a step is marked in are free for it: false with the reason when they hold
// a value of another program (a taper's USER6, a filter's USER7 to USER9).
bool CanMark(const SacHeader& h, std::string_view step, std::string& why);
// Marks one step in the words; false with the reason when they can not hold it (a step SAC has
// no words for, or one the words already hold another of).
bool Mark(SacHeader& h, const trace::Step& step, std::string& why);

// The trace a header describes, without its samples.
trace::Trace Decode(const SacHeader& h);
// Writes the trace into the header (its samples' count and extremes included): each word the
// trace gives another value than the header holds is written, the rest stay as they were, and
// each step the header's history lacks is marked. False with the reason, the header as it
// was, when the words can not hold the trace.
bool Encode(const trace::Trace& t, SacHeader& h, std::string& why);

// A SAC file as a trace, its samples held; empty with the reason when it can not be read.
std::optional<trace::Trace> ReadTrace(const std::string& path, std::string& why);
// Writes the trace as a SAC file (host byte order) under a temporary name renamed into place;
// false with the reason when its words can not hold it or the file can not be written.
bool WriteTrace(const trace::Trace& t, const std::string& path, std::string& why);

}  // namespace sac
