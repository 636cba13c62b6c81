// The trace in no format and its SAC encoding: a header decodes to the trace it describes and
// encodes back to the same bytes; a history goes into the words and out again; what the words
// can not hold is refused, the header as it was; and the plan's step list in its order.
#include "processing/Plan.h"
#include "sources/SacCodec.h"
#include "sources/SacHistory.h"
#include "tests/support/Fixtures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using trace::Step;

SacHeader CutHeader() {
    fx::SacSpec s;
    s.year = 2004;
    s.jday = 123;
    s.hour = 10;
    s.minute = 25;
    s.second = 37;
    s.msec = 460;
    s.kstnm = "QRV1";
    s.knetwk = "XQ";
    s.kcmpnm = "BHZ";
    s.samples.assign(100, 1.0F);
    SacHeader h = fx::MakeSacHeader(s);
    h.f[sac::B] = 0.000123F;
    h.f[sac::O] = -306.96F;
    h.f[sac::EVLA] = 38.32F;
    h.f[sac::EVLO] = 142.37F;
    h.f[sac::EVDP] = 24.0F;
    h.f[sac::STLA] = 35.412F;
    h.f[sac::STLO] = 104.873F;
    h.f[sac::STEL] = 1843.0F;
    h.f[sac::CMPAZ] = 0.0F;
    h.f[sac::CMPINC] = 0.0F;
    h.f[sac::A] = 60.003F;
    sac::SetTextOf(h, sac::KA, "P");
    sac::SetTextOf(h, sac::KEVNM, "2004123102030500");
    return h;
}

