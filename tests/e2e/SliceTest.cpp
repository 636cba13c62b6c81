// Cutting SAC archives end to end: names, header words and every sample of the outputs.
#include "base/UserTime.h"
#include "base/mystd.h"
#include "tests/support/Quarvel.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <map>
#include <thread>
#include <fstream>

namespace {

// Only the killed-run test uses this folder, because it starts the programs itself instead of
// going through QuarvelRun.
const std::string kBin = QUARVEL_BIN_DIR;

using fx::QuarvelRun;

// Grid step in seconds. Index 4799 therefore stands for 479.9 s after 10:00:00, which is how the
// expected numbers in the tests below are read.
constexpr double kDelta = 0.1;

// Sample values are their index on a grid that starts at 2004-123 10:00:00, so every
// output sample tells exactly where it came from.
struct Piece {
    // May carry a fraction. The header keeps it, but the file name is built from the whole seconds
    // only: 600.3 gives a name with 10.10.00 and B = 600.3.
    double startSec;  // seconds after 10:00:00 of day 123
    int count;
    char cmp = 'Z';
    // Sampling interval of this file alone. Sample values still count in units of kDelta, so at
    // 0.05 the index grows by half a step per sample and is rounded.
    double delta = kDelta;
    bool bigEndian = false;
};

// Builds the path below the archive folder from the start time. Adding the seconds to a CUserTime
// carries them into minutes and hours, so 3600 becomes 11:00:00.
std::string SacName(int format, const Piece& p) {
    CUserTime t;
    t.SetTime(2004, 0, 123, 10, 0, 0, 0);
    t = t + std::floor(p.startSec);
    char name[128];
    // These names stop at the hour, so two pieces of one component that start within the same hour
    // would overwrite each other.
    if (format == 4) {
        std::snprintf(name, sizeof name, "ABC_%02d%02d%02d%02d.BH%c.sac", t.tmCal.tm_year % 100, t.tmCal.tm_mon,
                      t.tmCal.tm_mday, t.tmCal.tm_hour, p.cmp);
    } else {
        std::snprintf(name, sizeof name, "%04d.%03d.%02d.%02d.%02d.ABC.%c.sac", t.tmCal.tm_year, t.tmCal.tm_yday,
                      t.tmCal.tm_hour, t.tmCal.tm_min, t.tmCal.tm_sec, p.cmp);
    }
    // The day folder is fixed, so a format 3 piece has to start before midnight of day 123, less
    // than 50400 s after 10:00.
    std::string dir = format == 3 ? "2004/04123/" : "";
    return dir + name;
}

// Writes one archive file whose reference time stays at 10:00:00 and whose whole offset sits in B.
// A non-empty `name` replaces the name derived from the start time.
void WritePiece(const QuarvelRun& q, int format, const Piece& p, const std::string& name = "") {
    fx::SacSpec s;
    s.year = 2004;
    s.jday = 123;
    s.hour = 10;
    const double whole = std::floor(p.startSec);
    s.b = static_cast<float>(whole + (p.startSec - whole));
    s.delta = static_cast<float>(p.delta);
    s.bigEndian = p.bigEndian;
    s.samples.resize(static_cast<std::size_t>(p.count));
    // Position of the first sample on the common grid, 6003 for a start at 600.3 s. The rounding
    // in the loop removes the error of dividing by 0.1, so tests can compare values exactly.
    const double first = p.startSec / kDelta;
    for (int i = 0; i < p.count; ++i)
        s.samples[static_cast<std::size_t>(i)] = static_cast<float>(std::round(first + i * p.delta / kDelta));
    const std::string path = q / ("arch/" + (name.empty() ? SacName(format, p) : name));
    fx::MakeDirs(path.substr(0, path.rfind('/')));
    fx::WriteSac(path, s);
}

// Event with origin 10:05:00.5 and a window from `startSec` after 10:00 of `minutes`.
std::string EventLine(double startSec, int minutes) {
    // The window start goes through CUserTime so that large offsets become valid clock fields:
    // 3480 s prints as 10 58 0.00, and 599.5 s as 10 9 59.50.
    CUserTime w;
    w.SetTime(2004, 0, 123, 10, 0, 0, 0);
    const double whole = std::floor(startSec);
    w = w + whole;
    char line[256];
    std::snprintf(
        line, sizeof line,
        "%d %d %d %d %.2f %d 6.1 2.0 2004 123 10 5 0.5 38.32 142.37 24 47.1 231.9 5271 47.4 \"Near Honshu\" P 60.25\n",
        w.tmCal.tm_year, w.tmCal.tm_yday, w.tmCal.tm_hour, w.tmCal.tm_min, w.tmCal.tm_sec + (startSec - whole),
        minutes);
    return line;
}

// Writes the inputs and answers the program's prompts in their order. It leaves the output folder
// alone, so calling it again on the same QuarvelRun is a re-run over the earlier outputs.
fx::RunResult Cut(const QuarvelRun& q, int format, const std::string& events) {
    fx::WriteText(q / "events.lst", events);
    fx::WriteText(q / "vexa.stn", "XX ABC 35.5 104.25 1843 vault\n");
    fx::MakeDirs(q / "arch");
    return q.Run({"ABC", "", std::to_string(format), "arch", "out", "events.lst", "dist"});
}

// Named after the event's origin, 10:05:00.5 without its fraction, and not after the window. Every
// event from EventLine shares that origin, so the path holds for any window.
const char* kOut = "out/04123/2004.123.10.05.00.ABC.Z.sac";

// Checks that the samples are consecutive grid indices from `first`, `count` of them.
void ExpectRun(const fx::SacFile& f, float first, int count) {
    // A failed ASSERT leaves only this helper, and the calling test goes on. The count is checked
    // first, before the loop indexes that many samples.
    ASSERT_TRUE(f.ok);
    ASSERT_EQ(f.head.i[sac::NPTS], count);
    for (int i = 0; i < count; ++i)
        ASSERT_EQ(f.samples[static_cast<std::size_t>(i)], first + static_cast<float>(i)) << i;
}

// The parameter is the number of the archive's naming format, as answered at the prompt.
class Layouts : public testing::TestWithParam<int> {};

TEST_P(Layouts, OneFileAcrossASeam) {
    const int format = GetParam();
    QuarvelRun q;
    // Format 4 names carry whole hours only: hourly files there, ten-minute files elsewhere.
    const int len = format == 4 ? 36000 : 6000;
    // The window crosses the seam between the first two files. The third lies wholly after it and
    // must add nothing.
    for (int k = 0; k < 3; ++k)
        WritePiece(q, format, {k * len * kDelta, len});
    // Either start is a whole minute, which the expected header times below rely on.
    const double start = format == 4 ? 3600 - 120 : 480;  // two minutes before a seam
    const fx::RunResult r = Cut(q, format, EventLine(start, 4));
    EXPECT_EQ(r.status, 1);
    const fx::SacFile f = fx::ReadSac(q / kOut);
    // From one interval before the window start to the sample at its end, both kept.
    ExpectRun(f, static_cast<float>(start / kDelta - 1), 2402);
    const SacHeader& h = f.head;
    // The archive begins at 10:00 and the window within its first hour.
    EXPECT_EQ(h.i[sac::NZHOUR], 10 + static_cast<int>(start - kDelta) / 3600);
    // The trace starts one interval before the window, at 479.9 s or 10:07:59.9 for a start of
    // 480, so the minute is one less than the window's. For format 4 it is 57.
    const int beginMin = static_cast<int>(start / 60) - (std::fmod(start, 60) == 0 ? 1 : 0);
    EXPECT_EQ(h.i[sac::NZMIN], beginMin % 60);
    EXPECT_EQ(h.i[sac::NZSEC], 59);
    EXPECT_EQ(h.i[sac::NZMSEC], 900);
    EXPECT_FLOAT_EQ(h.f[sac::B], 0.0F);
    // 2402 samples span 2401 intervals of 0.1 s.
    EXPECT_NEAR(h.f[sac::E], 240.1, 1e-4);
    EXPECT_FLOAT_EQ(h.f[sac::DELTA], 0.1F);
    // Text words of a SAC header have a fixed width and are padded with blanks, so the padding is
    // compared too.
    EXPECT_EQ(std::string(h.k + sac::KSTNM.offset, 8), "ABC     ");
    EXPECT_EQ(std::string(h.k + sac::KNETWK.offset, 8), "XX      ");
    EXPECT_EQ(std::string(h.k + sac::KCMPNM.offset, 8), "Vertical");
    // The event name is the origin time run together: 2004, 123, 10, 05, 00 and 500 milliseconds
    // fill its 16 characters exactly.
    EXPECT_EQ(std::string(h.k + sac::KEVNM.offset, 16), "2004123100500500");
    EXPECT_FLOAT_EQ(h.f[sac::STLA], 35.5F);
    EXPECT_FLOAT_EQ(h.f[sac::EVLA], 38.32F);
    // Origin and arrival count from the first sample. With a start of 480 s the origin is 300.5 -
    // 479.9 = -179.4, negative because the window opens after it, and the arrival is 60.25 s
    // later.
    const double o = 300.5 - (start - kDelta);
    EXPECT_NEAR(h.f[sac::O], o, 1e-3);
    EXPECT_NEAR(h.f[sac::A], o + 60.25, 1e-3);
    EXPECT_EQ(fx::ModeOf(q / kOut), 0755U);
    EXPECT_NE(
        r.out.find("\tslicing file: out/04123/2004.123.10.05.00.ABC.Z.sac\n\tTotal      240.1s in this sac file! \n"),
        std::string::npos)
        << r.out;
    EXPECT_EQ(fx::ReadText(q / "dist/DIST-files/events.dist"),
              "2004 123 10 05 00.5  38.320  142.370  24.0 6.1 2.0  47.400 231.9 Near Honshu\n");
    EXPECT_EQ(fx::ModeOf(q / "dist/DIST-files/events.dist"), 0755U);
    EXPECT_FALSE(fx::Exists(q / "dist/LOG-files"));
    EXPECT_FALSE(fx::Exists(q / "dist/ERR-files"));
    EXPECT_EQ(q.Log().substr(0, 26), "Event: 2004 123 10:05 -- \n");
}

INSTANTIATE_TEST_SUITE_P(Sac, Layouts, testing::Values(2, 3, 4),
                         [](const testing::TestParamInfo<int>& p) { return "Format" + std::to_string(p.param); });

// The first file ends at 599.9 s and the next begins at 600.3 s, four intervals on. Only indices
// 4799 to 5999 remain, 1201 samples.
TEST(Stitch, GapOfMoreThanTwoIntervalsEndsTheTrace) {
    QuarvelRun q;
    WritePiece(q, 2, {0, 6000});
    WritePiece(q, 2, {600.3, 6000});  // the first sample after the gap would be 600.0
    Cut(q, 2, EventLine(480, 4));
    ExpectRun(fx::ReadSac(q / kOut), 4799, 1201);
}

// The data stop at 299.9 s and resume at 600 s, while the window runs from 400 to 460 s. Neither
// the day folder nor a distance line may appear for an event without samples.
TEST(Stitch, WindowInAGapLeavesNoOutput) {
    QuarvelRun q;
    WritePiece(q, 2, {0, 3000});
    WritePiece(q, 2, {600, 6000});
    const fx::RunResult r = Cut(q, 2, EventLine(400, 1));
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(fx::Exists(q / "out/04123"));
    EXPECT_TRUE(fx::Exists(q / "out"));
    EXPECT_FALSE(fx::Exists(q / "dist/DIST-files"));
}

// A year at 100 Hz is more samples than NPTS counts: refused before anything is written,
// where the sum of samples used to wrap.
TEST(Output, WindowBeyondWhatNptsCountsIsRefused) {
    QuarvelRun q;
    // This minute of data covers the window's start, so the refusal comes from the window's length
    // and not from an empty archive.
    Piece p{0, 6000};
    p.delta = 0.01;
    WritePiece(q, 2, p);
    // 527040 minutes are 366 days, which at 100 Hz makes 3162240000 samples.
    const fx::RunResult r = Cut(q, 2, EventLine(30, 527040));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("more than a SAC trace can count (2147483647); it is not cut!"), std::string::npos) << r.out;
    EXPECT_FALSE(fx::Exists(q / kOut));
    EXPECT_FALSE(fx::Exists(q / "dist/DIST-files"));
}

