// The records of an event's windows decoded ahead on helper threads.
#include "sources/SdsAhead.h"

#include "base/Helper.h"
#include "sources/MSeedSamples.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace sds {

struct DecodeAhead::Plan {
    // A record is free, being decoded by a helper, decoded, not decoded, or taken by the main
    // thread (which then decodes it itself).
    enum : int { kFree, kBusy, kDone, kFailed, kMine };
    struct Item {
        std::atomic<int> state{kFree};
        float* samples = nullptr;  // its place in the plan's block of samples
    };
    std::vector<std::shared_ptr<const Piece>> pieces;
    std::vector<std::size_t> base;  // each piece's first item
    std::unique_ptr<Item[]> items;
    // A helper counts itself in before it looks whether the plan is cancelled, and out when it
    // is through with a record: once the plan is cancelled and none is in, no helper touches
    // the samples again, and their block serves the next plan.
    std::atomic<bool> cancelled{false};
    std::atomic<int> inside{0};
    int block = 0;    // which of the source's two blocks holds its samples
    std::mutex lock;  // held to change a state away from kBusy, so that no waiter misses it
    std::condition_variable settled;

    Item* Find(const Piece* piece, std::size_t r) const {
        for (std::size_t i = 0; i < pieces.size(); ++i)
            if (pieces[i].get() == piece) return r < pieces[i]->records.size() ? &items[base[i] + r] : nullptr;
        return nullptr;
    }
};

DecodeAhead::~DecodeAhead() { helper_.reset(); }

bool DecodeAhead::Holds(const Plan& plan, const Piece* piece) { return plan.Find(piece, 0) != nullptr; }

void DecodeAhead::Stop(std::shared_ptr<Plan>& plan) {
    if (!plan) return;
    plan->cancelled = true;  // its records are not wanted any more
    // A helper finishes the record it is in: microseconds.
    while (!WaitAwake([&plan] { return plan->inside.load() == 0; }))
        std::this_thread::yield();
    blockUsed_[plan->block] = false;
    plan.reset();
}

std::shared_ptr<DecodeAhead::Plan> DecodeAhead::Start(const std::vector<std::shared_ptr<const Piece>>& pieces) {
    if (helpers_ == 0 || pieces.empty()) return nullptr;
    auto plan = std::make_shared<Plan>();
    std::size_t count = 0;
    std::int64_t samples = 0;
    for (const auto& piece : pieces) {
        plan->pieces.push_back(piece);
        plan->base.push_back(count);
        count += piece->records.size();
        samples += piece->count;
    }
    plan->items = std::make_unique<Plan::Item[]>(count);
    // The samples of every record, in one of two blocks kept from plan to plan (the current
    // window's and the next one's).
    plan->block = blockUsed_[0] ? 1 : 0;
    blockUsed_[plan->block] = true;
    UninitVector<float>& block = blocks_[plan->block];
    block.resize(static_cast<std::size_t>(samples));
    float* next = block.data();
    for (std::size_t i = 0; i < pieces.size(); ++i)
        for (std::size_t r = 0; r < pieces[i]->records.size(); ++r) {
            plan->items[plan->base[i] + r].samples = next;
            next += pieces[i]->records[r].count;
        }
    if (!helper_) helper_ = std::make_unique<HelperThreads>(helpers_);
    // Every helper takes the plan: they share its records, each taking the next one not taken.
    for (unsigned i = 0; i < helper_->Count(); ++i)
        helper_->Post([plan] { Run(*plan); });
    return plan;
}

void DecodeAhead::Run(Plan& plan) {
    RecordPtr parsed;
    for (std::size_t i = 0; i < plan.pieces.size(); ++i) {
        const Piece& piece = *plan.pieces[i];
        for (std::size_t r = 0; r < piece.records.size(); ++r) {
            plan.inside.fetch_add(1);
            const auto out = [&plan] { plan.inside.fetch_sub(1); };
            if (plan.cancelled.load()) return out();
            Plan::Item& item = plan.items[plan.base[i] + r];
            int expected = Plan::kFree;
            if (!item.state.compare_exchange_strong(expected, Plan::kBusy)) {
                out();
                continue;
            }
            const Record& rec = piece.records[r];
            const bool ok = DecodeRecord(piece.bytes->data() + rec.at, rec.length, rec.count, parsed, item.samples);
            {
                const std::lock_guard<std::mutex> hold(plan.lock);
                item.state.store(ok ? Plan::kDone : Plan::kFailed, std::memory_order_release);
            }
            out();
            plan.settled.notify_all();
        }
    }
}

void DecodeAhead::DecodeFromTheEnd(Plan& plan, const Piece& piece, std::size_t r, std::size_t e, RecordPtr& parsed) {
    // The helpers work through the plan from its start; this thread decodes the records of
    // the window from its end back, until it meets them.
    if (e <= r) return;
    for (std::size_t k = e; k-- > r;) {
        Plan::Item* item = plan.Find(&piece, k);
        if (item == nullptr) return;
        int expected = Plan::kFree;
        if (!item->state.compare_exchange_strong(expected, Plan::kBusy)) return;
        const Record& rec = piece.records[k];
        const bool ok = DecodeRecord(piece.bytes->data() + rec.at, rec.length, rec.count, parsed, item->samples);
        // A record that does not decode is decoded again in order, which names the fault.
        item->state.store(ok ? Plan::kDone : Plan::kFailed, std::memory_order_release);
    }
}

const float* DecodeAhead::Take(Plan& plan, const Piece& piece, std::size_t r) {
    Plan::Item* item = plan.Find(&piece, r);
    if (item == nullptr) return nullptr;
    int state = Plan::kFree;
    if (item->state.compare_exchange_strong(state, Plan::kMine)) return nullptr;
    if (state == Plan::kBusy) {
        // A helper is inside this record: a fraction of a millisecond.
        auto settled = [item] { return item->state.load(std::memory_order_acquire) != Plan::kBusy; };
        if (!WaitAwake(settled)) {
            std::unique_lock<std::mutex> hold(plan.lock);
            plan.settled.wait(hold, settled);
        }
        state = item->state.load(std::memory_order_acquire);
    }
    return state == Plan::kDone ? item->samples : nullptr;
}

}  // namespace sds
