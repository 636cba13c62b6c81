// The cores a process may use: its CPU affinity and Slurm's CPUs per task, not the machine's.
#include "base/Helper.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <cstdlib>

namespace {

TEST(Helpers, CountTheCoresThisProcessMayUse) {
    cpu_set_t all;
    CPU_ZERO(&all);
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    if (CPU_COUNT(&all) < 2) GTEST_SKIP() << "one CPU only: nothing to restrict";
    EXPECT_EQ(HelperThreads::UsableCores(), static_cast<unsigned>(CPU_COUNT(&all)));

    // As under taskset -c N: one CPU, no helper beside the main thread.
    int first = 0;
    while (!CPU_ISSET(first, &all))
        ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    const unsigned pinned = HelperThreads::UsableCores();
    const unsigned helpers = HelperThreads::Worthwhile(3);
    ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(pinned, 1U);
    EXPECT_EQ(helpers, 0U);

    // A Slurm task of one CPU on a machine where affinity is not enforced.
    setenv("SLURM_CPUS_PER_TASK", "1", 1);
    const unsigned slurm = HelperThreads::UsableCores();
    unsetenv("SLURM_CPUS_PER_TASK");
    EXPECT_EQ(slurm, 1U);
}

}  // namespace
