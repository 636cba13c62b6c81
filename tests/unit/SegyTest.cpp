// CSegy: PASSCAL trace headers in both byte orders and sample widths, and the name rules.
#include "sources/Segy.h"
#include "tests/support/Fixtures.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>

namespace {

// One combination of byte order and sample format. Form 1 means 32-bit samples; the other forms
// used here, 0, 2 and 3, mean 16-bit ones.
struct Order {
    bool big;
    int form;
};

class SegyHeader : public testing::TestWithParam<Order> {};

// Decodes a small file and checks the header values, the scaling of the samples, a block read into
// a larger buffer and a single read after a seek.
TEST_P(SegyHeader, DecodesHeaderAndScaledSamples) {
    fx::TempDir tmp;
    fx::SegySpec s;
    s.bigEndian = GetParam().big;
    s.dataForm = GetParam().form;
    // Includes both ends of the 16-bit range, so a lost sign or a wrong byte order shows in either
    // width.
    s.samples = {-4, 0, 7, 32767, -32768, 12};
    s.scale = 2.5F;
    s.gain = 2;
    // The largest valid millisecond value; 1000 draws a warning in HeaderVariants.
    s.msec = 999;
    s.inst = 7107;
    fx::WriteSegy(tmp / "t", s);
    CSegy g;
    testing::internal::CaptureStdout();
    ASSERT_EQ(g.SetFileName((tmp / "t").c_str(), 1), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(g.bLocal, GetParam().big ? 0 : 1);
    EXPECT_EQ(g.nPts, 6);
    EXPECT_DOUBLE_EQ(g.dDelta, 0.01);
    // The factor is scale over gain, 2.5 / 2 = 1.25. It turns -4 into -5 and 32767 into 40958.75,
    // which a float holds exactly, so the samples are compared with plain equality.
    EXPECT_DOUBLE_EQ(g.dFactor, 1.25);
    EXPECT_EQ(g.utBegin.tmCal.tm_yday, 222);
    EXPECT_EQ(g.utBegin.tmCal.tm_hour, 14);
    EXPECT_NEAR(g.utBegin.dFrac, 0.999, 1e-12);
    // Six samples span five intervals of 0.01 s.
    EXPECT_NEAR(g.utEnd - g.utBegin, 0.05, 1e-9);
    EXPECT_EQ(g.HeadI16(segy::kInstNo), 7107);
    std::vector<float> v(10);
    ASSERT_EQ(g.GetRecords(v), 6U);
    const float want[] = {-5.0F, 0.0F, 8.75F, 40958.75F, -40960.0F, 15.0F};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(v[static_cast<std::size_t>(i)], want[i]) << i;
    // Record numbers count from 0: record 2 is the raw value 7, scaled to 8.75.
    ASSERT_EQ(g.SeekRecord(2), 1);
    float one = 0;
    EXPECT_EQ(g.GetOneRecord(one), 1);
    EXPECT_EQ(one, 8.75F);
}

// A block of a hundred thousand samples gives every sample, and a file cut short under the
// reader ends the block at its last whole sample.
TEST_P(SegyHeader, LargeBlocksGiveEverySampleUpToTheEndOfTheFile) {
    fx::TempDir tmp;
    fx::SegySpec s;
    s.bigEndian = GetParam().big;
    s.dataForm = GetParam().form;
    const std::size_t n = 100003;
    // The remainder lies between 0 and 65520, so the samples run from -32760 to 32760 and fit 16
    // bits; the same data serves both widths. Neighbours differ widely, so a sample that is
    // skipped or read twice shows up.
    for (std::size_t i = 0; i < n; ++i)
        s.samples.push_back(static_cast<std::int32_t>((i * 7919) % 65521) - 32760);
    s.scale = 2.5F;
    s.gain = 2;
    fx::WriteSegy(tmp / "t", s);
    for (const bool cut : {false, true}) {
        CSegy g;
        ASSERT_EQ(g.SetFileName((tmp / "t").c_str(), 1), 1);
        const std::size_t width = GetParam().form == 1 ? 4 : 2;
        const std::size_t kept = cut ? 70001 : n;  // samples left in the file
        if (cut) {
            // The file is cut after it has been opened. Cut earlier, it would hold fewer samples
            // than its header promises and SetFileName would refuse it.
            ASSERT_EQ(truncate((tmp / "t").c_str(), static_cast<off_t>(segy::kHeaderBytes + kept * width)), 0);
        }
        // Starting at record 5 makes the expected counts 100003 - 5 = 99998 for the whole file and
        // 70001 - 5 = 69996 for the cut one.
        ASSERT_EQ(g.SeekRecord(5), 1);
        std::vector<float> v(n);
        ASSERT_EQ(g.GetRecords(v), kept - 5) << (cut ? "cut" : "whole");
        for (std::size_t i = 0; i + 5 < kept; ++i)
            ASSERT_EQ(v[i], static_cast<float>(static_cast<double>(s.samples[i + 5]) * 1.25)) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(OrdersAndWidths, SegyHeader,
                         testing::Values(Order{false, 1}, Order{true, 1}, Order{false, 0}, Order{true, 2}),
                         [](const testing::TestParamInfo<Order>& p) {
                             // The names come out as Little32, Big32, Little16 and Big16. Forms 0
                             // and 2 both give "16" and differ only by byte order; a further
                             // 16-bit form in an order already used would clash, as test names
                             // must be unique.
                             return std::string(p.param.big ? "Big" : "Little") + (p.param.form == 1 ? "32" : "16");
                         });

// Goes through the other places where the header may keep its values, the values that bring a
// warning or a refusal, and the check of the promised sample count against the file size.
TEST(Segy, HeaderVariants) {
    fx::TempDir tmp;
    struct Case {
        const char* what;
        fx::SegySpec spec;
        int result;
        int npts;
        double delta;
        const char* message;
    };
    fx::SegySpec base;
    base.samples.assign(100, 1);
    // Applies a change to a copy of the base header, so the cases do not affect one another.
    auto with = [&](auto f) {
        fx::SegySpec s = base;
        f(s);
        return s;
    };
    const Case cases[] = {
        {"num_samps", with([](fx::SegySpec& s) {
             // A sample length of 32767 sends the reader to the separate sample count, which can
             // hold numbers beyond 16 bits such as the 100000 here.
             s.sampleLengthOverride = 32767;
             s.numSampsOverride = 100000;
             s.samples.assign(100000, 1);
         }),
         1, 100000, 0.01, ""},
        {"samp_rate", with([](fx::SegySpec& s) {
             // The interval is taken from the other field, in microseconds: 1000000 gives 1.0 s.
             s.rateInSampRate = true;
             s.deltaUs = 1000000;
         }),
         1, 100, 1.0, ""},
        {"m_secs 1000", with([](fx::SegySpec& s) { s.msec = 1000; }), 1, 100, 0.01, "milli-sec is invalid!\n"},
        {"no gain", with([](fx::SegySpec& s) { s.gain = 0; }), 1, 100, 0.01, "Waining. Scale or Gain is 0! \n"},
        {"zero samples", with([](fx::SegySpec& s) { s.sampleLengthOverride = 0; }), 0, 0, 0, ""},
        {"zero interval", with([](fx::SegySpec& s) { s.deltaUs = 0; }), 0, 100, 0, "the sample interval of"},
        {"negative interval", with([](fx::SegySpec& s) { s.deltaUs = -100; }), 0, 100, 0, "is not positive"},
        {"illegal id", with([](fx::SegySpec& s) { s.traceId = 300; }), 1, 100, 0.01, "is illegal!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fx::WriteSegy(tmp / "t", c.spec);
        CSegy g;
        testing::internal::CaptureStdout();
        EXPECT_EQ(g.SetFileName((tmp / "t").c_str(), 1), c.result);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
        // Count and interval are compared only for accepted files; in the refused rows those two
        // columns are not looked at.
        if (c.result == 1) {
            EXPECT_EQ(g.nPts, c.npts);
            EXPECT_DOUBLE_EQ(g.dDelta, c.delta);
        }
    }
    // 100 samples from 14:00:00.000 at 0.01 s end at 14:00:00.990.
    fx::WriteSegy(tmp / "t", base);
    CSegy g;
    ASSERT_EQ(g.SetFileName((tmp / "t").c_str(), 1), 1);
    EXPECT_EQ(g.utEnd.tmCal.tm_sec, 0);
    EXPECT_NEAR(g.utEnd.dFrac, 0.99, 1e-9);
    // More samples promised than the file holds: refused with the counts, in both widths.
    for (const int form : {1, 3}) {
        fx::SegySpec many = base;
        many.dataForm = form;
        // Here the separate count is the false one: it promises 5000000 samples while the file
        // holds the base's 100. Form 3 repeats the check with 16-bit samples, since the number
        // held depends on the width.
        many.sampleLengthOverride = 32767;
        many.numSampsOverride = 5000000;
        const std::string name = tmp / ("many" + std::to_string(form));  // each file's message is shown once
        fx::WriteSegy(name, many);
        testing::internal::CaptureStdout();
        EXPECT_EQ(g.SetFileName(name.c_str(), 1), 0);
        const std::string said = testing::internal::GetCapturedStdout();
        EXPECT_NE(said.find("promises 5000000 samples but holds 100; the file is passed over!"), std::string::npos)
            << form << ": " << said;
    }
    // One sample short of the promise is refused too; exactly the promise is read whole.
    fx::SegySpec exact = base;
    // 101 samples promised and 100 present, the smallest shortfall there can be.
    exact.sampleLengthOverride = 101;
    fx::WriteSegy(tmp / "t", exact);
    testing::internal::CaptureStdout();
    EXPECT_EQ(g.SetFileName((tmp / "t").c_str(), 1), 0);
    testing::internal::GetCapturedStdout();
    fx::WriteSegy(tmp / "t", base);
    ASSERT_EQ(g.SetFileName((tmp / "t").c_str(), 1), 1);
    // The buffer is larger than the trace, so the 100 returned comes from the file.
    std::vector<float> v(200);
    EXPECT_EQ(g.GetRecords(v), 100U);
    // A file shorter than its header.
    fx::WriteText(tmp / "s", std::string(100, '\1'));
    testing::internal::CaptureStdout();
    // Unlike a SAC file cut short, this one is refused without a message.
    EXPECT_EQ(g.SetFileName((tmp / "s").c_str(), 1), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// The number of dots decides how a name is read. With six it carries year, day and time itself;
// with four it carries only the time, and the date comes from the directories above it.
TEST(Segy, FileNames) {
    struct Case {
        const char* path;
        int year, yday, hour;  // year 0: not selected
    };
    // In long names 03 is 2003, 70 is 1970 and 103 is 1900 + 103 = 2003. In short ones the day
    // comes from the R directory and the year from the home directory's last seven digits. A day
    // later than the home day belongs to the year before: home 2003222 with R300 gives 2002, and
    // home 2004010 with R365 gives 2003.
    const Case cases[] = {
        {"/h/R222.01/03.222.14.00.00.9017.1", 2003, 222, 14},
        {"/h/R001.01/00.001.00.00.00.x.1", 2000, 1, 0},
        {"/h/R001.01/70.001.00.00.00.x.1", 1970, 1, 0},
        {"/h/R222.01/103.222.14.00.00.x.1", 2003, 222, 14},
        {"/h/R222.01/2003.222.14.00.00.x.1", 3903, 222, 14},
        {"/data2003222/R222.01/14.00.00.x.z", 2003, 222, 14},
        {"/data2003222/R300.01/14.00.00.x.z", 2002, 300, 14},
        {"/data2004010/R365.01/23.00.00.x.z", 2003, 365, 23},
        {"/data2004010/R001.01/00.00.00.x.z", 2004, 1, 0},
        {"R001.01/00.00.00.x.z", 0, 0, 0},  // too short to hold the home day: passed over
        {"00.00.00.x.z", 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        CSegy g;
        const CUserTime t = g.CheckFileName(c.path);
        if (c.year == 0) {
            EXPECT_TRUE(t == CUserTime());
            continue;
        }
        EXPECT_EQ(t.tmCal.tm_year, c.year);
        EXPECT_EQ(t.tmCal.tm_yday, c.yday);
        EXPECT_EQ(t.tmCal.tm_hour, c.hour);
    }
    CSegy g;
    testing::internal::CaptureStdout();
    // Five dots fit neither form, so the name gives the default time and a warning.
    EXPECT_TRUE(g.CheckFileName("/h/R1.01/a.b.c.d.e.f") == CUserTime());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Warning: Illegal file name: /h/R1.01/a.b.c.d.e.f");
}

// The window crosses a new year, so the search has to open the last day directory of 2003 and the
// first of 2004.
TEST(Segy, SearchVisitsTheDaysOfTheWindow) {
    fx::TempDir tmp;
    // The digits at the end of this name are needed: with day 10 of 2004 as the home day, R365 is
    // read as 2003 and R001 as 2004.
    const std::string home = tmp / "data2004010/";
    fx::MakeDirs(home + "R365.01");
    fx::MakeDirs(home + "R001.01");
    fx::MakeDirs(home + "R002.01");
    // Starts exactly at the beginning of the window, which is included. Together with the 00:30:00
    // file it makes the 2 expected below.
    fx::WriteText(home + "R365.01/23.00.00.x.z", "");
    fx::WriteText(home + "R001.01/00.30.00.x.n", "");
    fx::WriteText(home + "R001.01/01.00.01.x.n", "");  // a second after the window
    fx::WriteText(home + "R002.01/00.00.00.x.e", "");  // a third day is not visited
    fx::WriteText(home + "R001.01/a.b.c.d.e.f", "");   // five dots
    CSegy g;
    CopyText(g.szHomeDir, home);
    CUserTime from;
    from.SetTime(2003, 0, 365, 23, 0, 0, 0);
    CUserTime to;
    to.SetTime(2004, 0, 1, 1, 0, 0, 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(g.GetAllDirFileNamesIn(from, to), 2);
    // The day directories changed a moment ago, so the next search lists them again: the
    // warning is still said once.
    EXPECT_EQ(g.GetAllDirFileNamesIn(from, to), 2);
    const std::string said = testing::internal::GetCapturedStdout();
    // The first and the last place found are the same, so the warning occurs no more than once;
    // the next check rules out its absence.
    EXPECT_EQ(said.find("Warning: Illegal file name: "), said.rfind("Warning: Illegal file name: ")) << said;
    EXPECT_NE(said.find("Warning: Illegal file name: "), std::string::npos);
    EXPECT_EQ(g.szCmps, "zn");
}

// Runs the reader over recorded files in both byte orders, then compares the scaled extremes of
// one of them. It is skipped when the data directory is absent.
TEST(Segy, RealFiles) {
    const std::string dir = QUARVEL_REAL_DATA "/segy/";
    if (!fx::Exists(dir)) GTEST_SKIP() << "real data not present: " << dir;
    struct Case {
        const char* name;
        int bLocal, npts, yday, sec, msec, inst;
        double delta;
    };
    const Case cases[] = {
        {"02.104.00.00.08.7107.2", 0, 180027, 104, 8, 346, 7107, 0.02},
        {"03.334.12.09.00.0362.1", 1, 247698, 334, 0, 5, 362, 0.01},
        {"04.322.18.06.46.92C3.1.coords1.segy", 1, 1000, 322, 46, 615, -27965, 0.01},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CSegy g;
        testing::internal::CaptureStdout();
        ASSERT_EQ(g.SetFileName((dir + c.name).c_str(), 1), 1);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(g.bLocal, c.bLocal);
        EXPECT_EQ(g.nPts, c.npts);
        EXPECT_DOUBLE_EQ(g.dDelta, c.delta);
        EXPECT_EQ(g.utBegin.tmCal.tm_yday, c.yday);
        EXPECT_EQ(g.utBegin.tmCal.tm_sec, c.sec);
        EXPECT_NEAR(g.utBegin.dFrac, c.msec * 0.001, 1e-9);
        // The instrument number is read as a signed 16-bit value: 92C3 in the third file's name is
        // hexadecimal 37571, which becomes 37571 - 65536 = -27965.
        EXPECT_EQ(g.HeadI16(segy::kInstNo), c.inst);
        std::vector<float> v(static_cast<std::size_t>(c.npts));
        EXPECT_EQ(g.GetRecords(v), v.size());
    }
    // The header's extremes of the first file, scaled by its factor.
    CSegy g;
    testing::internal::CaptureStdout();
    g.SetFileName((dir + "02.104.00.00.08.7107.2").c_str(), 1);
    testing::internal::GetCapturedStdout();
    // The size has to match the file's 180027 samples: elements left at zero would take part in
    // the search for the extremes.
    std::vector<float> v(180027);
    g.GetRecords(v);
    const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    // The raw minimum of -54454 is below the 16-bit range, so this also checks that wide samples
    // keep their upper bytes.
    EXPECT_FLOAT_EQ(*lo, static_cast<float>(-54454 * g.dFactor));
    EXPECT_FLOAT_EQ(*hi, static_cast<float>(49295 * g.dFactor));
}

}  // namespace
