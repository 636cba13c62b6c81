// Nothing made up and nothing lost: real mini-SEED records with gaps, changes of rate and
// overlaps, in both mini-SEED layouts, against the independent decoder mseed2sac; windows of one
// origin, processed traces, earlier traces under the minimum, re-runs, kills while traces are
// extended with fills, and two runs at once on one output folder.
#include "base/Handles.h"
#include "base/mystd.h"
#include "tests/support/Quarvel.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
const std::string kBin = QUARVEL_BIN_DIR;
const std::string kReal = QUARVEL_REAL_DATA "/mseed/";

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

using fx::CountOf;

bool HaveMseed2sac() { return fx::Run({"sh", "-c", "command -v mseed2sac"}, "/", "").status == 0; }

// The first sample's time of a SAC trace, seconds since 1970.
double FirstSample(const SacHeader& h) {
    struct tm cal {};
    cal.tm_year = h.i[sac::NZYEAR] - 1900;
    cal.tm_mday = h.i[sac::NZJDAY];
    cal.tm_hour = h.i[sac::NZHOUR];
    cal.tm_min = h.i[sac::NZMIN];
    cal.tm_sec = h.i[sac::NZSEC];
    return static_cast<double>(timegm(&cal)) + h.i[sac::NZMSEC] / 1000.0 + static_cast<double>(h.f[sac::B]);
}

// The last sample's time of a trace at 200 Hz.
double LastSample(const fx::SacFile& t) {
    return FirstSample(t.head) + static_cast<double>(t.samples.size() - 1) * 0.005;
}

// What mseed2sac makes of a mini-SEED file: its segments in time order.
std::vector<fx::SacFile> Reference(const std::string& mseed) {
    fx::TempDir ref;
    EXPECT_EQ(fx::Run({"mseed2sac", mseed}, ref.path(), "").status, 0);
    std::vector<fx::SacFile> segs;
    for (const auto& f : fs::directory_iterator(ref.path()))
        segs.push_back(fx::ReadSac(f.path().string()));
    std::sort(segs.begin(), segs.end(),
              [](const fx::SacFile& a, const fx::SacFile& b) { return FirstSample(a.head) < FirstSample(b.head); });
    return segs;
}

// The real day of BW.BGLD..EHE (512-byte Steim-1 records at 200 Hz), rewritten: each record's
// start time moved by `shift(k)` ten-thousandths of a second and its rate set to `rate(k)`.
std::string Rewritten(const std::string& bytes, const std::function<int(int)>& shift,
                      const std::function<int(int)>& rate) {
    std::string out = bytes;
    for (std::size_t at = 0, k = 0; at + 512 <= out.size(); at += 512, ++k) {
        auto* r = reinterpret_cast<unsigned char*>(out.data() + at);
        // BTIME at byte 20: year, day, hour, minute, second, unused, ten-thousandths (big-endian).
        long t = ((r[24] * 60L + r[25]) * 60L + r[26]) * 10000L + (r[28] << 8 | r[29]) + shift(static_cast<int>(k));
        r[29] = static_cast<unsigned char>(t % 10000 & 0xff);
        r[28] = static_cast<unsigned char>(t % 10000 >> 8);
        t /= 10000;
        r[26] = static_cast<unsigned char>(t % 60);
        r[25] = static_cast<unsigned char>(t / 60 % 60);
        r[24] = static_cast<unsigned char>(t / 3600);
        const int hz = rate(static_cast<int>(k));
        r[32] = static_cast<unsigned char>(hz >> 8);
        r[33] = static_cast<unsigned char>(hz & 0xff);
    }
    return out;
}

