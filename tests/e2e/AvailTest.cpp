// quarvel-avail run as a program over the gap tests' archive in every layout and over the real
// recording with gaps: every line worked out from the pieces' sample times.
#include "base/mystd.h"
#include "tests/support/GapArchive.h"
#include "tests/support/Quarvel.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace gaparchive;

// Runs quarvel-avail as a child process and compares what it prints with lines worked out by hand.
// Each test fills its own working directory with a station list and an archive, then passes names
// relative to it, so the files must be written before the program starts. Two tests compare the
// whole standard output for one archive layout after another. The third goes through the exit
// statuses: 2 for a command line or station that is turned down, 1 for a range without data, 0 for
// a drawn picture.
bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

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
        // Layout 6 is asked for together with its channels; the refusals tested further down
        // include an sds command line that lacks them.
        if (std::string(l.format) == "6") argv.insert(argv.end(), {"--channels", "BH"});
        const fx::RunResult r = fx::RunSeparate(argv, q.dir().path(), "");
        EXPECT_EQ(r.status, 0) << r.err;
        // An overlap belongs to the report and is no complaint, so standard error has to stay
        // empty even with C in the archive.
        EXPECT_EQ(r.err, "");
        const char c = l.component;
        // A's 1200 samples at 20 Hz put its last one 1199 x 0.05 = 59.95 s after its first, and
        // the gap starts one interval later. A gap's length counts missing places, not the time to
        // the next sample: B begins at 11:00:10.015, 10.015 s after the gap's start, but 200
        // places of 0.05 s are missing, which gives 10.000000.
        std::string want = Format("span %c 2004-05-02T10:59:00.000000 2004-05-02T10:59:59.950000 59.950000 20\n", c) +
                           Format("gap %c 2004-05-02T11:00:00.000000 10.000000\n", c);
        // C starts at 11:00:40.015 and B ends at 11:01:09.965, so 600 samples (30 s) are in both.
        // They count once: 1200 + 1800 samples of the range's 3600 places are 83.33 %. The last
        // gap has 400 places from 11:01:40.015 up to 11:02:00, hence 20 s. Without C it has 1000
        // places, 50 s, and 2400 of 3600 places are 66.67 %.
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
    // symlink makes no parent directories, so both trees have to stand before the links are made.
    fx::MakeDirs(q / "sds/2007/BW/BGLD/EHE.D");
    fx::MakeDirs(q / "ms/D071231");
    // Both names lead to the same recording, which is why one expected text serves both formats.
    // Day 365 of 2007 and D071231 are the day the recording starts, 31 December, though nearly all
    // its samples fall after midnight in 2008.
    ASSERT_EQ(symlink(real.c_str(), (q / "sds/2007/BW/BGLD/EHE.D/BW.BGLD..EHE.D.2007.365").c_str()), 0);
    ASSERT_EQ(symlink(real.c_str(), (q / "ms/D071231/BGLN.E").c_str()), 0);
    // A run of 412 samples at 200 Hz lasts 411 x 0.005 = 2.055 s, and the gap after it starts
    // 0.005 s past its last sample. The range's own ends make gaps too: 0.915 s before the first
    // sample and 28.205 s after the last. Coverage is 412 + 824 + 824 + 50668 = 52728 samples out
    // of 301 s x 200 = 60200 places, 87.59 %.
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
    // Written as layout 2 and read as sac by the runs below that get as far as the archive.
    WriteArchive(q, "2", 0);
    fx::WriteText(q / "vexa.stn", "XQ ABC 35.5 104.25 1843 vault\n");
    const std::vector<std::string> base{
        QUARVEL_BIN_DIR "/quarvel-avail", "--station", "ABC", "--stations", "vexa.stn", "--home", "arch"};
    // Appends the options of one case to the common ones. The base holds neither a format nor a
    // range, so each case has to bring its own.
    auto run = [&](const std::vector<std::string>& more) {
        std::vector<std::string> argv = base;
        argv.insert(argv.end(), more.begin(), more.end());
        return fx::RunSeparate(argv, q.dir().path(), "");
    };
    // Each row has one thing wrong, paired with the complaint it must cause.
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
        // The complaint must stand as a complete line, but other text may surround it; the checks
        // on the unknown station and the empty range below compare standard error exactly.
        EXPECT_TRUE(Has(r.err, "quarvel-avail: " + said + "\n")) << r.err;
        EXPECT_EQ(r.out, "");
    }
    // Spelled out in full because the base already names station ABC.
    const fx::RunResult unknown =
        fx::RunSeparate({QUARVEL_BIN_DIR "/quarvel-avail", "--station", "XYZ", "--stations", "vexa.stn", "--home",
                         "arch", "--format", "sac", "--from", "2004-05-02T10:00:00", "--to", "2004-05-02T12:00:00"},
                        q.dir().path(), "");
    EXPECT_EQ(unknown.status, 2);
    EXPECT_EQ(unknown.err, "quarvel-avail: station XYZ is not in vexa.stn\n");

    // The command line is valid and the station known, but the archive's pieces lie on 2 May 2004.
    // That is status 1, apart from the 2 of a refused command line.
    const fx::RunResult empty =
        run({"--format", "sac", "--from", "2004-06-01T00:00:00", "--to", "2004-06-02T00:00:00"});
    EXPECT_EQ(empty.status, 1);
    EXPECT_EQ(empty.out, "");
    EXPECT_EQ(empty.err,
              "quarvel-avail: the archive arch holds no file of ABC from 2004-06-01T00:00:00 to 2004-06-02T00:00:00\n");

    // command is built into the shell, so the search for gmt has to go through sh. The check
    // stands this late so that everything above, which needs no GMT, has already been tested.
    const bool gmt = fx::Run({"sh", "-c", "command -v gmt"}, "/", "").status == 0;
    QUARVEL_NEEDS(gmt, "GMT is not installed (scripts/install-deps installs it)");
    const fx::RunResult drawn =
        run({"--format", "sac", "--from", "2004-05-02T10:50:00", "--to", "2004-05-02T11:10:00", "--picture", "a.png"});
    EXPECT_EQ(drawn.status, 0) << drawn.err;
    EXPECT_EQ(drawn.err, "quarvel-avail: 1 component drawn to a.png\n");
    // The drawing itself is not compared, only that a file of some substance is there. file_size
    // throws when a.png is missing, which fails the test as well.
    EXPECT_GT(std::filesystem::file_size(q / "a.png"), 1000U);
}