// Two channels of one component at two rates (a day folder holding both): the trace goes on
// with the file at its own rate; the other rate is no change of rate.
TEST(Stitch, AFileAtTheTracesOwnRateGoesOnBesideOneAtAnother) {
    QuarvelRun q;
    WritePiece(q, 2, {0, 6000});               // 10:00 to 10:10 at 10 Hz
    WritePiece(q, 2, {300, 6000, 'Z', 0.05});  // 10:05 to 10:10 at 20 Hz
    WritePiece(q, 2, {600, 12000});            // 10:10 to 10:30 at 10 Hz
    const fx::RunResult r = Cut(q, 2, EventLine(480, 4));
    EXPECT_EQ(r.out.find("the trace ends at the change of rate"), std::string::npos) << r.out;
    ExpectRun(fx::ReadSac(q / kOut), 4799, 2402);
}

TEST(Stitch, OtherIntervalIsRefusedAndEarlierSamplesKept) {
    QuarvelRun q;
    WritePiece(q, 2, {0, 6000});
    WritePiece(q, 2, {600, 12000, 'Z', 0.05});
    const fx::RunResult r = Cut(q, 2, EventLine(480, 4));
    // A change of rate ends the trace, said with both rates.
    EXPECT_NE(r.out.find("\tWarning: the archive goes on at 20 Hz from 2004-05-02T10:10:00.000000, where "),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(" is cut at 10 Hz; the trace ends at the change of rate"), std::string::npos) << r.out;
    ExpectRun(fx::ReadSac(q / kOut), 4799, 1201);
}