bool Same(const SacHeader& a, const SacHeader& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(SacCodec, AHeaderDecodesToItsTraceAndEncodesBackToTheSameBytes) {
    const SacHeader h = CutHeader();
    const trace::Trace t = sac::Decode(h);
    EXPECT_EQ(t.id.Id(), "XQ.QRV1..BHZ");
    EXPECT_DOUBLE_EQ(t.interval, 0.01);  // the decimal the float word holds
    CUserTime begin;
    begin.SetTime(2004, 1, 123, 10, 25, 37, 460);
    EXPECT_NEAR(t.begin - begin, 0.000123, 1e-9);
    ASSERT_TRUE(t.station && t.event);
    EXPECT_DOUBLE_EQ(*t.station->dip, -90.0);  // CMPINC 0 (up) is SEED's dip -90
    // The origin to the millisecond from KEVNM, where the float O says 10:20:30.49998.
    CUserTime origin;
    origin.SetTime(2004, 1, 123, 10, 20, 30, 500);
    EXPECT_DOUBLE_EQ(*t.event->origin - origin, 0.0);
    ASSERT_EQ(t.marks.size(), 1U);
    EXPECT_EQ(t.marks[0].phase, "P");
    EXPECT_NEAR(t.marks[0].seconds, 60.003 - 0.000123, 1e-5);
    SacHeader back = h;
    std::string why;
    ASSERT_TRUE(sac::Encode(t, back, why)) << why;
    EXPECT_TRUE(Same(back, h));

    // A changed station and begin reach their words; nothing else moves.
    trace::Trace moved = t;
    moved.station->latitude = 35.5;
    moved.begin = moved.begin + 1.0;
    ASSERT_TRUE(sac::Encode(moved, back, why)) << why;
    EXPECT_EQ(back.f[sac::STLA], 35.5F);
    EXPECT_NEAR(back.f[sac::B], 1.000123F, 1e-6F);
    back.f[sac::STLA] = h.f[sac::STLA];
    back.f[sac::B] = h.f[sac::B];
    EXPECT_TRUE(Same(back, h));

    // A fresh header takes the first sample's time as its reference, cut to the millisecond.
    SacHeader fresh = SacFreshHeader();
    fresh.i[sac::NZYEAR] = sac::kUndefInt;
    ASSERT_TRUE(sac::Encode(t, fresh, why)) << why;
    EXPECT_EQ(fresh.i[sac::NZMSEC], 460);
    EXPECT_EQ(fresh.f[sac::B], 0.000123F);
    EXPECT_EQ(sac::TextOf(fresh, sac::KNETWK), "XQ");
    EXPECT_EQ(sac::TextOf(fresh, sac::KHOLE), "");  // no location: undefined
}

// Every step SAC's words hold, marked one after another, reads back as the same history; one
// they can not hold, or one out of the order, is refused and the header stays as it was.
TEST(SacCodec, AHistoryGoesIntoTheWordsAndOutAgain) {
    SacHeader h = CutHeader();
    trace::Trace t = sac::Decode(h);
    t.history = {
        Step{"cut", {}, {}},
        Step{"detrend", {}, {}}.Set("type", "linear"),
        Step{"taper", {}, {}}.Set("fraction", 0.05),
        Step{"remove_response", {}, {}}.Set("output", "VEL"),
        Step{"filter", {}, {}}.Set("type", "lowpass").Set("freqmax", 2.0).Set("corners", 4.0).Set("zerophase", "true"),
        Step{"resample", {}, {}}.Set("sampling_rate", 20.0)};
    t.interval = 0.05;
    std::string why;
    ASSERT_TRUE(sac::Encode(t, h, why)) << why;
    EXPECT_EQ(sac::TextOf(h, sac::KUSER1), "QVltfs");
    EXPECT_EQ(h.i[sac::IDEP], sac::IVEL);
    EXPECT_EQ(h.f[sac::USER(7)], sac::kUndef);  // a low-pass has no lower corner
    EXPECT_EQ(h.f[sac::USER(9)], -4.0F);
    const std::optional<trace::History> back = sac::HistoryOf(h, why);
    ASSERT_TRUE(back);
    std::vector<std::string> names;
    for (const Step& s : *back)
        names.push_back(s.name);
    EXPECT_EQ(names, (std::vector<std::string>{"detrend", "taper", "remove_response", "filter", "resample"}));
    EXPECT_EQ((*back)[1].Number("fraction"), static_cast<double>(0.05F));
    EXPECT_EQ((*back)[3].Text("zerophase"), "true");
    EXPECT_EQ((*back)[4].Number("sampling_rate"), 20.0);

    struct Case {
        const char* name;
        trace::History history;
        std::string said;
    };
    const SacHeader done = h;
    trace::History more = *back;
    const Case refused[] = {
        {"a step SAC has no words for",
         [&] {
             auto x = more;
             x.push_back(Step{"despike", {}, {}});
             return x;
         }(),
         "SAC's header has no words for the step despike"},
        {"a detrend after the resampling",
         [&] {
             auto x = more;
             x.push_back(Step{"detrend", {}, {}}.Set("type", "demean"));
             return x;
         }(),
         "its KUSER1 marks \"ltfs\", which the step 'm' can not follow"},
        {"a history that lost a step", trace::History(more.begin(), more.end() - 1),
         "its header holds the step resample, which the trace's history lacks"},
        {"a step before the header's",
         [&] {
             auto x = more;
             x.insert(x.begin(), Step{"taper", {}, {}});
             return x;
         }(),
         "the step taper comes before the header's detrend, and SAC's words can not say so"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        trace::Trace x = t;
        x.history = c.history;
        SacHeader w = done;
        EXPECT_FALSE(sac::Encode(x, w, why));
        EXPECT_NE(why.find(c.said), std::string::npos) << why;
        EXPECT_TRUE(Same(w, done));
    }
}

// The folder's record holds what the words do not (a removal's water level and pre-filter); a
// record whose steps are not the header's (a killed run's) is passed over.
TEST(SacCodec, TheFoldersRecordCompletesTheHistory) {
    fx::TempDir d;
    const std::string path = d / "a.sac";
    const trace::History held = {Step{"remove_response", {}, {}}.Set("output", "VEL")};
    EXPECT_EQ(sac::RecordedHistory(path, held).front().parameters.size(), 1U);
    std::string why;
    const trace::History full = {Step{"remove_response", {}, "2.5"}
                                     .Set("output", "VEL")
                                     .Set("water_level", 60.0)
                                     .Set("pre_filt", "0.01,0.02,8,10")};
    ASSERT_TRUE(sac::KeepHistory(path, full, why)) << why;
    ASSERT_TRUE(sac::KeepHistory(path, {full[0], Step{"filter", {}, "2.5"}}, why)) << why;  // not this trace's
    const trace::History got = sac::RecordedHistory(path, held);
    ASSERT_EQ(got.size(), 1U);
    EXPECT_EQ(got[0].Text("pre_filt"), "0.01,0.02,8,10");
    EXPECT_EQ(got[0].version, "2.5");
    EXPECT_FALSE(sac::KeepHistory(path, {Step{"filter", {}, {}}.Set("type", "band|pass")}, why));
}

// The plan holds the steps asked in the pipeline's order whatever the options' order, and
// a step before one the history holds is refused naming both.
TEST(StepList, ThePlanKeepsThePipelinesOrder) {
    processing::StepOptions o;
    o.resample = 20.0;
    o.taper = 0.05;
    o.filter = processing::FilterSpec{processing::FilterKind::Highpass, 0.1, 0.0, 2, false};
    o.detrend = processing::DetrendKind::Demean;
    const processing::Plan plan = processing::MakePlan(o);
    std::vector<std::string> names;
    for (const auto& s : plan)
        names.push_back(s->Record().name);
    EXPECT_EQ(names, (std::vector<std::string>{"detrend", "taper", "filter", "resample"}));
    trace::Trace t;
    t.interval = 0.01;
    t.history = {Step{"filter", {}, {}}
                     .Set("type", "highpass")
                     .Set("freqmin", 0.1)
                     .Set("corners", 2.0)
                     .Set("zerophase", "false")};
    std::vector<processing::Step*> run;
    std::string why;
    EXPECT_FALSE(processing::StepsToRun(plan, t, nullptr, run, why));
    EXPECT_EQ(why, "the detrend comes before the filter, which was done already; it is left as it is");
    t.history.insert(t.history.begin(),
                     {Step{"detrend", {}, {}}.Set("type", "demean"), Step{"taper", {}, {}}.Set("fraction", 0.05)});
    ASSERT_TRUE(processing::StepsToRun(plan, t, nullptr, run, why)) << why;
    ASSERT_EQ(run.size(), 1U);
    EXPECT_EQ(run[0]->Record().name, "resample");
}

}  // namespace
