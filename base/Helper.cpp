// The helper thread.
#include "base/Helper.h"

#include <utility>

HelperThread::HelperThread() : thread_([this] { Loop(); }) {}

HelperThread::~HelperThread() {
    {
        const std::lock_guard<std::mutex> hold(lock_);
        quit_ = true;
        jobs_.clear();
    }
    changed_.notify_all();
    thread_.join();
}

bool HelperThread::Worthwhile() { return std::thread::hardware_concurrency() > 1; }

void HelperThread::Post(std::function<void()> job) {
    {
        const std::lock_guard<std::mutex> hold(lock_);
        jobs_.push_back(std::move(job));
    }
    changed_.notify_one();
}

void HelperThread::Loop() {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        changed_.wait(hold, [this] { return quit_ || !jobs_.empty(); });
        if (quit_) return;
        std::function<void()> job = std::move(jobs_.front());
        jobs_.pop_front();
        hold.unlock();
        job();
        job = nullptr;  // what the job holds goes with it, outside the lock
        hold.lock();
    }
}
