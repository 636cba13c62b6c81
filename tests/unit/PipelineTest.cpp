// The pipeline alone, on a trace held in memory: the steps mark the header in their order, a
// second plan with the same options finds nothing to do, and one that asks other values for a
// step done, or a step before one done, is refused saying why.
#include "base/mystd.h"
#include "processing/Pipeline.h"
#include "tests/support/Fixtures.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using processing::SampleStepOptions;
using processing::StepPlan;

SacTrace Trace() {
    fx::SacSpec spec;
    spec.delta = 0.01F;
    spec.samples = fx::Signal(2000, 0.01, 0, 5, 3);
    SacTrace t;
    t.head = fx::MakeSacHeader(spec);
    t.data = spec.samples;
    return t;
}

std::string Marks(const SacTrace& t) { return Stripped(std::string(t.head.k + sac::KUSER1.offset, sac::KUSER1.width)); }

TEST(Pipeline, StepsMarkTheHeaderAndASecondPlanFindsNothingToDo) {
    SacTrace t = Trace();
    SampleStepOptions o;
    o.detrend = processing::DetrendKind::Linear;
    o.taper = 0.05;
    o.filter = processing::FilterSpec{processing::FilterKind::Bandpass, 0.5, 5.0, 4, true};
    o.resample = 20.0;
    StepPlan plan;
    std::string why;
    ASSERT_TRUE(processing::PlanSteps(t.head, o, false, plan, why)) << why;
    EXPECT_TRUE(plan.detrend && plan.taper && plan.filter && plan.resample);
    ASSERT_TRUE(processing::RunBeforeResponse(t, o, plan, why)) << why;
    ASSERT_TRUE(processing::RunAfterResponse(t, o, plan, why)) << why;
    EXPECT_EQ(Marks(t), "ltfs");
    EXPECT_FLOAT_EQ(t.head.f[sac::USER(6)], 0.05F);
    EXPECT_FLOAT_EQ(t.head.f[sac::USER(7)], 0.5F);
    EXPECT_FLOAT_EQ(t.head.f[sac::USER(8)], 5.0F);
    EXPECT_FLOAT_EQ(t.head.f[sac::USER(9)], -4.0F);  // zero phase
    EXPECT_FLOAT_EQ(t.head.f[sac::DELTA], 0.05F);
    EXPECT_EQ(t.head.i[sac::NPTS], 400);

    ASSERT_TRUE(processing::PlanSteps(t.head, o, false, plan, why)) << why;
    EXPECT_FALSE(plan.Any());

    struct Case {
        const char* name;
        SampleStepOptions options;
        bool removal;
        std::string said;
    };
    SampleStepOptions mean = o;
    mean.detrend = processing::DetrendKind::Demean;
    SampleStepOptions wider = o;
    wider.taper = 0.1;
    SampleStepOptions causal = o;
    causal.filter->zerophase = false;
    SampleStepOptions slower = o;
    slower.resample = 10.0;
    for (const Case& c :
         std::vector<Case>{{"another detrend", mean, false, "its line was removed before; asked to remove its mean"},
                           {"another taper", wider, false, "it was tapered over 0.05 before; asked 0.1"},
                           {"another filter", causal, false, "it was filtered before (corners 0.5, 5, -4 in USER7-9)"},
                           {"another rate", slower, false, "it was resampled to 20 Hz before; asked 10 Hz"},
                           {"removal after the filter", o, true, "the response removal comes before the filter"}}) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(processing::PlanSteps(t.head, c.options, c.removal, plan, why));
        EXPECT_NE(why.find(c.said), std::string::npos) << why;
    }
}

}  // namespace
