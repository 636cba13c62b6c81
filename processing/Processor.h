// The run of quarvel-process over its traces: each trace through the steps asked, in their
// order (Pipeline.h), folder by folder under a lock, and the rotation of each event's
// components. Messages go to standard error, each naming the trace and the reason.
#pragma once

#include "metadata/Inventory.h"
#include "processing/Pipeline.h"
#include "processing/RemoveResponse.h"
#include "processing/Rotate.h"
#include "processing/Stamp.h"

#include <optional>
#include <string>
#include <vector>

namespace processing {

// What a run is asked to do.
struct ProcessOptions {
    SampleStepOptions steps;
    std::optional<RemovalOptions> removal;
    std::optional<RotateMode> rotate;
    std::optional<double> incidence;
    std::string inventory;
    std::string select;
    Selection selection;
    std::string pzDir;
    std::string outDir;
    std::vector<std::string> inputs;
};

// Runs the steps over the traces named (files, or folders of .sac files); returns how many
// traces could not be processed, or -1 when the inventory can not be read.
int ProcessTraces(const ProcessOptions& o);

}  // namespace processing