// BW.BGLD in both mini-SEED layouts: a day folder's hourly file and an SDS day file.
struct Bgld {
    fx::QuarvelRun q;
    explicit Bgld(const std::string& records) {
        fx::MakeDirs(q / "ms/D080101");
        fx::MakeDirs(q / "sds/2008/BW/BGLD/EHE.D");
        fx::WriteText(q / "ms/D080101/1010.EHE", records);
        fx::WriteText(q / "sds/2008/BW/BGLD/EHE.D/BW.BGLD..EHE.D.2008.001", records);
        fx::WriteText(q / "in.mseed", records);
        fx::WriteText(q / "bw.stn", "BW BGLD 47.7 12.2 600.0 x\n");
        fx::MakeDirs(q / "bin");
        symlink((kBin + "/ms2sac").c_str(), (q / "bin/ms2sac").c_str());
    }
    // One-minute windows opening (and with their origin) at these seconds after midnight.
    void Events(const std::vector<int>& seconds) const {
        std::string text;
        for (const int s : seconds)
            text += Format("2008 001 00 %02d %d.0 1 1.0 0 2008 001 00 %02d %d.000 47.0 12.0 10.0 0 0 100 1.0 \"x\"\n",
                           s / 60, s % 60, s / 60, s % 60);
        fx::WriteText(q / "ev.lst", text);
    }
    fx::RunResult Cut(const std::string& layout, const std::vector<std::string>& options) const {
        std::vector<std::string> argv{kBin + "/quarvel", "--station", "BGLD",   "--stations",  "bw.stn",     "--out",
                                      "out-" + layout,   "--events",  "ev.lst", "--dist-root", "d-" + layout};
        if (layout == "ms") argv.insert(argv.end(), {"--format", "mseed", "--home", "ms"});
        if (layout == "sds") argv.insert(argv.end(), {"--format", "sds", "--channels", "EH", "--home", "sds"});
        argv.insert(argv.end(), options.begin(), options.end());
        return fx::RunSeparate(argv, q.dir().path(), "", {"PATH=" + (q / "bin") + ":/usr/bin:/bin"});
    }
    std::string Trace(const std::string& layout, int second) const {
        return q / Format("out-%s/08001/2008.001.00.%02d.%02d.BGLD.E.sac", layout.c_str(), second / 60, second % 60);
    }
};

// Every sample of a trace is the archive's own at its time, or (where the reference has no
// sample within half an interval) `fill`; returns the count of archive samples.
std::size_t ExpectArchiveSamples(const fx::SacFile& t, const std::vector<fx::SacFile>& segs, float fill) {
    const double delta = t.head.f[sac::DELTA];
    const double begin = FirstSample(t.head);
    std::size_t archive = 0;
    for (std::size_t i = 0; i < t.samples.size(); ++i) {
        const double time = begin + static_cast<double>(i) * delta;
        const fx::SacFile* in = nullptr;
        long j = 0;
        for (const fx::SacFile& s : segs) {
            j = std::lround((time - FirstSample(s.head)) / delta);
            if (j >= 0 && j < static_cast<long>(s.samples.size()) &&
                std::fabs(FirstSample(s.head) + static_cast<double>(j) * delta - time) < delta / 2) {
                in = &s;
                break;
            }
        }
        if (in != nullptr) {
            ++archive;
            EXPECT_EQ(t.samples[i], in->samples[static_cast<std::size_t>(j)]) << "sample " << i;
        } else if (!std::isnan(fill)) {
            EXPECT_EQ(t.samples[i], fill) << "sample " << i;
        }
    }
    return archive;
}

}  // namespace

