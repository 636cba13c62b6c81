// Helper threads for work that can run beside the main one: each posted job runs on one of
// them, in the order posted, while the posting thread goes on.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class HelperThreads {
public:
    explicit HelperThreads(unsigned count);
    // The jobs running are finished; jobs not begun are dropped.
    ~HelperThreads();
    HelperThreads(const HelperThreads&) = delete;
    HelperThreads& operator=(const HelperThreads&) = delete;

    void Post(std::function<void()> job);
    unsigned Count() const { return static_cast<unsigned>(threads_.size()); }

    // The cores this process may use: its CPU affinity, within SLURM_CPUS_PER_TASK when set.
    static unsigned UsableCores();
    // The helpers this process has cores for beside the main thread (at most `most`): 0 on one core.
    static unsigned Worthwhile(unsigned most);
    // QUARVEL_HELPERS when it is set to a number (0: none), else Worthwhile; at most `most`.
    static unsigned Wanted(unsigned most);

private:
    void Loop();

    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> jobs_;
    bool quit_ = false;
    std::vector<std::thread> threads_;  // started last, when everything they use exists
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
