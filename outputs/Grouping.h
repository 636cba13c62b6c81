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

// Writes station.xml and event.xml of a group's traces into its folder; false, with a message,
// when they can not be written.
bool WriteDocuments(const std::string& dir, const std::vector<trace::Trace>& traces, const Documents& docs,
                    std::vector<std::string>& messages);

// The samples as 32-bit integers into `out` (a buffer the caller reuses) when every one is a
// whole number one holds and the trace is counts as recorded (no step after the cut changed
// them); false otherwise.
bool IntegerCounts(const trace::Trace& t, std::vector<std::int32_t>& out);
// The trace's samples' places that the gap policy made up, as [first, end) ranges in order.
std::vector<std::pair<std::size_t, std::size_t>> FilledRanges(const trace::Trace& t);

}  // namespace outputs
