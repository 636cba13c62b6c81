// The helper thread.
#include "base/Helper.h"

#include <chrono>

namespace {

constexpr std::chrono::microseconds kAwakeWait{200};

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

}  // namespace

HelperThread::HelperThread() : thread_([this] { Loop(); }) {}

HelperThread::~HelperThread() {
    {
        const std::lock_guard<std::mutex> hold(lock_);
        quit_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

bool HelperThread::Worthwhile() { return std::thread::hardware_concurrency() > 1; }

void HelperThread::RunTogether(const std::function<void(bool)>& task) {
    {
        const std::lock_guard<std::mutex> hold(lock_);
        task_ = &task;
        ++posted_;
    }
    changed_.notify_all();
    task(false);
    // The helper is most likely inside its last piece of work, which takes well under a
    // millisecond: it is waited for awake for a while before this thread sleeps.
    const std::uint64_t mine = posted_;
    const auto until = std::chrono::steady_clock::now() + kAwakeWait;
    for (unsigned spin = 1; finished_.load(std::memory_order_acquire) != mine; ++spin) {
        CpuRelax();
        if (spin % 64 == 0 && std::chrono::steady_clock::now() > until) break;
    }
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait(hold, [this] { return finished_ == posted_; });
    task_ = nullptr;
}

void HelperThread::Loop() {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        changed_.wait(hold, [this] { return quit_ || finished_ != posted_; });
        if (finished_ == posted_) return;  // quit, with nothing left to do
        const std::function<void(bool)>* task = task_;
        hold.unlock();
        (*task)(true);
        hold.lock();
        finished_.fetch_add(1, std::memory_order_release);
        changed_.notify_all();
    }
}
