// A trace's history as a SEIS-PROV document (PROV-XML): the waveform trace entity after each
// step, each step an activity with the attributes SEIS-PROV defines for it, every activity
// associated with Quarvel as the software agent. Traces of one history share one document.
#pragma once

#include "trace/Trace.h"

#include <string>

namespace outputs {

struct ProvenanceDocument {
    std::string name;     // the data set's name: the history's hash, 16 hex digits
    std::string xml;      // the document
    std::string traceId;  // "{namespace}id" of the last waveform trace entity
};

// The document of the trace's history; its name and ids depend on the history alone.
ProvenanceDocument ProvenanceOf(const trace::Trace& t);

}  // namespace outputs