// gaps.mseed holds four runs of records (2.06 s, 2.06 s and 4.12 s missing between them): every
// run reaches the cutter from the hourly mini-SEED file as from its SDS copy, the two give the same
// traces under every policy, and each sample is the independent decoder's at its own time.
TEST(RealGaps, EverySegmentOfAMiniSeedFileIsCutAsItsSdsCopy) {
    if (!fx::Exists(kReal)) GTEST_SKIP() << "real data not present: " << kReal;
    QUARVEL_NEEDS(HaveMseed2sac(), "mseed2sac is not installed");
    const Bgld b(fx::ReadText(kReal + "gaps.mseed"));
    const std::vector<fx::SacFile> segs = Reference(b.q / "in.mseed");
    ASSERT_EQ(segs.size(), 4U);
    // 00:00:00 opens in the first run; 00:00:03 in the first gap; 00:01:00 in the last run.
    b.Events({0, 3, 60});
    for (const char* policy : {"zero", "interpolate", "stop"}) {
        SCOPED_TRACE(policy);
        std::map<std::string, std::string> trees[2];
        std::string outcomes[2];
        for (int l = 0; l < 2; ++l) {
            const std::string layout = l == 0 ? "ms" : "sds";
            fs::remove_all(b.q / ("out-" + layout));
            const fx::RunResult r = b.Cut(layout, {"--gaps", policy});
            ASSERT_EQ(r.status, 1) << r.out << r.err;
            trees[l] = fx::ReadTree(b.q / ("out-" + layout));
            outcomes[l] = fx::ReadText(b.q / "slice.outcome");
        }
        EXPECT_TRUE(trees[0] == trees[1]);
        EXPECT_EQ(outcomes[0], outcomes[1]);
        const std::string policyName = policy;
        if (policyName != "stop") {
            // 00:00:03 begins at the second run's first sample and goes on over both later gaps.
            const fx::SacFile t = fx::ReadSac(b.Trace("ms", 3));
            ASSERT_TRUE(t.ok);
            EXPECT_NEAR(FirstSample(t.head), FirstSample(segs[1].head), 1e-6);
            const std::size_t archive =
                ExpectArchiveSamples(t, segs, policyName == "zero" ? 0.0F : std::numeric_limits<float>::quiet_NaN());
            EXPECT_EQ(t.samples.size() - archive, 412U + 824U);  // the two gaps' places
            EXPECT_TRUE(Has(outcomes[0], "gap 2008.001.00.00.03 E 2008-01-01T00:00:08.155000 2.060000 " + policyName));
            EXPECT_TRUE(Has(outcomes[0], "gap 2008.001.00.00.03 E 2008-01-01T00:00:14.335000 4.120000 " + policyName));
        } else {
            // The first window ends at the first gap, said and recorded; the second begins in a
            // gap and is counted apart.
            const fx::SacFile t = fx::ReadSac(b.Trace("ms", 0));
            ASSERT_TRUE(t.ok);
            EXPECT_EQ(ExpectArchiveSamples(t, segs, 0.0F), t.samples.size());
            EXPECT_NEAR(LastSample(t), LastSample(segs[0]), 1e-6);
            EXPECT_TRUE(Has(outcomes[0], "gap 2008.001.00.00.00 E 2008-01-01T00:00:01.975000 2.060000 stop"))
                << outcomes[0];
            EXPECT_FALSE(fx::Exists(b.Trace("ms", 3)));
            EXPECT_TRUE(Has(outcomes[0], "\nempty 1 0 0 0 1 0\n")) << outcomes[0];
            EXPECT_TRUE(Has(b.Cut("ms", {}).err,
                            "1 of 3 events gave no trace: 0 found no archive file in their "
                            "search range, 0 found files but no sample in their window, 1 began "
                            "in a gap"));
        }
        // 00:01:00 lies in the last run: the archive's samples alone.
        const fx::SacFile last = fx::ReadSac(b.Trace("ms", 60));
        ASSERT_TRUE(last.ok);
        EXPECT_EQ(ExpectArchiveSamples(last, segs, 0.0F), last.samples.size());
        EXPECT_EQ(last.samples.size(), 12002U);
    }
}

// The real records rewritten to go 200, then 100 (records 3 to 5), then 200 Hz again, each
// record following the one before: a change of rate is no gap. The trace ends at the change
// under every policy, said with both rates, and quarvel-avail gives each span its rate.
TEST(RealGaps, AChangeOfRateEndsTheTraceInBothLayouts) {
    if (!fx::Exists(kReal)) GTEST_SKIP() << "real data not present: " << kReal;
    QUARVEL_NEEDS(HaveMseed2sac(), "mseed2sac is not installed");
    const auto slow = [](int k) { return k >= 3 && k <= 5; };
    const Bgld b(Rewritten(
        fx::ReadText(kReal + "BW.BGLD.__.EHE.D.2008.001.first_10_records"),
        [&](int k) { return k <= 3 ? 0 : 20600 * std::min(k - 3, 3); }, [&](int k) { return slow(k) ? 100 : 200; }));
    const std::vector<fx::SacFile> segs = Reference(b.q / "in.mseed");
    ASSERT_EQ(segs.size(), 3U);
    ASSERT_FLOAT_EQ(segs[1].head.f[sac::DELTA], 0.01F);
    b.Events({0});
    for (const std::string layout : {"ms", "sds"}) {
        for (const char* policy : {"zero", "stop"}) {
            SCOPED_TRACE(layout + " " + policy);
            fs::remove_all(b.q / ("out-" + layout));
            const fx::RunResult r = b.Cut(layout, {"--gaps", policy});
            ASSERT_EQ(r.status, 1) << r.out;
            const fx::SacFile t = fx::ReadSac(b.Trace(layout, 0));
            ASSERT_TRUE(t.ok);
            // The first 200 Hz run from the window's start, nothing after it.
            EXPECT_EQ(ExpectArchiveSamples(t, {segs[0]}, 0.0F), t.samples.size());
            EXPECT_NEAR(LastSample(t), LastSample(segs[0]), 1e-6);
            EXPECT_TRUE(Has(r.out, "\tWarning: the archive goes on at 100 Hz from 2008-01-01T00:00:06.095000, where "))
                << r.out;
            EXPECT_TRUE(Has(r.out, " is cut at 200 Hz; the trace ends at the change of rate"));
            EXPECT_FALSE(Has(fx::ReadText(b.q / "slice.outcome"), "\ngap "));
        }
    }
    const fx::RunResult avail = fx::RunSeparate(
        {kBin + "/quarvel-avail", "--station", "BGLD", "--stations", "bw.stn", "--format", "sds", "--channels", "EH",
         "--home", "sds", "--from", "2008-01-01T00:00:00", "--to", "2008-01-01T00:00:30"},
        b.q.dir().path(), "");
    EXPECT_EQ(avail.status, 0) << avail.err;
    EXPECT_EQ(CountOf(avail.out, "span E "), 3) << avail.out;
    EXPECT_TRUE(Has(avail.out, "span E 2008-01-01T00:00:06.095000 2008-01-01T00:00:18.445000 12.350000 100\n"))
        << avail.out;
    EXPECT_TRUE(Has(avail.out, "2008-01-01T00:00:18.455000 2008-01-01T00:00:26.690000 8.235000 200\n")) << avail.out;
}

