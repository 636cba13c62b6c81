// Seams of exactly two intervals, re-runs over finished outputs, writes cut short by a full
// disk, and one message per bad archive file.
#include "base/UserTime.h"
#include "tests/support/Quarvel.h"

#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>

#include <cmath>
#include <map>

namespace {

using fx::QuarvelRun;

// Milliseconds after 2004-123 10:00:00 as a SAC name (format 2) and header time.
struct Start {
    long long ms;
};

void WriteFile(const QuarvelRun& q, Start s, int count, double delta, char cmp, float b = 0.0F) {
    fx::SacSpec spec;
    spec.b = b;
    spec.year = 2004;
    spec.jday = 123;
    const long long sec = s.ms / 1000;
    spec.hour = 10 + static_cast<int>(sec / 3600);
    spec.minute = static_cast<int>(sec / 60 % 60);
    spec.second = static_cast<int>(sec % 60);
    spec.msec = static_cast<int>(s.ms % 1000);
    spec.delta = static_cast<float>(delta);
    // Each sample holds its own time in milliseconds after 10:00:00.
    spec.samples.resize(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        spec.samples[static_cast<std::size_t>(i)] =
            static_cast<float>(std::llround(static_cast<double>(s.ms) + i * delta * 1000.0));
    char name[96];
    std::snprintf(name, sizeof name, "arch/2004.123.%02d.%02d.%02d.ABC.%c.sac", spec.hour, spec.minute, spec.second,
                  cmp);
    fx::MakeDirs(q / "arch");
    fx::WriteSac(q / name, spec);
}

// An event whose origin is `originSec` after 10:00 and whose window opens at `startSec`.
std::string Event(int startSec, int minutes, int originSec = 300) {
    char line[256];
    std::snprintf(line, sizeof line,
                  "2004 123 10 %d %d %d 6.1 2.0 2004 123 10 %d %d 38.3 142.4 24 47.1 231.9 5271 47.4 \"Honshu\" P 60\n",
                  startSec / 60, startSec % 60, minutes, originSec / 60, originSec % 60);
    return line;
}

fx::RunResult Cut(const QuarvelRun& q, const std::string& events, const std::vector<std::string>& prefix = {}) {
    fx::WriteText(q / "events.lst", events);
    fx::WriteText(q / "vexa.stn", "XX ABC 35.5 104.25 1843 vault\n");
    fx::MakeDirs(q / "arch");
    const std::string answers = "ABC\n\n2\narch\nout\nevents.lst\ndist\n";
    if (prefix.empty()) return q.RunRaw(answers);
    std::vector<std::string> argv = prefix;
    argv.push_back(QUARVEL_BIN);
    return fx::Run(argv, q.dir().path(), answers);
}

std::string OutName(char cmp, int originSec = 300) {
    char name[96];
    std::snprintf(name, sizeof name, "out/04123/2004.123.10.%02d.%02d.ABC.%c.sac", originSec / 60, originSec % 60, cmp);
    return name;
}

// Every file below `dir`, by relative path, with its bytes (the runs' record of the traces aside).
std::map<std::string, std::string> Snapshot(const std::string& dir) { return fx::ReadTree(dir); }

// A seam of exactly two intervals is joined; a millisecond more is a gap.
TEST(Seam, TwoIntervalsJoinAndOneMillisecondMoreDoesNot) {
    struct Case {
        double delta;
        long long offsetMs;
        char cmp;
    };
    const Case cases[] = {{0.01, 900, 'Z'},  {0.01, 905, 'N'}, {0.01, 910, 'E'}, {0.005, 3, 'Z'},
                          {0.025, 975, 'N'}, {0.05, 0, 'E'},   {0.02, 990, 'Z'}, {0.01, 1, 'E'}};
    for (const Case& c : cases) {
        for (const long long extraMs : {0LL, 1LL}) {
            SCOPED_TRACE(testing::Message() << "delta " << c.delta << " offset " << c.offsetMs << " extra " << extraMs);
            QuarvelRun q;
            const int n = static_cast<int>(std::lround(60.0 / c.delta));
            const long long stepMs = std::llround(c.delta * 1000.0);
            const Start a{60000 + c.offsetMs};
            const Start b{a.ms + (n - 1) * stepMs + 2 * stepMs + extraMs};
            WriteFile(q, a, n, c.delta, c.cmp);
            WriteFile(q, b, n, c.delta, c.cmp);
            ASSERT_EQ(Cut(q, Event(90, 1)).status, 1);
            const fx::SacFile f = fx::ReadSac(q / OutName(c.cmp));
            ASSERT_TRUE(f.ok);
            const auto last = static_cast<float>(a.ms + (n - 1) * stepMs);
            const auto it = std::find(f.samples.begin(), f.samples.end(), last);
            ASSERT_NE(it, f.samples.end());
            if (extraMs == 0) {
                ASSERT_GT(f.samples.end() - it, 2) << "the trace ends at the seam";
                // The one place between the files holds their mean; the next file follows.
                EXPECT_EQ(it[1], static_cast<float>((static_cast<double>(last) + static_cast<double>(b.ms)) / 2.0));
                EXPECT_EQ(it[2], static_cast<float>(b.ms));
                // ... and runs on to the last sample not after the window end, 10:02:30.
                EXPECT_EQ(f.samples.back(), static_cast<float>(b.ms + (150000 - b.ms) / stepMs * stepMs));
            } else {
                EXPECT_EQ(it + 1, f.samples.end()) << "a gap of more than two intervals is joined";
            }
            EXPECT_FALSE(std::signbit(f.head.f[sac::B])) << "B is -0.0";
            EXPECT_EQ(f.head.f[sac::E] - f.head.f[sac::B],
                      static_cast<float>((static_cast<double>(f.head.i[sac::NPTS]) - 1.0) *
                                         WideDelta(static_cast<float>(c.delta))));
        }
    }
}

// A recorder whose ten-minute files start at .900, .905, .910 s: every seam is a gap of one
// and a half intervals, and the trace meets the next file exactly two intervals on.
void ShiftedRecorder(const QuarvelRun& q) {
    for (char cmp : std::string("ZNE"))
        for (int k = 0; k < 4; ++k)
            WriteFile(q, {k * 600000LL + 900 + 5 * k}, 60000, 0.01, cmp);
}

TEST(Rerun, ASecondRunOverFinishedOutputsChangesNoByte) {
    QuarvelRun q;
    ShiftedRecorder(q);
    // Windows across a seam, and two events that write the same outputs.
    const std::string events =
        Event(540, 3) + Event(1140, 3, 1200) + Event(60, 4, 600) + Event(120, 5, 600) + Event(1700, 10, 1500);
    ASSERT_EQ(Cut(q, events).status, 1);
    const auto first = Snapshot(q / "out");
    ASSERT_EQ(first.size(), 12U);
    for (char cmp : std::string("ZNE")) {
        // Every sample from 18:59.995 to 22:00.000; the seam's gap of 1.5 intervals holds none.
        const fx::SacFile f = fx::ReadSac(q / OutName(cmp, 1200));
        EXPECT_EQ(f.head.i[sac::NPTS], 18001) << cmp;
        EXPECT_EQ(f.samples.front(), 1139995.0F);
        EXPECT_EQ(f.samples.back(), 1320000.0F);
    }
    ASSERT_EQ(Cut(q, events).status, 1);
    const auto second = Snapshot(q / "out");
    ASSERT_EQ(second.size(), first.size());
    for (const auto& [name, bytes] : first)
        EXPECT_TRUE(second.at(name) == bytes) << name << " changed in the second run";
}

// A file that begins between one and two intervals after the trace's last sample: every
// sample of the trace lies within half an interval of its own time (each holds its time in
// ms), and a second run changes no byte, also where the last sample lies just after a whole
// second that the trace's own end, were it early, would not reach.
TEST(Rerun, EverySampleWithinHalfAnIntervalOfItsTimeAcrossASeam) {
    for (const long long gapMs : {11LL, 15LL, 17LL, 19LL, 20LL}) {
        SCOPED_TRACE(testing::Message() << "seam of " << gapMs << " ms at 10 ms");
        QuarvelRun q;
        const Start a{60006};
        const long long aLast = a.ms + 5999 * 10;
        const Start b{aLast + gapMs};
        // The second file ends 1 to 9 ms after 10:02:50.
        const int n = static_cast<int>((170000 + 9 - b.ms) / 10) + 1;
        WriteFile(q, a, 6000, 0.01, 'Z');
        WriteFile(q, b, n, 0.01, 'Z');
        ASSERT_EQ(Cut(q, Event(60, 3)).status, 1);
        const std::string first = fx::ReadText(q / OutName('Z'));
        const fx::SacFile f = fx::ReadSac(q / OutName('Z'));
        ASSERT_TRUE(f.ok);
        const double begin = 60000.0 + f.head.i[sac::NZMSEC] + 1000.0 * f.head.f[sac::B];
        for (std::size_t i = 0; i < f.samples.size(); ++i)
            ASSERT_LE(std::fabs(f.samples[i] - (begin + 10.0 * static_cast<double>(i))), 5.0 + 1e-3)
                << "sample " << i << " of " << f.samples.size();
        EXPECT_EQ(f.samples.back(), static_cast<float>(b.ms + (n - 1) * 10LL));
        ASSERT_EQ(Cut(q, Event(60, 3)).status, 1);
        EXPECT_TRUE(fx::ReadText(q / OutName('Z')) == first) << "the second run changed the trace";
    }
}

TEST(Rerun, AnHourLongTraceEndsWhereItsSampleCountSays) {
    QuarvelRun q;
    // 360011 samples: E = 3600.1 s is stored as a float 98 us late. The next file begins two
    // intervals and 50 us after the last sample: a gap, in the first run and in the second.
    WriteFile(q, {0}, 360011, 0.01, 'Z');
    WriteFile(q, {3600120}, 1000, 0.01, 'Z', 0.00005F);
    const std::string events = Event(0, 70);
    ASSERT_EQ(Cut(q, events).status, 1);
    const std::string first = fx::ReadText(q / OutName('Z'));
    ASSERT_EQ(fx::ReadSac(q / OutName('Z')).head.i[sac::NPTS], 360011);
    ASSERT_EQ(Cut(q, events).status, 1);
    EXPECT_TRUE(fx::ReadText(q / OutName('Z')) == first) << "the second run joined the file after the gap";
}

TEST(FullDisk, FailedWritesLeaveWholeTracesThatAReRunCompletes) {
    QuarvelRun whole;
    ShiftedRecorder(whole);
    const std::string events = Event(540, 3) + Event(1140, 3, 1200);
    ASSERT_EQ(Cut(whole, events).status, 1);
    const auto expected = Snapshot(whole / "out");

    QuarvelRun q;
    ShiftedRecorder(q);
    // Every file this run writes may hold at most 632 + 4 x 1000 + 2 bytes.
    const fx::RunResult r = Cut(q, events, {"prlimit", "--fsize=4634", "--"});
    // A run whose traces could not be written whole is no finished run.
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("failed (disk full?)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Not finished: a file of the run could not be written whole"), std::string::npos) << r.out;
    const auto cut = Snapshot(q / "out");
    ASSERT_FALSE(cut.empty());
    for (const auto& [name, bytes] : cut) {
        const fx::SacFile f = fx::ReadSac(q / ("out/" + name));
        ASSERT_TRUE(f.ok) << name;
        EXPECT_EQ(bytes.size(), 632U + 4U * static_cast<unsigned>(f.head.i[sac::NPTS])) << name;
        EXPECT_EQ(f.head.i[sac::NPTS], 1000) << name;
    }

    ASSERT_EQ(Cut(q, events).status, 1);
    const auto done = Snapshot(q / "out");
    ASSERT_EQ(done.size(), expected.size());
    for (const auto& [name, bytes] : expected)
        EXPECT_TRUE(done.at(name) == bytes) << name << " differs from an uninterrupted run";
}

std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

TEST(Archive, EachBadFileIsNamedOncePerEvent) {
    QuarvelRun q;
    for (char cmp : std::string("ZNE"))
        for (int k = 0; k < 3; ++k)
            WriteFile(q, {k * 600000LL}, 60000, 0.01, cmp);
    fx::WriteText(q / "arch/2004.123.10.01.00.ABC.Z.sac", std::string(100, '\0'));
    fx::SacSpec s;
    s.samples = {1, 2};
    s.nptsOverride = 1000000;
    fx::WriteSac(q / "arch/2004.123.10.02.00.ABC.N.sac", s);
    WriteFile(q, {180000}, 100, 0.01, 'q');
    const fx::RunResult r = Cut(q, Event(540, 3) + Event(560, 3, 301));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(Count(r.out, "2004.123.10.01.00.ABC.Z.sac is shorter than a SAC header"), 2U) << r.out;
    EXPECT_EQ(Count(r.out, "2004.123.10.02.00.ABC.N.sac is unusable (NPTS 1000000"), 2U) << r.out;
    EXPECT_EQ(Count(r.out, "The component of arch/2004.123.10.03.00.ABC.q.sac is unknown!"), 2U) << r.out;
    EXPECT_EQ(fx::ReadSac(q / OutName('Z')).head.i[sac::NPTS], 18002);
}

}  // namespace
