// The helper thread.
#include "base/Helper.h"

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
        ++finished_;
        changed_.notify_all();
    }
}