// Indices 5400 to 5999 are in both files. A repeated sample would break the consecutive run that
// ExpectRun checks, even if the total were right.
TEST(Stitch, OverlapOnTheSameGridAddsNoSampleTwice) {
    QuarvelRun q;
    WritePiece(q, 2, {0, 6000});
    WritePiece(q, 2, {540, 6000});  // a minute of overlap
    Cut(q, 2, EventLine(480, 4));
    ExpectRun(fx::ReadSac(q / kOut), 4799, 2402);
}

// The first file gives only its last six samples, 5994 to 5999, and the second gives 6000 to 6595,
// the window's end at 659.5 s.
TEST(Stitch, WindowInTheLastSecondOfAFile) {
    QuarvelRun q;
    WritePiece(q, 2, {0, 6000});
    WritePiece(q, 2, {600, 6000});
    Cut(q, 2, EventLine(599.5, 1));
    ExpectRun(fx::ReadSac(q / kOut), 5994, 602);
}

// A component letter the program does not know is reported but still cut. Its component name keeps
// -12345, SAC's mark for an undefined value.
TEST(Stitch, MultipleComponentsAndUnknownOnes) {
    QuarvelRun q;
    for (char c : std::string("ZNEx"))
        WritePiece(q, 2, {0, 6000, c});
    const fx::RunResult r = Cut(q, 2, EventLine(60, 1));
    for (const char* c : {"Z", "N", "E", "x"}) {
        const fx::SacFile f = fx::ReadSac(q / (std::string("out/04123/2004.123.10.05.00.ABC.") + c + ".sac"));
        ExpectRun(f, 599, 602);
    }
    EXPECT_EQ(std::string(fx::ReadSac(q / "out/04123/2004.123.10.05.00.ABC.x.sac").head.k + sac::KCMPNM.offset, 8),
              "-12345  ");
    EXPECT_NE(r.out.find("\tError: The component of arch/2004.123.10.00.00.ABC.x.sac is unknown!"), std::string::npos);
    // One distance line per event, however many components.
    EXPECT_EQ(fx::ReadText(q / "dist/DIST-files/events.dist"),
              "2004 123 10 05 00.5  38.320  142.370  24.0 6.1 2.0  47.400 231.9 Near Honshu\n");
}

