// A second thread for work that can run beside the main one: posted jobs run on it one after
// another while the posting thread goes on.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class HelperThread {
public:
    HelperThread();
    // The job running is finished; jobs not begun are dropped.
    ~HelperThread();
    HelperThread(const HelperThread&) = delete;
    HelperThread& operator=(const HelperThread&) = delete;

    void Post(std::function<void()> job);

    // Whether this machine has a core for a helper.
    static bool Worthwhile();

private:
    void Loop();

    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> jobs_;
    bool quit_ = false;
    std::thread thread_;  // started last, when everything it uses exists
};

// Waits awake, for at most about `limit`, until done() holds; returns whether it does. For
// waits that are most often far shorter than a sleep and a wake-up.
template <typename Done> bool WaitAwake(Done done, std::chrono::microseconds limit = std::chrono::microseconds{200}) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (unsigned spin = 1; !done(); ++spin) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#else
        std::this_thread::yield();
#endif
        if (spin % 64 == 0 && std::chrono::steady_clock::now() > until) return done();
    }
    return true;
}
