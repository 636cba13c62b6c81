// The full history of processed SAC traces, kept beside them in FOLDER/quarvel.history: the
// header's words hold which steps were done (SacCodec.h) but not all their parameters (a
// response removal's water level and pre-filter, the program version). One line a trace
// version, appended whole under the folder's lock:
//   NAME <tab> STEP|VERSION|KEY=VALUE|... <tab> STEP|...
// A reader takes the newest line of a trace whose steps are the ones its header holds, so a
// line a killed run left for a trace it never wrote is passed over.
#pragma once

#include "trace/Trace.h"

#include <optional>
#include <string>

namespace sac {

inline constexpr const char* kHistoryFile = "quarvel.history";

// Appends the trace's history as the record of the trace file `path`; false with the reason.
bool KeepHistory(const std::string& path, const trace::History& history, std::string& why);
// The recorded history of the trace file whose header holds `held`: the newest whose steps are
// those of `held` (in order, the cut, fills and stamping aside); `held` itself when none is.
trace::History RecordedHistory(const std::string& path, const trace::History& held);

}  // namespace sac