// The trace of one run over two files back to back, for runs that reach it in steps.
std::string UninterruptedCut() {
    QuarvelRun whole;
    WritePiece(whole, 2, {0, 6000});
    WritePiece(whole, 2, {600, 6000});
    Cut(whole, 2, EventLine(480, 4));
    return fx::ReadText(whole / kOut);
}

// Compares whole files, header included: a trace grown in two runs must equal one cut in a single
// run, and a third run must change nothing.
TEST(Rerun, ExtendsAnEarlierOutputAndAddsNothingTheSecondTime) {
    const std::string expected = UninterruptedCut();

    QuarvelRun q;
    WritePiece(q, 2, {0, 6000});
    Cut(q, 2, EventLine(480, 4));
    ExpectRun(fx::ReadSac(q / kOut), 4799, 1201);
    WritePiece(q, 2, {600, 6000});
    Cut(q, 2, EventLine(480, 4));
    EXPECT_EQ(fx::ReadText(q / kOut), expected);
    Cut(q, 2, EventLine(480, 4));
    EXPECT_EQ(fx::ReadText(q / kOut), expected);
}

TEST(Rerun, CompletesATraceLeftLongerThanItsHeader) {
    const std::string expected = UninterruptedCut();

    QuarvelRun q;
    WritePiece(q, 2, {0, 6000});
    Cut(q, 2, EventLine(480, 4));
    {  // samples written, header not rewritten: the run was killed in between
        std::ofstream out(q / kOut, std::ios::binary | std::ios::app);
        // 333 whole samples and half of another, so the surplus is not a multiple of the sample
        // size. The header still counts 1201 samples, and none of these bytes may survive in the
        // result.
        const std::string junk(4 * 333 + 2, '\x7f');
        out << junk;
    }
    WritePiece(q, 2, {600, 6000});
    Cut(q, 2, EventLine(480, 4));
    EXPECT_EQ(fx::ReadText(q / kOut), expected);
}