// Record 5 of the real records starts a second early with samples of its own: the trace keeps
// the samples it holds, and the overlap is said once and recorded, alike in both layouts.
TEST(RealGaps, AnOverlapIsSaidAndRecorded) {
    if (!fx::Exists(kReal)) GTEST_SKIP() << "real data not present: " << kReal;
    QUARVEL_NEEDS(HaveMseed2sac(), "mseed2sac is not installed");
    const Bgld b(Rewritten(
        fx::ReadText(kReal + "BW.BGLD.__.EHE.D.2008.001.first_10_records"), [](int k) { return k == 5 ? -10000 : 0; },
        [](int) { return 200; }));
    const std::vector<fx::SacFile> segs = Reference(b.q / "in.mseed");
    ASSERT_EQ(segs.size(), 3U);
    b.Events({0});
    std::string traces[2];
    for (int l = 0; l < 2; ++l) {
        const std::string layout = l == 0 ? "ms" : "sds";
        SCOPED_TRACE(layout);
        const fx::RunResult r = b.Cut(layout, {"--gaps", "zero"});
        ASSERT_EQ(r.status, 1) << r.out;
        EXPECT_EQ(CountOf(r.out, "with other samples; the trace keeps its own"), 1) << r.out;
        const std::string outcome = fx::ReadText(b.q / "slice.outcome");
        EXPECT_TRUE(
            Has(outcome, "\noverlap 2008.001.00.00.00 E " + Format("%s", "2008-01-01T00:00:09.215000") + " 1.000000\n"))
            << outcome;
        traces[l] = fx::ReadText(b.Trace(layout, 0));
        // Records 0 to 4 whole, then what record 5 holds after them, 200 places filled, record 6 on.
        const fx::SacFile t = fx::ReadSac(b.Trace(layout, 0));
        std::vector<fx::SacFile> kept{segs[0], segs[1], segs[2]};
        kept[1].samples.erase(kept[1].samples.begin(), kept[1].samples.begin() + 200);
        kept[1].head.f[sac::B] += 1.0F;
        EXPECT_EQ(ExpectArchiveSamples(t, kept, 0.0F), t.samples.size() - 200);
    }
    EXPECT_EQ(traces[0], traces[1]);
    EXPECT_NEAR(FirstSample(segs[1].head), 1199145609.215, 1e-6);  // where the overlap begins
}

// Two windows of one origin make one trace: the later window is not cut, and nothing between the
// two windows is made up (a fill of an hour where the archive holds every sample).
TEST(Reruns, NoSampleIsMadeUpBetweenTwoWindowsOfOneOrigin) {
    fx::QuarvelRun q;
    ASSERT_EQ(fx::Run({kBin + "/mkarchive", ".", "sac", "QRV1", "12"}, q.dir().path(), "").status, 0);
    const std::string origin = " 2004 123 09 58 0.00 38.32 142.37 24.0 47.1 231.9 5271.0 47.40 \"Quake\"\n";
    fx::WriteText(q / "two.lst", "2004 123 10 00 0.0 5 6.1 1.0" + origin + "2004 123 11 00 0.0 5 6.1 1.0" + origin);
    for (const char* policy : {"interpolate", "zero", "stop"}) {
        SCOPED_TRACE(policy);
        fs::remove_all(q / "out");
        const fx::RunResult r =
            fx::Run({kBin + "/quarvel", "--station", "QRV1", "--stations", "vexa.stn", "--format", "sac", "--home",
                     "archive", "--out", "out", "--events", "two.lst", "--dist-root", "dist", "--gaps", policy},
                    q.dir().path(), "");
        ASSERT_EQ(r.status, 1) << r.out;
        const fx::SacFile t = fx::ReadSac(q / "out/04123/2004.123.09.58.00.QRV1.Z.sac");
        ASSERT_TRUE(t.ok);
        EXPECT_EQ(t.head.i[sac::NPTS], 30001);
        EXPECT_EQ(CountOf(r.out,
                          "before this window begins at 2004-05-02T11:00:00.000000 (an earlier window of the "
                          "same origin made it); this window is not cut!"),
                  3)
            << r.out;
        EXPECT_FALSE(Has(r.out, "a gap of")) << r.out;
        EXPECT_FALSE(Has(fx::ReadText(q / "slice.outcome"), "\ngap ")) << fx::ReadText(q / "slice.outcome");
    }
}

