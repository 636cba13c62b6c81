// The run of quarvel-process over its traces: each trace through the steps asked, in their
// order (Plan.h), folder by folder under a lock, and the rotation of each event's
// components. Messages go to the program through its callback, each naming the trace and the
// reason.
#pragma once

#include "metadata/Inventory.h"
#include "processing/Plan.h"
#include "processing/Rotate.h"
#include "processing/Stamp.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace processing {

// What a run is asked to do.
struct ProcessOptions {
    StepOptions steps;  // the steps over samples, the response removal among them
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
using Say = std::function<void(const std::string&)>;
int ProcessTraces(const ProcessOptions& o, const Say& say);

}  // namespace processing