// The file left behind is a bare header with no sample after it. Checking the component name shows
// that the header is filled in again, not just the samples added.
TEST(Rerun, EmptyTraceLeftByAKilledRunStartsOver) {
    QuarvelRun q;
    WritePiece(q, 2, {0, 6000});
    fx::MakeDirs(q / "out/04123");
    const SacHeader fresh = SacFreshHeader();
    fx::WriteText(q / kOut, std::string(reinterpret_cast<const char*>(&fresh), sizeof fresh));
    Cut(q, 2, EventLine(60, 1));
    const fx::SacFile f = fx::ReadSac(q / kOut);
    ExpectRun(f, 599, 602);
    EXPECT_EQ(std::string(f.head.k + sac::KCMPNM.offset, 8), "Vertical");
}

// Every file under a folder with its bytes, by relative path (the runs' record of the traces aside).
std::map<std::string, std::string> FilesUnder(const std::string& dir) { return fx::ReadTree(dir); }

// A run killed at any moment leaves each trace as it was or complete, never empty or cut
// short under its name; the next run takes over what it left and ends as an uninterrupted one.
TEST(Rerun, AKilledRunLeavesNoPartialTrace) {
    fx::TempDir d;
    ASSERT_EQ(fx::Run({kBin + "/mkarchive", ".", "sac", "QRV2", "12"}, d.path(), "").status, 0);
    fx::WriteText(d / "many.lst", fx::TenMinuteEvents(12));
    auto command = [&](const std::string& out) {
        return std::vector<std::string>{
            kBin + "/quarvel", "--station", "QRV2", "--stations", "vexa.stn", "--format",    "sac",        "--home",
            "archive",         "--out",     out,    "--events",   "many.lst", "--dist-root", out + "-dist"};
    };
    ASSERT_EQ(fx::Run(command("whole"), d.path(), "").status, 1);
    const auto expected = FilesUnder(d / "whole");
    ASSERT_EQ(expected.size(), 3U * 72);
    for (const int ms : {5, 20, 60, 150, 300}) {
        SCOPED_TRACE(ms);
        const std::string out = "killed" + std::to_string(ms);
        {
            fx::Background run(command(out), d.path(), d / (out + ".console"));
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            kill(run.Pid(), SIGKILL);
            run.Wait();
        }
        for (const auto& [name, bytes] : FilesUnder(d / out)) {
            if (name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0) continue;  // not a trace yet
            EXPECT_TRUE(expected.count(name) == 1 && expected.at(name) == bytes) << name << " " << bytes.size();
        }
        ASSERT_EQ(fx::Run(command(out), d.path(), "").status, 1);
        EXPECT_TRUE(FilesUnder(d / out) == expected);
    }
}

// The existing trace must come through byte for byte, and the user must be told why nothing was
// added.
TEST(Rerun, OutputInTheOtherByteOrderIsLeftUntouched) {
    QuarvelRun q;
    WritePiece(q, 2, {0, 6000});
    fx::MakeDirs(q / "out/04123");
    fx::SacSpec other;
    other.bigEndian = true;
    other.samples = {1, 2, 3};
    fx::WriteSac(q / kOut, other);
    const std::string before = fx::ReadText(q / kOut);
    const fx::RunResult r = Cut(q, 2, EventLine(60, 1));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("is in the other byte order; nothing is appended to it!"), std::string::npos);
    EXPECT_EQ(fx::ReadText(q / kOut), before);
}

