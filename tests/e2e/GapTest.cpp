// Gaps inside a window in every archive format: what --gaps, --max-gap and --min-coverage make
// of them, the outcome's record of each, and re-runs over the traces made.
#include "base/mystd.h"
#include "tests/support/Quarvel.h"
#include "tools/common/MSeedWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <tuple>
#include <vector>

namespace {

constexpr double kDelta = 0.05;
constexpr int kPiece = 1200;  // samples of each of the two archive pieces: a minute

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Two minutes of archive at 20 Hz around 11:00 of 2004-123 (2 May): piece A from 10:59:00,
// piece B from 11:00:10 plus `offMs`, so that 10 s of samples are missing between them. Each
// sample holds its own time in milliseconds after 10:00, so the straight line across a gap
// passes through the times of the places it fills.
struct Layout {
    const char* name;
    const char* format;
    char component;  // of the traces cut
};

double Value(double msAfterTen) { return msAfterTen; }

std::vector<std::int32_t> Piece(double firstMs) {
    std::vector<std::int32_t> v(kPiece);
    for (int i = 0; i < kPiece; ++i)
        v[static_cast<std::size_t>(i)] = static_cast<std::int32_t>(std::llround(Value(firstMs + i * kDelta * 1000.0)));
    return v;
}

// Writes the two pieces in the layout's own files; the B piece begins `offMs` after 11:00:10.
// `overlap`: a third piece C, on B's grid 30 s after it, whose first 30 s fall on B's samples
// (not for mini-SEED, whose hourly files hold one piece each).
void WriteArchive(const fx::QuarvelRun& q, const std::string& format, int offMs, bool overlap = false) {
    const double aMs = 59 * 60 * 1000.0;
    const double bMs = 3600 * 1000.0 + 10000.0 + offMs;
    struct Part {
        int hour, minute, second, msec;
        double ms;
    };
    const Part parts[3] = {{10, 59, 0, 0, aMs}, {11, 0, 10, offMs, bMs}, {11, 0, 40, offMs, bMs + 30000.0}};
    for (const Part& p : std::span(parts, overlap ? 3 : 2)) {
        std::vector<std::int32_t> ints = Piece(p.ms);
        if (format == "1") {
            fx::SegySpec s;
            s.year = 2004;
            s.day = 123;
            s.hour = p.hour;
            s.minute = p.minute;
            s.second = p.second;
            s.msec = p.msec;
            s.deltaUs = 50000;  // too long for the interval's 16 bits: given as a rate
            s.rateInSampRate = true;
            s.samples = ints;
            fx::MakeDirs(q / "arch/R123.01");
            fx::WriteSegy(q / Format("arch/R123.01/04.123.%02d.%02d.%02d.9017.1", p.hour, p.minute, p.second), s);
        } else if (format == "2") {
            fx::SacSpec s;
            s.hour = p.hour;
            s.minute = p.minute;
            s.second = p.second;
            s.msec = p.msec;
            s.delta = static_cast<float>(kDelta);
            s.samples.assign(ints.begin(), ints.end());
            fx::MakeDirs(q / "arch");
            fx::WriteSac(q / Format("arch/2004.123.%02d.%02d.%02d.ABC.Z.sac", p.hour, p.minute, p.second), s);
        } else {
            const hptime_t start =
                ms_time2hptime(2004, 123, p.hour, p.minute, p.second, 0) + static_cast<hptime_t>(p.msec) * 1000;
            // mini-SEED: an hour's file in its day folder; SDS: one day file holding both.
            const std::string dir = format == "5" ? q / "arch/D040502/" : q / "arch/2004/XQ/ABC/BHZ.D/";
            const std::string name = format == "5" ? Format("502%c.BHZ", p.hour < 10 ? '0' + p.hour : 'A' + p.hour - 10)
                                                   : std::string("XQ.ABC..BHZ.D.2004.123");
            fx::MakeDirs(dir);
            ASSERT_TRUE(samplefiles::WriteSteim2(dir + name, {"XQ", "ABC", "", "BHZ"}, start, 1.0 / kDelta, ints,
                                                 format == "6"));
        }
    }
}

// An event whose window opens at 10:59:30 plus `startSec` for a minute; its origin is there too.
std::string Event(int startSec = 0) {
    const int sec = 10 * 3600 + 59 * 60 + 30 + startSec;
    const int h = sec / 3600, m = sec / 60 % 60, ss = sec % 60;
    return Format("2004 123 %d %d %d.0 1 6.1 2.0 2004 123 %d %d %d.00 38.3 142.4 24 47.1 231.9 5271 47.4 \"x\"\n", h, m,
                  ss, h, m, ss);
}

fx::RunResult Cut(const fx::QuarvelRun& q, const std::string& format, const std::vector<std::string>& options,
                  const std::string& events = Event()) {
    fx::WriteText(q / "e.lst", events);
    fx::WriteText(q / "vexa.stn", "XQ ABC 35.5 104.25 1843 vault\n");
    std::vector<std::string> argv{QUARVEL_BIN, "--station", "ABC",    "--stations",  "vexa.stn",
                                  "--format",  format,      "--home", "arch",        "--out",
                                  "out",       "--events",  "e.lst",  "--dist-root", "dist"};
    if (format == "1") argv.insert(argv.end(), {"--stream", "1"});
    if (format == "6") argv.insert(argv.end(), {"--channels", "BH"});
    argv.insert(argv.end(), options.begin(), options.end());
    fx::MakeDirs(q / "bin");
    symlink(QUARVEL_BIN_DIR "/ms2sac", (q / "bin/ms2sac").c_str());
    return fx::Run(argv, q.dir().path(), "", {"PATH=" + (q / "bin") + ":/usr/bin:/bin"});
}

// The lines of the outcome that begin with `word`.
std::vector<std::string> Lines(const fx::QuarvelRun& q, const std::string& word) {
    std::vector<std::string> out;
    const std::string text = fx::ReadText(q / "slice.outcome");
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end - at);
        if (line.rfind(word + " ", 0) == 0) out.push_back(line);
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return out;
}