// A trace that quarvel-process filtered is never extended with raw counts by a later cut.
TEST(Reruns, AProcessedTraceIsLeftAsItIs) {
    fx::QuarvelRun q;
    ASSERT_EQ(fx::Run({kBin + "/mkarchive", ".", "sac", "QRV1", "12"}, q.dir().path(), "").status, 0);
    const auto cut = [&](int minutes) {
        fx::WriteText(q / "one.lst", Format("2004 123 10 00 0.0 %d 6.1 1.0 2004 123 09 58 0.00 38.32 142.37 24.0 47.1 "
                                            "231.9 5271.0 47.40 \"Quake\"\n",
                                            minutes));
        return fx::Run({kBin + "/quarvel", "--station", "QRV1", "--stations", "vexa.stn", "--format", "sac", "--home",
                        "archive", "--out", "out", "--events", "one.lst", "--dist-root", "dist"},
                       q.dir().path(), "");
    };
    ASSERT_EQ(cut(5).status, 1);
    const fx::RunResult p = fx::RunSeparate(
        {kBin + "/quarvel-process", "--detrend", "demean", "--bandpass", "0.5,2", q / "out"}, q.dir().path(), "");
    ASSERT_EQ(p.status, 0) << p.err;
    const auto processed = fx::ReadTree(q / "out");
    ASSERT_EQ(processed.size(), 3U);
    const fx::RunResult r = cut(10);
    ASSERT_EQ(r.status, 1);
    EXPECT_TRUE(fx::ReadTree(q / "out") == processed);
    EXPECT_EQ(CountOf(r.out, "carries a processing history; it is left as it is and not extended!"), 3) << r.out;
}

