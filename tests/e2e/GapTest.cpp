// Gaps inside a window in every archive format: what --gaps, --max-gap and --min-coverage make
// of them, the outcome's record of each, and re-runs over the traces made.
#include "base/mystd.h"
#include "tests/support/GapArchive.h"
#include "tests/support/Quarvel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <tuple>
#include <vector>

namespace {

using namespace gaparchive;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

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