const Layout kLayouts[] = {{"SEG-Y", "1", '1'}, {"SAC", "2", 'Z'}, {"mini-SEED", "5", 'Z'}, {"SDS", "6", 'Z'}};

std::string TracePath(const Layout& l, int startSec = 0) {
    const int sec = 10 * 3600 + 59 * 60 + 30 + startSec;
    return Format("out/04123/2004.123.%02d.%02d.%02d.ABC.%c.sac", sec / 3600, sec / 60 % 60, sec % 60, l.component);
}

}  // namespace

// The window 10:59:30 to 11:00:30 holds the last 30 s of A, the gap, and B to the window's end,
// on the grid and a third of an interval off it: the trace built here from the archive's own
// samples by their times, the fill as each policy makes it, and the record of the gap.
TEST(Gaps, EachPolicyInEveryFormatOnAndOffTheGrid) {
    for (const Layout& l : kLayouts) {
        for (const int off : {0, 15}) {
            fx::QuarvelRun q;
            WriteArchive(q, l.format, off);
            for (const char* policy : {"zero", "interpolate", "stop"}) {
                SCOPED_TRACE(std::string(l.name) + " off " + std::to_string(off) + " ms, " + policy);
                const fx::RunResult r = Cut(q, l.format, {"--gaps", policy});
                ASSERT_EQ(r.status, 1) << r.out;
                const fx::SacFile t = fx::ReadSac(q / TracePath(l));
                ASSERT_TRUE(t.ok) << fx::ReadText(q / "slice.log");
                // A from its sample at or before 10:59:30 (599, as a cut begins), then the fill,
                // then B up to 11:00:30.
                std::vector<double> want;
                for (int i = 599; i < kPiece; ++i)
                    want.push_back(59 * 60000.0 + i * 50.0);
                const bool stop = std::string(policy) == "stop";
                if (!stop) {
                    for (int k = 0; k < 200; ++k)
                        want.push_back(std::string(policy) == "zero" ? 0.0 : 3600000.0 + k * 50.0);
                    for (int i = 0; 3610000.0 + off + i * 50.0 <= 3630000.0; ++i)
                        want.push_back(3610000.0 + off + i * 50.0);
                }
                ASSERT_EQ(t.samples.size(), want.size());
                for (std::size_t i = 0; i < want.size(); ++i)
                    ASSERT_NEAR(t.samples[i], want[i], 0.5) << "sample " << i;
                EXPECT_EQ(t.head.i[sac::NZMIN], 59);
                EXPECT_NEAR(t.head.i[sac::NZSEC] + t.head.i[sac::NZMSEC] / 1000.0 + t.head.f[sac::B], 29.95, 1e-6);

                const std::vector<std::string> gaps = Lines(q, "gap");
                ASSERT_EQ(gaps.size(), 1U) << fx::ReadText(q / "slice.outcome");
                EXPECT_EQ(gaps[0], Format("gap 2004.123.10.59.30 %c 2004-05-02T11:00:00.000000 10.000000 %s",
                                          l.component, policy));
                const std::vector<std::string> windows = Lines(q, "window");
                ASSERT_EQ(windows.size(), 1U);
                EXPECT_EQ(windows[0], Format("window 2004.123.10.59.30 %c 60.000 %.3f %d %s", l.component,
                                             (static_cast<double>(want.size()) - 1) * kDelta, stop ? 1 : 2,
                                             stop ? "0.000" : "10.000"));
                EXPECT_EQ(Has(q.Log(), "Warning: a gap of 10.000000 s from 2004-05-02T11:00:00.000000 ends"), stop)
                    << q.Log();
                std::filesystem::remove_all(q / "out");
            }
        }
    }
}

