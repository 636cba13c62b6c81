// A second thread for work that splits in two: the task runs on it and on the calling thread
// at once, and the call returns when both are done. The thread waits between tasks.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

class HelperThread {
public:
    HelperThread();
    ~HelperThread();
    HelperThread(const HelperThread&) = delete;
    HelperThread& operator=(const HelperThread&) = delete;

    // Runs task(false) here and task(true) on the helper; returns when both have returned.
    void RunTogether(const std::function<void(bool onHelper)>& task);

    // Whether this machine has a core for a helper.
    static bool Worthwhile();

private:
    void Loop();

    std::mutex lock_;
    std::condition_variable changed_;
    const std::function<void(bool)>* task_ = nullptr;
    std::uint64_t posted_ = 0;                // tasks given to the helper
    std::atomic<std::uint64_t> finished_{0};  // tasks it has finished
    bool quit_ = false;
    std::thread thread_;  // started last, when everything it uses exists
};
