// The pipeline alone, on a trace held in memory: the steps mark the header in their order, a
// second plan with the same options finds nothing to do, and one that asks other values for a
// step done, or a step before one done, is refused saying why.
#include "base/mystd.h"
#include "processing/SacPlan.h"
#include "tests/support/Fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

using processing::StepOptions;

// n samples at 100 Hz.
SacTrace Trace(std::size_t n = 2000) {
    fx::SacSpec spec;
    spec.delta = 0.01F;
    spec.samples = fx::Signal(n, 0.01, 0, 5, 3);
    SacTrace t;
    t.head = fx::MakeSacHeader(spec);
    t.data = spec.samples;
    return t;
}

std::string Marks(const SacTrace& t) { return Stripped(std::string(t.head.k + sac::KUSER1.offset, sac::KUSER1.width)); }

// Runs the plan the options make on the trace; false with the reason when it refuses. `ran`
// says whether a step ran.
bool RunPlan(SacTrace& t, const StepOptions& o, std::string& why, bool* ran = nullptr) {
    const processing::Plan plan = processing::MakePlan(o);
    processing::StepContext context;
    bool did = false;
    trace::History history;
    const bool ok = processing::RunPlan(plan, t, context, did, history, why);
    if (ran != nullptr) *ran = did;
    return ok;
}

// A resampling to `hz`; false with the reason when the run refuses it.
bool Resampled(SacTrace& t, double hz, std::string& why) {
    StepOptions o;
    o.resample = hz;
    return RunPlan(t, o, why);
}

TEST(Pipeline, StepsMarkTheHeaderAndASecondPlanFindsNothingToDo) {
    SacTrace t = Trace();
    StepOptions o;
    o.detrend = processing::DetrendKind::Linear;
    o.taper = 0.05;
    o.filter = processing::FilterSpec{processing::FilterKind::Bandpass, 0.5, 5.0, 4, true};
    o.resample = 20.0;
    std::string why;
    bool ran = false;
    ASSERT_TRUE(RunPlan(t, o, why, &ran)) << why;
    EXPECT_TRUE(ran);
    EXPECT_EQ(Marks(t), "QVltfs");
    EXPECT_FLOAT_EQ(t.head.f[sac::USER(6)], 0.05F);
    EXPECT_FLOAT_EQ(t.head.f[sac::USER(7)], 0.5F);
    EXPECT_FLOAT_EQ(t.head.f[sac::USER(8)], 5.0F);
    EXPECT_FLOAT_EQ(t.head.f[sac::USER(9)], -4.0F);  // zero phase
    EXPECT_FLOAT_EQ(t.head.f[sac::DELTA], 0.05F);
    EXPECT_EQ(t.head.i[sac::NPTS], 400);

    const SacHeader done = t.head;
    ASSERT_TRUE(RunPlan(t, o, why, &ran)) << why;
    EXPECT_FALSE(ran);
    EXPECT_EQ(std::memcmp(&done, &t.head, sizeof done), 0);

    struct Case {
        const char* name;
        StepOptions options;
        std::string said;
    };
    StepOptions removal = o;
    removal.removal = processing::RemovalOptions{};
    StepOptions mean = o;
    mean.detrend = processing::DetrendKind::Demean;
    StepOptions wider = o;
    wider.taper = 0.1;
    StepOptions causal = o;
    causal.filter->zerophase = false;
    StepOptions slower = o;
    slower.resample = 10.0;
    for (const Case& c :
         std::vector<Case>{{"another detrend", mean, "its line was removed before; asked to remove its mean"},
                           {"another taper", wider, "it was tapered over 0.05 before; asked 0.1"},
                           {"another filter", causal, "it was filtered before (corners 0.5, 5, -4 in USER7-9)"},
                           {"another rate", slower, "it was resampled to 20 Hz before; asked 10 Hz"},
                           {"removal after the filter", removal, "the response removal comes before the filter"}}) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(RunPlan(t, c.options, why));
        EXPECT_NE(why.find(c.said), std::string::npos) << why;
        EXPECT_EQ(std::memcmp(&done, &t.head, sizeof done), 0);
    }
}