// A gap longer than --max-gap ends the trace as stop does; one no longer than it is filled.
// A window that ends in the gap ends at A's last sample; one that begins in it begins at B's
// first sample, with nothing padded, and the default keeps today's rule: no trace.
TEST(Gaps, MaxGapAndWindowsThatBeginInTheGap) {
    for (const Layout& l : kLayouts) {
        SCOPED_TRACE(l.name);
        fx::QuarvelRun q;
        WriteArchive(q, l.format, 15);
        ASSERT_EQ(Cut(q, l.format, {"--gaps", "zero", "--max-gap", "9.99"}).status, 1);
        EXPECT_EQ(fx::ReadSac(q / TracePath(l)).samples.size(), 601U);
        EXPECT_EQ(Lines(q, "gap").at(0).substr(Lines(q, "gap")[0].rfind(' ')), " stop");
        std::filesystem::remove_all(q / "out");
        ASSERT_EQ(Cut(q, l.format, {"--gaps", "zero", "--max-gap", "10"}).status, 1);
        EXPECT_EQ(fx::ReadSac(q / TracePath(l)).samples.size(), 1201U);
        std::filesystem::remove_all(q / "out");

        // 10:59:10 to 11:00:10 ends in the gap: the trace ends at A's last sample, unpadded,
        // and no gap is met inside the window.
        ASSERT_EQ(Cut(q, l.format, {"--gaps", "zero"}, Event(-20)).status, 1);
        EXPECT_EQ(fx::ReadSac(q / TracePath(l, -20)).samples.size(), 1001U);
        EXPECT_TRUE(Lines(q, "gap").empty());
        std::filesystem::remove_all(q / "out");

        // 11:00:05 for a minute: B from 11:00:10.015 to 11:01:05.
        ASSERT_EQ(Cut(q, l.format, {"--gaps", "interpolate"}, Event(35)).status, 1);
        const fx::SacFile t = fx::ReadSac(q / TracePath(l, 35));
        ASSERT_TRUE(t.ok);
        ASSERT_EQ(t.samples.size(), 1100U);
        EXPECT_EQ(t.samples.front(), 3610015.0F);
        EXPECT_EQ(t.head.i[sac::NZSEC] * 1000 + t.head.i[sac::NZMSEC] +
                      std::lround(static_cast<double>(t.head.f[sac::B]) * 1000.0),
                  10015);
        EXPECT_TRUE(Lines(q, "gap").empty());
        std::filesystem::remove_all(q / "out");
        ASSERT_EQ(Cut(q, l.format, {}, Event(35)).status, 1);
        EXPECT_FALSE(fx::Exists(q / TracePath(l, 35)));
        EXPECT_EQ(Lines(q, "window").at(0), Format("window 2004.123.11.00.05 %c 60.000 0.000 0 0.000", l.component));
    }
}