// A trace an earlier run made is never removed by a later run's --min-coverage: it is named.
TEST(Reruns, AnEarlierTraceUnderTheMinimumIsKept) {
    fx::QuarvelRun q;
    ASSERT_EQ(fx::Run({kBin + "/mkarchive", ".", "sac", "QRV1", "1"}, q.dir().path(), "").status, 0);
    // 00:59 for 50 minutes: the archive ends at 01:00, a minute in (2 %).
    fx::WriteText(q / "late.lst",
                  "2004 123 00 59 0.0 50 6.1 1.0 2004 123 00 59 0.00 38.32 142.37 24.0 47.1 231.9 "
                  "5271.0 47.40 \"Quake\"\n");
    const auto cut = [&](const std::vector<std::string>& extra) {
        std::vector<std::string> argv{
            kBin + "/quarvel", "--station", "QRV1", "--stations", "vexa.stn", "--format",    "sac", "--home",
            "archive",         "--out",     "out",  "--events",   "late.lst", "--dist-root", "dist"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return fx::Run(argv, q.dir().path(), "");
    };
    ASSERT_EQ(cut({}).status, 1);
    const auto earlier = fx::ReadTree(q / "out");
    ASSERT_EQ(earlier.size(), 3U);
    const fx::RunResult r = cut({"--min-coverage", "95"});
    ASSERT_EQ(r.status, 1);
    EXPECT_TRUE(fx::ReadTree(q / "out") == earlier);
    EXPECT_EQ(CountOf(r.out, "% asked; an earlier run made it, and it is kept!"), 3) << r.out;
    EXPECT_TRUE(Has(fx::ReadText(q / "slice.outcome"), "traces 0\n"));
    EXPECT_FALSE(Has(fx::ReadText(q / "slice.outcome"), "\ndropped "));
}

// A second run over finished traces keeps what the first recorded of them (gaps and fills);
// one killed while it extends traces with fills leaves each of them as it was or whole, and
// the run after it ends with the traces and the record of an uninterrupted run.
TEST(Reruns, RecordsSurviveReRunsAndKillsWhileFilling) {
    fx::TempDir d;
    // Twelve hours at 50 Hz whose files begin five minutes late: a gap at every hour.
    for (int h = 0; h < 12; ++h) {
        for (const char c : std::string("ZNE")) {
            fx::SacSpec s;
            s.hour = h;
            s.minute = 5;
            s.delta = 0.02F;
            s.samples = fx::Signal(55 * 60 * 50, 0.02, h * 3600.0 + 300.0, 10, 3);
            fx::MakeDirs(d / "archive");
            fx::WriteSac(d / Format("archive/2004.123.%02d.05.00.ABC.%c.sac", h, c), s);
        }
    }
    fx::WriteText(d / "vexa.stn", "XQ ABC 35.5 104.25 1843 vault\n");
    const auto events = [&](const std::string& name, int minutes) {
        std::string text;
        for (int h = 0; h < 10; ++h)
            text += Format(
                "2004 123 %02d 30 0.0 %d 6.1 1.0 2004 123 %02d 30 0.00 38.32 142.37 24.0 47.1 231.9 "
                "5271.0 47.40 \"Quake\"\n",
                h, minutes, h);
        fx::WriteText(d / name, text);
    };
    events("short.lst", 1);
    events("long.lst", 90);
    const auto command = [&](const std::string& out, const std::string& list) {
        return std::vector<std::string>{
            kBin + "/quarvel", "--station", "ABC",        "--stations", "vexa.stn", "--format", "sac",
            "--home",          "archive",   "--out",      out,          "--events", list,       "--dist-root",
            out + "-dist",     "--gaps",    "interpolate"};
    };
    // The record lines of a run's outcome, in their order.
    const auto record = [&] {
        std::string lines;
        std::istringstream in(fx::ReadText(d / "slice.outcome"));
        for (std::string line; std::getline(in, line);)
            if (line.rfind("window ", 0) == 0 || line.rfind("gap ", 0) == 0) lines += line + "\n";
        return lines;
    };
    ASSERT_EQ(fx::Run(command("whole", "short.lst"), d.path(), "").status, 1);
    ASSERT_EQ(fx::Run(command("whole", "long.lst"), d.path(), "").status, 1);
    const auto expected = fx::ReadTree(d / "whole");
    const std::string recorded = record();
    ASSERT_EQ(CountOf(recorded, "\ngap "), 30) << recorded;
    ASSERT_EQ(expected.size(), 30U);
    // A third run adds nothing, and says what the one before recorded; so does one after a run
    // killed between keeping a trace's longer record and putting the longer trace in place.
    ASSERT_EQ(fx::Run(command("whole", "long.lst"), d.path(), "").status, 1);
    EXPECT_EQ(record(), recorded);
    EXPECT_TRUE(fx::ReadTree(d / "whole") == expected);
    const std::string kept = fx::ReadText(d / "whole/slice.records");
    fx::WriteText(d / "whole/slice.records",
                  kept +
                      "window 2004.123.00.30.00 Z 5400.000 6000.000 4 900.000\n"
                      "gap 2004.123.00.30.00 Z 2004-05-02T02:00:00.000000 300.000000 interpolate\n");
    ASSERT_EQ(fx::Run(command("whole", "long.lst"), d.path(), "").status, 1);
    EXPECT_EQ(record(), recorded);

    for (const int ms : {30, 80, 150, 300}) {
        SCOPED_TRACE(ms);
        const std::string out = "killed" + std::to_string(ms);
        ASSERT_EQ(fx::Run(command(out, "short.lst"), d.path(), "").status, 1);
        {
            fx::Background run(command(out, "long.lst"), d.path(), d / (out + ".console"));
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            kill(run.Pid(), SIGKILL);
            run.Wait();
        }
        // Every trace under its name is whole: its header counts every sample the file holds.
        for (const auto& [name, bytes] : fx::ReadTree(d / out)) {
            if (name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0) continue;
            const fx::SacFile f = fx::ReadSac(d / (out + "/" + name));
            ASSERT_TRUE(f.ok) << name;
            EXPECT_EQ(bytes.size(), 632U + 4U * static_cast<unsigned>(f.head.i[sac::NPTS])) << name;
        }
        ASSERT_EQ(fx::Run(command(out, "long.lst"), d.path(), "").status, 1);
        EXPECT_TRUE(fx::ReadTree(d / out) == expected);
        EXPECT_EQ(record(), recorded);
    }
}

// Two runs started at once into one output folder: the second waits for the first and says
// so, and the traces are those of one run.
TEST(Reruns, TwoRunsAtOnceOnOneOutputFolder) {
    fx::TempDir d;
    ASSERT_EQ(fx::Run({kBin + "/mkarchive", ".", "sac", "QRV2", "12"}, d.path(), "").status, 0);
    fx::WriteText(d / "many.lst", fx::TenMinuteEvents(12));
    const auto command = [&](const std::string& out) {
        return std::vector<std::string>{
            kBin + "/quarvel", "--station", "QRV2", "--stations", d / "vexa.stn", "--format",    "sac", "--home",
            d / "archive",     "--out",     out,    "--events",   d / "many.lst", "--dist-root", "dist"};
    };
    fx::MakeDirs(d / "a");
    fx::MakeDirs(d / "b");
    ASSERT_EQ(fx::Run(command(d / "one"), d / "a", "").status, 1);
    const auto expected = fx::ReadTree(d / "one");
    {
        // Both start while the folder is held (as by a third run), so that both meet the lock
        // however the machine schedules them; then they run at once.
        fx::MakeDirs(d / "both");
        FolderLock held;
        ASSERT_TRUE(held.TryTake(d / "both"));
        fx::Background first(command(d / "both"), d / "a", d / "a.console");
        fx::Background second(command(d / "both"), d / "b", d / "b.console");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        held.Release();
        EXPECT_EQ(first.Wait(), 1);
        EXPECT_EQ(second.Wait(), 1);
    }
    EXPECT_TRUE(fx::ReadTree(d / "both") == expected);
    for (const char* console : {"a.console", "b.console"})
        EXPECT_TRUE(Has(fx::ReadText(d / console), "is being cut into by another run; waiting for it to end"))
            << fx::ReadText(d / console);
}

// What the cutter says names the cause: a full output folder is no finished run, a station
// the list does not hold and numbers that are not decimal are refused before any work.
TEST(Messages, TheCauseIsNamed) {
    fx::QuarvelRun q;
    ASSERT_EQ(fx::Run({kBin + "/mkarchive", ".", "sac", "QRV1", "2"}, q.dir().path(), "").status, 0);
    fx::WriteText(q / "one.lst",
                  "2004 123 00 10 0.0 10 6.1 1.0 2004 123 00 10 0.00 38.32 142.37 24.0 47.1 231.9 "
                  "5271.0 47.40 \"Quake\"\n");
    const auto argv = [&](const std::string& station, const std::vector<std::string>& extra) {
        std::vector<std::string> a{
            kBin + "/quarvel", "--station", station, "--stations", "vexa.stn", "--format",    "sac", "--home",
            "archive",         "--out",     "out",   "--events",   "one.lst",  "--dist-root", "dist"};
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    };
    // Every trace's first write fails: no trace, and the run says why and is not finished.
    std::vector<std::string> limited{"prlimit", "--fsize=600", "--"};
    const std::vector<std::string> cut = argv("QRV1", {});
    limited.insert(limited.end(), cut.begin(), cut.end());
    const fx::RunResult full = fx::RunSeparate(limited, q.dir().path(), "");
    EXPECT_EQ(full.status, 0) << full.out;
    // Its console output lies in a file the same limit cuts short: the outcome says it.
    const std::string outcome = fx::ReadText(q / "slice.outcome");
    EXPECT_TRUE(Has(outcome, "\nunwritten out/04123/2004.123.00.10.00.QRV1.Z.sac\n")) << outcome;
    EXPECT_TRUE(Has(outcome, "\nfailed 2004.123.00.10.00 Z\n")) << outcome;
    EXPECT_TRUE(Has(full.err,
                    "1 of 1 events gave no trace: 0 found no archive file in their search range, 0 found "
                    "files but no sample in their window, 1 could not be written"))
        << full.err;
    fs::remove_all(q / "out");

    struct Case {
        std::string station;
        std::vector<std::string> extra;
        std::string said;
    };
    const Case cases[] = {
        {"NOPE", {}, "quarvel: the station list holds no station NOPE; nothing is cut\n"},
        {"QRV1", {"--max-gap", "0x10"}, "--max-gap 0x10 is not a number of seconds (0 or more)"},
        {"QRV1", {"--min-coverage", "inf"}, "--min-coverage inf is not a percentage (0 to 100)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said);
        const fx::RunResult r = fx::RunSeparate(argv(c.station, c.extra), q.dir().path(), "");
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(Has(r.err, c.said)) << r.err;
        EXPECT_FALSE(fx::Exists(q / "out/04123"));
    }
    const fx::RunResult hex =
        fx::RunSeparate({kBin + "/quarvel-process", "--bandpass", "0x1,0x2", "x.sac"}, q.dir().path(), "");
    EXPECT_EQ(hex.status, 2) << hex.err;
}

// quarvel-avail reads every day file a range touches (across midnight, and a range from noon
// to noon), names what in the archive is no file, and a picture it cannot write whole leaves
// the one there as it was.
TEST(AvailRange, EveryDayFileIsReadAndWhatIsNoFileIsNamed) {
    fx::QuarvelRun q;
    ASSERT_EQ(fx::Run({kBin + "/mkarchive", ".", "sds", "QRV1", "48"}, q.dir().path(), "").status, 0);
    const auto avail = [&](const std::string& from, const std::string& to, const std::vector<std::string>& extra = {}) {
        std::vector<std::string> a{kBin + "/quarvel-avail",
                                   "--station",
                                   "QRV1",
                                   "--stations",
                                   "vexa.stn",
                                   "--format",
                                   "sds",
                                   "--channels",
                                   "00.BH",
                                   "--home",
                                   "archive",
                                   "--from",
                                   from,
                                   "--to",
                                   to};
        a.insert(a.end(), extra.begin(), extra.end());
        return fx::RunSeparate(a, q.dir().path(), "");
    };
    const fx::RunResult noon = avail("2004-05-02T12:00:00", "2004-05-03T12:00:00");
    EXPECT_EQ(noon.status, 0) << noon.err;
    EXPECT_EQ(CountOf(noon.out, "coverage "), 3) << noon.out;
    EXPECT_EQ(CountOf(noon.out, " 100.00\n"), 3) << noon.out;
    EXPECT_FALSE(Has(noon.out, "gap ")) << noon.out;
    const fx::RunResult midnight = avail("2004-05-02T23:00:00", "2004-05-03T01:00:00");
    EXPECT_EQ(midnight.status, 0) << midnight.err;
    EXPECT_TRUE(Has(midnight.out, "span Z 2004-05-02T23:00:00.000000 2004-05-03T00:59:59.990000 7199.990000 100\n"))
        << midnight.out;

    // A day file that is a FIFO, a folder, a socket-less link that leads nowhere.
    const std::string day = q / "archive/2004/XQ/QRV1/BHE.D/XQ.QRV1.00.BHE.D.2004.123";
    fs::remove(day);
    struct Kind {
        const char* what;
        std::function<void()> make;
    };
    const Kind kinds[] = {{"a FIFO", [&] { mkfifo(day.c_str(), 0644); }},
                          {"a folder", [&] { fs::create_directory(day); }},
                          {"a broken symbolic link", [&] { symlink("/no/such/file", day.c_str()); }}};
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.what);
        k.make();
        const fx::RunResult r = avail("2004-05-02T10:00:00", "2004-05-02T11:00:00");
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(Has(r.err, "archive/2004/XQ/QRV1/BHE.D/XQ.QRV1.00.BHE.D.2004.123 is " + std::string(k.what) +
                                   ", not a file of the archive; it is passed over!"))
            << r.err;
        fs::remove_all(day);
    }

    QUARVEL_NEEDS(fx::Run({"sh", "-c", "command -v gmt"}, "/", "").status == 0, "GMT is not installed");
    ASSERT_EQ(avail("2004-05-03T10:00:00", "2004-05-03T10:02:00", {"--picture", "a.png"}).status, 0);
    const std::string good = fx::ReadText(q / "a.png");
    ASSERT_GT(good.size(), 1000U);
    const std::vector<std::string> full{"prlimit",    "--fsize=2000",
                                        "--",         kBin + "/quarvel-avail",
                                        "--station",  "QRV1",
                                        "--stations", "vexa.stn",
                                        "--format",   "sds",
                                        "--channels", "00.BH",
                                        "--home",     "archive",
                                        "--from",     "2004-05-03T10:00:00",
                                        "--to",       "2004-05-03T12:00:00",
                                        "--picture",  "a.png"};
    const fx::RunResult r = fx::RunSeparate(full, q.dir().path(), "");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(fx::ReadText(q / "a.png"), good);
}