TEST(Output, PathThatIsADirectoryIsReportedAndTheRunGoesOn) {
    QuarvelRun q;
    WritePiece(q, 2, {0, 6000, 'Z'});
    WritePiece(q, 2, {0, 6000, 'N'});
    // A folder takes the place of the Z trace, so that output cannot be opened. The N trace of the
    // same event must still be written.
    fx::MakeDirs(q / kOut);
    const fx::RunResult r = Cut(q, 2, EventLine(60, 1));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(std::string("\nError: ") + kOut + " can not be opened!\n"), std::string::npos);
    ExpectRun(fx::ReadSac(q / "out/04123/2004.123.10.05.00.ABC.N.sac"), 599, 602);
}

TEST(Archive, CorruptFilesArePassedOver) {
    QuarvelRun q;
    WritePiece(q, 2, {0, 6000});
    fx::WriteText(q / "arch/2004.123.10.01.00.ABC.Z.sac", std::string(100, '\0'));  // cut short
    fx::SacSpec s;
    s.samples = {1, 2};
    // The header claims a million samples while the file holds two.
    s.nptsOverride = 1000000;
    fx::WriteSac(q / "arch/2004.123.10.02.00.ABC.Z.sac", s);
    // Opening a named pipe for reading blocks until a writer appears, so a program that opened it
    // like a plain file would hang here.
    mkfifo((q / "arch/2004.123.10.03.00.ABC.Z.sac").c_str(), 0644);
    const fx::RunResult r = Cut(q, 2, EventLine(60, 1));
    EXPECT_EQ(r.status, 1);
    ExpectRun(fx::ReadSac(q / kOut), 599, 602);
}

TEST(Archive, RealFilesInBothByteOrders) {
    const std::string real = QUARVEL_REAL_DATA "/sac/";
    // The recordings are optional; without them the test is skipped and does not fail.
    if (!fx::Exists(real)) GTEST_SKIP() << "real data not present: " << real;
    QuarvelRun q;
    fx::MakeDirs(q / "arch");
    // Read in place through links named by the archive's rule.
    ASSERT_EQ(symlink((real + "II.TLY.BHZ.SAC").c_str(), (q / "arch/2011.070.05.47.30.TLY.Z.sac").c_str()), 0);
    // The link carries another station's name, yet its output is expected under TLY: the station
    // in an output name comes from the answer given at the prompt.
    ASSERT_EQ(symlink((real + "TA.ELFS..LHZ.SAC").c_str(), (q / "arch/2006.123.15.35.00.ELFS.Z.sac").c_str()), 0);
    fx::WriteText(q / "events.lst",
                  "2011 70 5 50 0 2 0 0 2011 70 5 46 24 38.3 142.4 24 0 0 0 0 \"Tohoku\"\n"
                  "2006 123 15 40 0 3 0 0 2006 123 15 30 0 0 0 0 0 0 0 0 \"x\"\n");
    fx::WriteText(q / "vexa.stn", "II TLY 51.68 103.64 579 r\n");
    const fx::RunResult r = q.Run({"TLY", "", "2", "arch", "out", "events.lst", "dist"});
    EXPECT_EQ(r.status, 1);
    // Tohoku: 0.050000161 s sampling from 05:47:30.0334; the window opens at 05:50:00.
    const fx::SacFile t = fx::ReadSac(q / "out/11070/2011.070.05.46.24.TLY.Z.sac");
    ASSERT_TRUE(t.ok);
    // Two minutes at about 0.05 s are some 2400 samples; the bound leaves room for the inexact
    // interval.
    EXPECT_GT(t.head.i[sac::NPTS], 2390);
    const fx::SacFile e = fx::ReadSac(q / "out/06123/2006.123.15.30.00.TLY.Z.sac");
    ASSERT_TRUE(e.ok);
    EXPECT_EQ(e.head.i[sac::NPTS], 181);  // 1 s sampling: 15:39:59.07 to 15:42:59.07
    EXPECT_EQ(e.head.i[sac::NZMSEC], 69);
    EXPECT_EQ(e.head.i[sac::NZSEC], 59);
}

}  // namespace