// --min-coverage counts the archive's samples only: the filled window holds 1001 of them, 50.05 s
// of its 60 (83.4 %). Under 90 % the trace is removed, said in the log and recorded; at 80 % it
// stays. A second run over the traces made changes no byte.
TEST(Gaps, MinimumCoverageAndReRuns) {
    for (const Layout& l : {kLayouts[1], kLayouts[3]}) {
        SCOPED_TRACE(l.name);
        fx::QuarvelRun q;
        WriteArchive(q, l.format, 15);
        const fx::RunResult r = Cut(q, l.format, {"--gaps", "zero", "--min-coverage", "90"});
        ASSERT_EQ(r.status, 1);
        EXPECT_FALSE(fx::Exists(q / TracePath(l)));
        EXPECT_EQ(Lines(q, "dropped"),
                  std::vector<std::string>{Format("dropped 2004.123.10.59.30 %c 83.4", l.component)});
        EXPECT_TRUE(Lines(q, "gap").empty());
        EXPECT_EQ(Lines(q, "window").at(0), Format("window 2004.123.10.59.30 %c 60.000 0.000 0 0.000", l.component));
        EXPECT_TRUE(Has(q.Log(), "covers 83.4% of its window, less than the 90.0% asked")) << q.Log();
        EXPECT_TRUE(Has(fx::ReadText(q / "slice.outcome"), "traces 0\n"));
        EXPECT_TRUE(Has(fx::ReadText(q / "slice.outcome"), "\nempty 1 0 0 1\n"));

        ASSERT_EQ(Cut(q, l.format, {"--gaps", "zero", "--min-coverage", "80"}).status, 1);
        const auto first = fx::ReadTree(q / "out");
        ASSERT_EQ(first.size(), 1U);
        ASSERT_EQ(Cut(q, l.format, {"--gaps", "zero", "--min-coverage", "80"}).status, 1);
        EXPECT_TRUE(fx::ReadTree(q / "out") == first);
    }
}

// A policy, a limit or a coverage that is no value is refused before any work.
TEST(Gaps, OptionValuesThatAreNoneAreRefused) {
    fx::QuarvelRun q;
    for (const auto& [option, value, said] : std::vector<std::tuple<std::string, std::string, std::string>>{
             {"--gaps", "fill", "--gaps fill names no gap policy: give stop, zero or interpolate"},
             {"--max-gap", "-1", "--max-gap -1 is not a number of seconds (0 or more)"},
             {"--max-gap", "ten", "--max-gap ten is not a number of seconds (0 or more)"},
             {"--min-coverage", "101", "--min-coverage 101 is not a percentage (0 to 100)"}}) {
        const fx::RunResult r = fx::RunSeparate({QUARVEL_BIN, option, value}, q.dir().path(), "");
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "quarvel: " + said + "\n");
        EXPECT_TRUE(r.out.empty());
    }
}

