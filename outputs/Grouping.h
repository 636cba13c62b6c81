// What the writers share: the traces of each group (without their samples) kept for the
// documents written when the run ends.
#pragma once

#include "outputs/Writer.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace outputs {

class Groups {
public:
    // Keeps the trace's description under its group.
    void Keep(const std::string& group, const trace::Trace& t);
    const std::map<std::string, std::vector<trace::Trace>>& All() const { return groups_; }
    // The group's traces as pointers, for the documents.
    static std::vector<const trace::Trace*> Pointers(const std::vector<trace::Trace>& ts);

private:
    std::map<std::string, std::vector<trace::Trace>> groups_;
};

// A writer of one file a trace into a folder a group (OUT/GROUP/NAME.EXT, NAME the trace's
// SEED codes, led by its origin when the group is a station), with station.xml and event.xml
// of the group's traces beside them when the run ends.
class FolderWriter : public Writer {
public:
    FolderWriter(const ExportOptions& o, Documents& docs) : o_(o), docs_(docs) {}
    bool Finish(std::vector<std::string>& messages) override;

protected:
    // The trace's file, its folder made; empty with the reason when the folder can not be.
    std::string PathFor(const trace::Trace& t, const char* ext, std::string& why);
    // The trace written: kept for its group's documents.
    void Written(const trace::Trace& t) { groups_.Keep(GroupOf(t, o_.per), t); }
    ExportOptions o_;

private:
    Documents& docs_;
    Groups groups_;
};

// The samples as 32-bit integers into `out` (a buffer the caller reuses) when every one is a
// whole number one holds and the trace is counts as recorded (no step after the cut changed
// them); false otherwise.
bool IntegerCounts(const trace::Trace& t, std::vector<std::int32_t>& out);
// A hash of a text that is the same on every machine and run (64-bit FNV-1a): what names a
// history's document and chooses an event's split.
std::uint64_t StableHash(const std::string& text);
// The trace's samples' places that the gap policy made up, as [first, end) ranges in order.
std::vector<std::pair<std::size_t, std::size_t>> FilledRanges(const trace::Trace& t);

}  // namespace outputs
