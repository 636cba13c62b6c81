// The records of an event's windows decoded ahead on helper threads while the main thread
// writes traces; the records the main thread comes to first it decodes itself. A plan holds
// the samples of every record of its pieces in one of two blocks kept from plan to plan (the
// current window's and the next one's).
#pragma once

#include "base/Helper.h"
#include "base/Uninit.h"
#include "sources/MSeedSamples.h"
#include "sources/SdsDay.h"

#include <memory>
#include <vector>

namespace sds {

class DecodeAhead {
public:
    struct Plan;

    explicit DecodeAhead(unsigned helpers) : helpers_(helpers) {}
    // Every plan must be stopped first; the helpers finish the record they are in.
    ~DecodeAhead();
    DecodeAhead(const DecodeAhead&) = delete;
    DecodeAhead& operator=(const DecodeAhead&) = delete;

    unsigned Helpers() const { return helpers_; }
    // A plan for the pieces given, given to the helpers (none for none, or without helpers).
    std::shared_ptr<Plan> Start(const std::vector<std::shared_ptr<const Piece>>& pieces);
    // Cancels the plan once no helper is inside it, and frees its block.
    void Stop(std::shared_ptr<Plan>& plan);
    // Whether the plan holds the piece.
    static bool Holds(const Plan& plan, const Piece* piece);
    // Decodes the records [r, e) of the piece that no helper has begun, from the last back.
    static void DecodeFromTheEnd(Plan& plan, const Piece& piece, std::size_t r, std::size_t e, RecordPtr& parsed);
    // Record r of the piece as a helper decoded it, or nullptr when it is the caller's to
    // decode (not begun, or not decoded: the reader then names the fault).
    static const float* Take(Plan& plan, const Piece& piece, std::size_t r);

private:
    static void Run(Plan& plan);

    unsigned helpers_ = 0;
    UninitVector<float> blocks_[2];
    bool blockUsed_[2] = {false, false};
    std::unique_ptr<HelperThreads> helper_;  // started when first wanted; goes first
};

}  // namespace sds