// The network runner hands the policy to every station's quarvel and shows filled and dropped
// traces apart from whole ones: in coverage.tsv, in its summary and in the coverage chart.
TEST(Gaps, TheNetworkHandsThePolicyOnAndShowsFilledAndDroppedApart) {
    const bool parallel = fx::Run({"sh", "-c", "command -v parallel"}, "/", "").status == 0;
    QUARVEL_NEEDS(parallel, "GNU parallel is not installed (scripts/install-deps installs it)");
    fx::QuarvelRun q;
    WriteArchive(q, "2", 15);
    // Filled (83.4 % of its window), whole (10:59:00 to the end of A), and B's last 10 s of
    // five minutes from 11:01:00 (201 samples, 3.35 %, under the 50 % asked).
    fx::WriteText(q / "e.lst", Event() + Event(-30) +
                                   "2004 123 11 1 0.0 5 6.1 2.0 2004 123 11 1 0.00 38.3 142.4 24 47.1 231.9 5271 "
                                   "47.4 \"x\"\n");
    fx::WriteText(q / "vexa.stn", "XQ ABC 35.5 104.25 1843 vault\n");
    fx::WriteText(q / "table", "ABC sac " + (q / "arch") + " " + (q / "e.lst") + "\n");
    const fx::RunResult r =
        fx::RunSeparate({QUARVEL_BIN_DIR "/quarvel-network", "--gaps", "interpolate", "--min-coverage", "50",
                         "--stations", q / "vexa.stn", "--out", q / "root", q / "table"},
                        q.dir().path(), "");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(Has(r.out, "ABC: 1 trace with gaps filled (10.000 s in all), 1 dropped under the minimum coverage\n"))
        << r.out;
    const std::string tsv = fx::ReadText(q / "root/coverage.tsv");
    EXPECT_TRUE(Has(tsv, "ABC\t2004.123.10.59.30\tZ\t60.000\t60.000\t2\tcomplete\t10.000\tfilled\t83.3\n")) << tsv;
    EXPECT_TRUE(Has(tsv, "ABC\t2004.123.10.59.00\tZ\t60.000\t59.950\t1\tcomplete\t0.000\twhole\t100.0\n")) << tsv;
    EXPECT_TRUE(Has(tsv, "ABC\t2004.123.11.01.00\tZ\t300.000\t0.000\t0\tcomplete\t0.000\tdropped\t3.4\n")) << tsv;
    EXPECT_TRUE(Has(fx::ReadText(q / "root/ABC/slice.outcome"), "\ndropped 2004.123.11.01.00 Z 3.4\n"))
        << fx::ReadText(q / "root/ABC/slice.outcome");

    const bool gmt = fx::Run({"sh", "-c", "command -v gmt"}, "/", "").status == 0;
    QUARVEL_NEEDS(gmt, "GMT is not installed (scripts/install-deps installs it)");
    const fx::RunResult chart = fx::RunSeparate(
        {QUARVEL_BIN_DIR "/quarvel-plot", "--coverage", q / "root", "--out", "chart.png"}, q.dir().path(), "");
    EXPECT_EQ(chart.status, 0) << chart.err;
    EXPECT_TRUE(Has(chart.out, "(components: 1 whole, 1 filled, 0 short, 1 dropped, 0 none)")) << chart.out;
}

