// The helper threads.
#include "base/Helper.h"

#include <sched.h>

#include <algorithm>
#include <cstdlib>
#include <thread>
#include <utility>

HelperThreads::HelperThreads(unsigned count) {
    for (unsigned i = 0; i < count; ++i)
        threads_.emplace_back([this] { Loop(); });
}

HelperThreads::~HelperThreads() {
    {
        const std::lock_guard<std::mutex> hold(lock_);
        quit_ = true;
        jobs_.clear();
    }
    changed_.notify_all();
    for (std::thread& t : threads_)
        t.join();
}

unsigned HelperThreads::UsableCores() {
    // The CPUs this process may run on (taskset, cgroup cpusets, Slurm's task affinity), not
    // the machine's: hardware_concurrency counts those it may not use.
    unsigned cores = std::thread::hardware_concurrency();
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) cores = static_cast<unsigned>(n);
    }
    // A Slurm task is given its CPUs per task even where affinity is not enforced.
    if (const char* slurm = std::getenv("SLURM_CPUS_PER_TASK")) {
        char* end = nullptr;
        const unsigned long n = std::strtoul(slurm, &end, 10);
        if (end != slurm && *end == '\0' && n > 0) cores = std::min(cores, static_cast<unsigned>(n));
    }
    return std::max(cores, 1U);
}

unsigned HelperThreads::Worthwhile(unsigned most) {
    const unsigned cores = UsableCores();
    return cores > 1 ? std::min(cores - 1, most) : 0;
}

unsigned HelperThreads::Wanted(unsigned most) {
    // QUARVEL_HELPERS=N sets the helper threads (0: everything on the main thread); the network
    // runner sets it for the stations it runs at once.
    if (const char* given = std::getenv("QUARVEL_HELPERS")) {
        char* end = nullptr;
        const unsigned long n = std::strtoul(given, &end, 10);
        if (end != given && *end == '\0') return static_cast<unsigned>(std::min<unsigned long>(n, most));
    }
    return Worthwhile(most);
}

void HelperThreads::Post(std::function<void()> job) {
    {
        const std::lock_guard<std::mutex> hold(lock_);
        jobs_.push_back(std::move(job));
    }
    changed_.notify_one();
}

void HelperThreads::Loop() {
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
