// The record of every trace cut into an output folder: its window, gap and overlap lines as the
// outcome gives them, kept in OUT/slice.records so that a later run, a resume after a kill and a
// network summary say of a trace what the run that cut it said.
#pragma once

#include "base/Handles.h"
#include "base/Outcome.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

class TraceRecords {
public:
    // One version of a trace's record: what the trace held when a run finished it.
    struct Version {
        outcome::Window window;
        std::vector<outcome::Gap> gaps;
        std::vector<outcome::Overlap> overlaps;
    };

    // The folder's records (read when first asked): `dir` ends with '/'.
    void SetFolder(const std::string& dir) { path_ = dir + kFile; }
    // The newest version that describes the trace at the length `cut` (seconds, first sample
    // to last): a run killed after it kept a record and before it put the trace in place leaves
    // one that does not. Null when there is none.
    const Version* Find(const std::string& event, char component, double cut);
    // Keeps a new version, appended to the file at once (before its trace is put in place).
    void Keep(Version v);
    // Writes the file anew with each trace's two newest versions (the one a killed run left
    // beside the one that describes the trace); false when it could not be written whole.
    bool WriteAll();
    const std::string& Path() const { return path_; }

    static constexpr const char* kFile = "slice.records";

private:
    void Load();
    std::string path_;
    FileHandle appending_;  // the file, opened once a run for appending
    bool loaded_ = false;
    bool failed_ = false;                                                    // an append did not go whole
    std::map<std::pair<std::string, char>, std::vector<Version>> versions_;  // oldest first
};