// quarvel-avail over 10:59 to 11:02 of the archive above with C beside B: A, the gap, B and C as
// one span with C's first 30 s on B's samples, and the places after C on its grid; mini-SEED
// without C. Every line worked out here from the pieces' sample times.
TEST(Avail, SpansGapsAndOverlapsInEveryFormat) {
    for (const Layout& l : kLayouts) {
        SCOPED_TRACE(l.name);
        fx::QuarvelRun q;
        const bool withC = std::string(l.format) != "5";
        WriteArchive(q, l.format, 15, withC);
        fx::WriteText(q / "vexa.stn", "XQ ABC 35.5 104.25 1843 vault\n");
        std::vector<std::string> argv{QUARVEL_BIN_DIR "/quarvel-avail",
                                      "--station",
                                      "ABC",
                                      "--stations",
                                      "vexa.stn",
                                      "--format",
                                      l.format,
                                      "--home",
                                      "arch",
                                      "--from",
                                      "2004-05-02T10:59:00",
                                      "--to",
                                      "2004-05-02T11:02:00"};
        if (std::string(l.format) == "6") argv.insert(argv.end(), {"--channels", "BH"});
        const fx::RunResult r = fx::RunSeparate(argv, q.dir().path(), "");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const char c = l.component;
        std::string want = Format("span %c 2004-05-02T10:59:00.000000 2004-05-02T10:59:59.950000 59.950000 20\n", c) +
                           Format("gap %c 2004-05-02T11:00:00.000000 10.000000\n", c);
        if (withC)
            want += Format("span %c 2004-05-02T11:00:10.015000 2004-05-02T11:01:39.965000 89.950000 20\n", c) +
                    Format("overlap %c 2004-05-02T11:00:40.015000 30.000000\n", c) +
                    Format("gap %c 2004-05-02T11:01:40.015000 20.000000\ncoverage %c 83.33\n", c, c);
        else
            want += Format("span %c 2004-05-02T11:00:10.015000 2004-05-02T11:01:09.965000 59.950000 20\n", c) +
                    Format("gap %c 2004-05-02T11:01:10.015000 50.000000\ncoverage %c 66.67\n", c, c);
        EXPECT_EQ(r.out, want);
    }
}

// The real recording with three gaps of missing records (200 Hz), read in place as an SDS day
// file and as an hourly mini-SEED file: its four runs as its provenance gives them (412, 824,
// 824 and 50668 samples from 23:59:59.915, 00:00:04.035, 00:00:10.215 and 00:00:18.455).
TEST(Avail, TheRealRecordingWithGaps) {
    const std::string real = QUARVEL_REAL_DATA "/mseed/gaps.mseed";
    if (!fx::Exists(real)) GTEST_SKIP() << "real data not present: " << real;
    fx::QuarvelRun q;
    fx::WriteText(q / "vexa.stn", "BW BGLD 47.8 12.8 1000 real\n");
    fx::MakeDirs(q / "sds/2007/BW/BGLD/EHE.D");
    fx::MakeDirs(q / "ms/D071231");
    ASSERT_EQ(symlink(real.c_str(), (q / "sds/2007/BW/BGLD/EHE.D/BW.BGLD..EHE.D.2007.365").c_str()), 0);
    ASSERT_EQ(symlink(real.c_str(), (q / "ms/D071231/BGLN.E").c_str()), 0);
    const std::string want =
        "gap E 2007-12-31T23:59:59.000000 0.915000\n"
        "span E 2007-12-31T23:59:59.915000 2008-01-01T00:00:01.970000 2.055000 200\n"
        "gap E 2008-01-01T00:00:01.975000 2.060000\n"
        "span E 2008-01-01T00:00:04.035000 2008-01-01T00:00:08.150000 4.115000 200\n"
        "gap E 2008-01-01T00:00:08.155000 2.060000\n"
        "span E 2008-01-01T00:00:10.215000 2008-01-01T00:00:14.330000 4.115000 200\n"
        "gap E 2008-01-01T00:00:14.335000 4.120000\n"
        "span E 2008-01-01T00:00:18.455000 2008-01-01T00:04:31.790000 253.335000 200\n"
        "gap E 2008-01-01T00:04:31.795000 28.205000\n"
        "coverage E 87.59\n";
    for (const auto& [format, home] : {std::pair{"sds", "sds"}, std::pair{"mseed", "ms"}}) {
        SCOPED_TRACE(format);
        std::vector<std::string> argv{QUARVEL_BIN_DIR "/quarvel-avail",
                                      "--station",
                                      "BGLD",
                                      "--stations",
                                      "vexa.stn",
                                      "--format",
                                      format,
                                      "--home",
                                      home,
                                      "--from",
                                      "2007-12-31T23:59:59",
                                      "--to",
                                      "2008-01-01T00:05:00"};
        if (std::string(format) == "sds") argv.insert(argv.end(), {"--channels", "EH"});
        const fx::RunResult r = fx::RunSeparate(argv, q.dir().path(), "");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, want);
    }
}