// Marks a header holds that the product did not write are never taken for its own, and a step
// whose words hold another program's values is refused, the trace as it was: a foreign KUSER1
// ("abcdeg", "flat", "mlt", and "lts" with no taper fraction in USER6) or a USER6 to USER9
// value. Marks of earlier versions (the letters alone, with their values) are still read.
TEST(Pipeline, HeaderTextOfOtherProgramsIsNoMark) {
    StepOptions o;
    o.taper = 0.05;
    o.filter = processing::FilterSpec{processing::FilterKind::Bandpass, 0.5, 5.0, 4, false};
    struct Case {
        const char* kuser1;
        int user;  // a USER word set to 3.5, or 0
        std::string said;
    };
    const Case refused[] = {
        {"abcdeg", 0, "its KUSER1 holds \"abcdeg  \", text of another program"},
        {"abcdefgh", 0, "its KUSER1 holds \"abcdefgh\""},
        {"flat", 0, "its KUSER1 holds \"flat    \""},
        {"mlt", 0, "its KUSER1 holds \"mlt     \""},
        {"lts", 0, "its KUSER1 holds \"lts     \""},
        {"", 6, "its USER6 holds 3.5, a value of another program"},
        {"", 8, "its USER8 holds 3.5, a value of another program"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(std::string(c.kuser1) + " USER" + std::to_string(c.user));
        SacTrace t = Trace();
        if (*c.kuser1 != '\0') t.SetText(sac::KUSER1, c.kuser1);
        if (c.user != 0) t.head.f[sac::USER(c.user)] = 3.5F;
        const SacHeader before = t.head;
        std::string why;
        EXPECT_FALSE(RunPlan(t, o, why));
        EXPECT_NE(why.find(c.said), std::string::npos) << why;
        EXPECT_EQ(std::memcmp(&before, &t.head, sizeof before), 0);
    }
    // An earlier version's "lt" with its fraction: the taper is done, the filter is to do.
    SacTrace old = Trace();
    old.SetText(sac::KUSER1, "lt");
    old.head.f[sac::USER(6)] = 0.05F;
    std::string why;
    ASSERT_TRUE(RunPlan(old, o, why)) << why;
    EXPECT_EQ(Marks(old), "QVltf");
    // The taper was not run again: the samples are those of the filter alone.
    SacTrace filtered = Trace();
    StepOptions filter;
    filter.filter = o.filter;
    ASSERT_TRUE(RunPlan(filtered, filter, why)) << why;
    EXPECT_EQ(old.data, filtered.data);
}

// A second identical resampling has nothing to do at every rate, also those whose interval no
// float holds exactly.
TEST(Pipeline, TheSameResamplingTwiceIsNothingToDo) {
    for (const double hz : {3.0, 6.0, 7.0, 9.0, 11.0, 13.0, 17.0, 30.0, 0.3, 20.0}) {
        SCOPED_TRACE(hz);
        SacTrace t = Trace();
        std::string why;
        ASSERT_TRUE(Resampled(t, hz, why)) << why;
        StepOptions o;
        o.resample = hz;
        bool ran = true;
        ASSERT_TRUE(RunPlan(t, o, why, &ran)) << why;
        EXPECT_FALSE(ran);
    }
}

// The new grid reaches the last input sample's time: 40 s at 100 Hz (4001 samples) give a
// sample at 40 s at every rate whose grid holds it, up or down.
TEST(Pipeline, ResamplingReachesTheLastInputTime) {
    for (const double hz : {1.0, 0.5, 0.2, 4.0, 25.0, 50.0, 200.0}) {
        SCOPED_TRACE(hz);
        SacTrace t = Trace(4001);
        std::string why;
        ASSERT_TRUE(Resampled(t, hz, why)) << why;
        EXPECT_EQ(t.head.i[sac::NPTS], static_cast<int>(std::lround(40.0 * hz)) + 1);
    }
}

// Ratios the resampler can not serve, and results of a single sample, are refused saying why
// (the set-up for a ratio of 1e-9 would not end).
TEST(Pipeline, ImpossibleResamplingIsRefusedWithItsReason) {
    for (const auto& [hz, said] : std::vector<std::pair<double, std::string>>{
             {1e-9, "is a ratio of 1e-11, outside the 1e-06 to 1e+06 the resampler serves"},
             {1e-300, "outside the 1e-06 to 1e+06 the resampler serves"},
             {0.02, "at 0.02 Hz its 19.99 s would hold a single sample"}}) {
        SCOPED_TRACE(hz);
        SacTrace t = Trace();
        std::string why;
        EXPECT_FALSE(Resampled(t, hz, why));
        EXPECT_NE(why.find(said), std::string::npos) << why;
    }
}

}  // namespace