// A command line that can not be run is refused before any file is read, in one line; an
// archive that holds nothing in the range says so, with status 1; the picture is drawn.
TEST(Avail, CommandLinesRefusedEmptyRangesAndThePicture) {
    fx::QuarvelRun q;
    WriteArchive(q, "2", 0);
    fx::WriteText(q / "vexa.stn", "XQ ABC 35.5 104.25 1843 vault\n");
    const std::vector<std::string> base{
        QUARVEL_BIN_DIR "/quarvel-avail", "--station", "ABC", "--stations", "vexa.stn", "--home", "arch"};
    auto run = [&](const std::vector<std::string>& more) {
        std::vector<std::string> argv = base;
        argv.insert(argv.end(), more.begin(), more.end());
        return fx::RunSeparate(argv, q.dir().path(), "");
    };
    const std::vector<std::pair<std::vector<std::string>, std::string>> refused{
        {{"--format", "sac", "--from", "2004-05-02T10:00:00"}, "--to TIME is needed"},
        {{"--format", "wav", "--from", "2004-05-02T10:00:00", "--to", "2004-05-02T12:00:00"},
         "--format wav names no format: give 1 to 6, segy, sac, sac-kel, sac-gse, mseed or sds"},
        {{"--format", "sac", "--from", "2004-05-02T25:00:00", "--to", "2004-05-02T12:00:00"},
         "--from 2004-05-02T25:00:00 is no time (yyyy-mm-ddThh:mm:ss[.ffffff])"},
        {{"--format", "sac", "--from", "2004-05-02T12:00:00", "--to", "2004-05-02T10:00:00"},
         "--to 2004-05-02T10:00:00 is not after --from 2004-05-02T12:00:00"},
        {{"--format", "sds", "--from", "2004-05-02T10:00:00", "--to", "2004-05-02T12:00:00"},
         "--format sds needs --channels LOC.BI"},
        {{"--format", "sac", "--from", "2004-05-02T10:00:00", "--to", "2004-05-02T12:00:00", "--picture", "a.pdf"},
         "--picture a.pdf does not end in .png"},
    };
    for (const auto& [more, said] : refused) {
        SCOPED_TRACE(said);
        const fx::RunResult r = run(more);
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(Has(r.err, "quarvel-avail: " + said + "\n")) << r.err;
        EXPECT_EQ(r.out, "");
    }
    const fx::RunResult unknown =
        fx::RunSeparate({QUARVEL_BIN_DIR "/quarvel-avail", "--station", "XYZ", "--stations", "vexa.stn", "--home",
                         "arch", "--format", "sac", "--from", "2004-05-02T10:00:00", "--to", "2004-05-02T12:00:00"},
                        q.dir().path(), "");
    EXPECT_EQ(unknown.status, 2);
    EXPECT_EQ(unknown.err, "quarvel-avail: station XYZ is not in vexa.stn\n");

    const fx::RunResult empty =
        run({"--format", "sac", "--from", "2004-06-01T00:00:00", "--to", "2004-06-02T00:00:00"});
    EXPECT_EQ(empty.status, 1);
    EXPECT_EQ(empty.out, "");
    EXPECT_EQ(empty.err,
              "quarvel-avail: the archive arch holds no file of ABC from 2004-06-01T00:00:00 to 2004-06-02T00:00:00\n");

    const bool gmt = fx::Run({"sh", "-c", "command -v gmt"}, "/", "").status == 0;
    QUARVEL_NEEDS(gmt, "GMT is not installed (scripts/install-deps installs it)");
    const fx::RunResult drawn =
        run({"--format", "sac", "--from", "2004-05-02T10:50:00", "--to", "2004-05-02T11:10:00", "--picture", "a.png"});
    EXPECT_EQ(drawn.status, 0) << drawn.err;
    EXPECT_EQ(drawn.err, "quarvel-avail: 1 component drawn to a.png\n");
    EXPECT_GT(std::filesystem::file_size(q / "a.png"), 1000U);
}
