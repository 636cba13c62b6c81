// quarvel-psd: the noise of an archive's channels, its files read back by numpy and each
// segment recomputed with matplotlib's mlab.psd; segments and gaps on real records; the values
// it refuses and the channels it passes over.
#include "tests/support/Fixtures.h"
#include "tools/common/MSeedWriter.h"
#include "tools/common/StationXmlWriter.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Runs the built quarvel-psd in a temporary directory and judges it from outside, by its exit
// status, what it prints and the files it leaves. Synthetic samples are written twice, as an SDS
// day file for the program and as raw floats for psd_check.py, so both work from the same numbers.
// The npz files come back as text, key by key, and are compared with times worked out by hand. An
// archive, a station list and an inventory have to stand in the directory before a run, and a dump
// needs a run that wrote its file. Each test makes its own directory, so the tests share constants
// only.
const std::string kBin = QUARVEL_BIN_DIR;
const std::string kPython = "/usr/bin/python3";
// The macro has to be a string literal, as it is joined to the path beside it when compiled.
const std::string kCheck = QUARVEL_SOURCE_DIR "/tests/e2e/psd_check.py";
const std::string kReal = QUARVEL_REAL_DATA;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
// The text goes straight after "import ", so several modules are given as one list with commas; a
// module that fails to import makes the status non-zero.
bool HavePython(const char* modules) {
    return fx::Run({kPython, "-c", std::string("import ") + modules}, "/", "").status == 0;
}

// The program runs inside the temporary directory, so relative names such as "sds" or "inv.xml" in
// the arguments are looked up there.
fx::RunResult Psd(const fx::TempDir& d, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {kBin + "/quarvel-psd"};
    argv.insert(argv.end(), args.begin(), args.end());
    return fx::RunSeparate(argv, d.path(), "");
}

// The keys psd_check.py dumps, by name.
std::map<std::string, std::string> Dump(const std::string& npz) {
    // The script runs in "/", so the npz path must be a full one.
    const fx::RunResult r = fx::RunSeparate({kPython, kCheck, "dump", npz}, "/", "");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    std::map<std::string, std::string> keys;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        const auto space = line.find(' ');
        // Only the first space splits a line, so a value of several numbers stays whole:
        // "_times_gaps 1 2" gives the key "_times_gaps" and the value "1 2". A line without a
        // space is a key with an empty value.
        keys[line.substr(0, space)] = space == std::string::npos ? "" : line.substr(space + 1);
    }
    return keys;
}

// An SDS day file of 20 Hz counts as a 24-bit digitiser records them, from 00:00 to 03:00 and
// from 03:20 to 07:00 of 2004-05-02, and the same samples raw for the check.
void WriteArchive(const fx::TempDir& d) {
    std::filesystem::create_directories(d / "sds/2004/QV/QRV1/BHZ.D");
    const std::string file = d / "sds/2004/QV/QRV1/BHZ.D/QV.QRV1.00.BHZ.D.2004.123";
    // A fixed seed gives the same noise on each run. No expected value depends on the noise
    // itself, because the check works from the raw copy of these samples.
    std::mt19937_64 rng(49);
    std::normal_distribution<double> normal(0.0, 2000.0);
    std::string runs;
    const std::int64_t day = 1083456000;  // 2004-05-02T00:00:00
    const std::pair<int, int> spans[] = {{0, 10800}, {12000, 25200}};
    // Each span becomes one unbroken run of samples: 10800 s at 20 Hz are 216000 counts, 13200 s
    // are 264000. The 1200 s between them are the gap.
    for (std::size_t i = 0; i < 2; ++i) {
        const auto [from, to] = spans[i];
        std::vector<std::int32_t> counts(static_cast<std::size_t>((to - from) * 20));
        std::vector<float> raw(counts.size());
        for (std::size_t k = 0; k < counts.size(); ++k) {
            // A sine of 6.5 s period over the noise; its phase starts again at zero in the second
            // run, since k does.
            const double micro = 3e4 * std::sin(2 * 3.141592653589793 * static_cast<double>(k) / 20 / 6.5);
            counts[k] = static_cast<std::int32_t>(std::lround(normal(rng) + micro));
            // The counts stay far below 2^24, so the float holds each one exactly and the raw copy
            // equals the archive's samples.
            raw[k] = static_cast<float>(counts[k]);
        }
        const std::string path = d / ("run" + std::to_string(i) + ".f32");
        std::FILE* f = std::fopen(path.c_str(), "wb");
        // ASSERT macros return without a value, so this function has to stay void; a failure
        // leaves this function, not the test that called it.
        ASSERT_NE(f, nullptr);
        std::fwrite(raw.data(), sizeof(float), raw.size(), f);
        std::fclose(f);
        // One line for each run: start in nanoseconds, rate, path of the raw floats. The archive
        // writer below takes the same start in microseconds, hence the two factors.
        runs += std::to_string((day + from) * 1000000000LL) + " 20 " + path + "\n";
        // Both runs go into the one day file; the last argument is false for the first run and
        // true for the second.
        ASSERT_TRUE(
            samplefiles::WriteSteim2(file, {"QV", "QRV1", "00", "BHZ"}, (day + from) * 1000000LL, 20.0, counts, i > 0));
    }
    fx::WriteText(d / "runs.txt", runs);
    fx::WriteText(d / "vexa.stn", "QV QRV1 45.0 10.0 100.0 vault\n");
    samplefiles::XmlChannel ch;
    // Only the rate is set here. The other defaults of XmlChannel must describe QV.QRV1.00.BHZ, or
    // the program would find no response for the archive's channel.
    ch.rate = "20.0";
    fx::WriteText(d / "inv.xml", samplefiles::StationXmlText({ch}));
}

// Arguments that suit the archive of WriteArchive. --out is left out on purpose of the refusal
// test, whose last case adds nothing and expects it to be asked for.
const std::vector<std::string> kArgs = {"--station",   "QRV1",
                                        "--stations",  "vexa.stn",
                                        "--format",    "sds",
                                        "--home",      "sds",
                                        "--channels",  "00.BH",
                                        "--inventory", "inv.xml",
                                        "--from",      "2004-05-02T00:00:00",
                                        "--to",        "2004-05-02T07:00:00"};

// Additions go at the end, and the refusal cases give --from and --inventory a second time there:
// they need the later value to win over the one in kArgs.
std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

TEST(Psd, EachSegmentEqualsMlabsAndTheFileLoadsWithNumpy) {
    QUARVEL_NEEDS(HavePython("numpy, matplotlib"), "python3-numpy or python3-matplotlib is not installed");
    fx::TempDir d;
    WriteArchive(d);
    const fx::RunResult r = Psd(d, With(kArgs, {"--out", "psd", "--picture"}));
    // Hour segments every half hour: 00:00 to 02:00 start in the first run (the one at 02:30
    // would reach into the gap), 03:20 to 06:00 in the second.
    EXPECT_EQ(r.status, 0) << r.err;
    // Five segments fit the first run (starts at 0 to 7200 s, the last ending exactly at 10800 s)
    // and six the second (03:20 to 05:50), which makes 11.
    EXPECT_TRUE(Has(r.out, "QV.QRV1.00.BHZ 20 Hz: 11 segments used, 1 skipped at gaps; pct_above_nhnm ")) << r.out;
    EXPECT_TRUE(Has(r.out, "; pct_below_nlnm ")) << r.out;
    const fx::RunResult check =
        fx::RunSeparate({kPython, kCheck, "check", d / "psd/QV.QRV1.00.BHZ.npz", d / "runs.txt"}, "/", "");
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    EXPECT_TRUE(Has(check.out, "ok 11 segments")) << check.out;
    std::map<std::string, std::string> keys = Dump(d / "psd/QV.QRV1.00.BHZ.npz");
    // The gap opens at the last sample before it, one interval of 0.05 s short of 03:00:
    // 1083456000 + 10800 - 0.05 = 1083466799.95 s. It closes at 1083456000 + 12000.
    EXPECT_EQ(keys["_times_gaps"], "1083466799950000000 1083468000000000000");
    EXPECT_EQ(keys["_times_data"], "1083456000000000000 1083466799950000000 1083468000000000000 1083481199950000000");
    EXPECT_EQ(keys["id"], "QV.QRV1.00.BHZ");
    EXPECT_EQ(keys["skip_on_gaps"], "True");
    EXPECT_EQ(keys["ppsd_version"], "3");
    EXPECT_EQ(keys["special_handling"], "");
    const std::string png = fx::ReadText(d / "psd/QV.QRV1.00.BHZ.png");
    // The eight bytes of the PNG signature, enough to tell that a picture was written, not what it
    // shows.
    EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
}

TEST(Psd, RealRecordsGiveTheirSegmentsAndGaps) {
    // Only Dump is used here, not the comparison with mlab, so matplotlib is not asked for.
    QUARVEL_NEEDS(HavePython("numpy"), "python3-numpy is not installed");
    if (!fx::Exists(kReal + "/mseed/gaps.mseed")) GTEST_SKIP() << "real data not present: " << kReal;
    // The real files stand in an SDS archive by links: BW.BGLD..EHE (200 Hz, runs of 412, 824,
    // 824 and 50668 samples from 23:59:59.915, 00:00:04.035, 00:00:10.215 and 00:00:18.455) and
    // XX.TEST.00.LHZ (1 Hz, 3952 samples from 06:50:00.069539 in records out of time order, no
    // gap).
    fx::TempDir d;
    // The directory and the file name follow the day the first record starts in, 31 December 2007,
    // though nearly all samples fall on 1 January 2008; the window asked for below spans that
    // midnight.
    std::filesystem::create_directories(d / "sds/2007/BW/BGLD/EHE.D");
    std::filesystem::create_directories(d / "sds/2010/XX/TEST/LHZ.D");
    ASSERT_EQ(
        symlink((kReal + "/mseed/gaps.mseed").c_str(), (d / "sds/2007/BW/BGLD/EHE.D/BW.BGLD..EHE.D.2007.365").c_str()),
        0);
    ASSERT_EQ(symlink((kReal + "/mseed/testdata-oneseries-mixedlengths-mixedorder.mseed2").c_str(),
                      (d / "sds/2010/XX/TEST/LHZ.D/XX.TEST.00.LHZ.D.2010.058").c_str()),
              0);
    fx::WriteText(d / "st.stn", "BW BGLD 47.8 12.8 800.0 real\nXX TEST 0.0 0.0 0.0 real\n");
    samplefiles::XmlChannel a, b;
    // The location is cleared because this channel has none; the second channel keeps the default,
    // which has to be "00" to match its records.
    a.net = "BW", a.sta = "BGLD", a.loc = "", a.code = "EHE", a.rate = "200.0", a.azimuth = "90.0", a.dip = "0.0";
    b.net = "XX", b.sta = "TEST", b.code = "LHZ", b.rate = "1.0";
    fx::WriteText(d / "inv.xml", samplefiles::StationXmlText({a, b}));

    const fx::RunResult gaps = Psd(d, {"--station",   "BGLD",
                                       "--stations",  "st.stn",
                                       "--format",    "sds",
                                       "--home",      "sds",
                                       "--channels",  "EH",
                                       "--inventory", "inv.xml",
                                       "--from",      "2007-12-31T23:00:00",
                                       "--to",        "2008-01-01T01:00:00",
                                       "--out",       "psd",
                                       "--length",    "60"});
    // 60 s segments every 30 s: only the last run holds any (253.335 s: seven); the three
    // before it are shorter than a segment, each one place skipped.
    EXPECT_EQ(gaps.status, 0) << gaps.err;
    EXPECT_TRUE(Has(gaps.out, "BW.BGLD..EHE 200 Hz: 7 segments used, 3 skipped at gaps")) << gaps.out;
    // The first run's 412 samples span 411 intervals of 5 ms, 2.055 s, so from 23:59:59.915 it
    // ends at 00:00:01.970, where the first gap opens.
    std::map<std::string, std::string> keys = Dump(d / "psd/BW.BGLD..EHE.npz");
    // Each gap from the last sample before it to the first after.
    EXPECT_EQ(keys["_times_gaps"],
              "1199145601970000000 1199145604035000000 1199145608150000000 1199145610215000000 "
              "1199145614330000000 1199145618455000000");
    // The start of the last run, which is also the end of the third gap; the segments are counted
    // from here, not from a round minute.
    const std::int64_t last = 1199145618455000000;
    std::string times;
    for (int k = 0; k < 7; ++k)
        times += (k ? " " : "") + std::to_string(last + k * 30000000000LL);
    EXPECT_EQ(keys["_times_processed"], times);
    EXPECT_EQ(keys["_nfft"], "2048");
    EXPECT_EQ(keys["_binned_psds"], "7 " + std::to_string(81));

    const fx::RunResult mixed = Psd(d, {"--station",   "TEST",
                                        "--stations",  "st.stn",
                                        "--format",    "sds",
                                        "--home",      "sds",
                                        "--channels",  "00.LH",
                                        "--inventory", "inv.xml",
                                        "--from",      "2010-02-27T06:00:00",
                                        "--to",        "2010-02-27T08:00:00",
                                        "--out",       "psd",
                                        "--length",    "600"});
    // One run of 3951 s: segments every 300 s while 600 s fit, twelve.
    EXPECT_EQ(mixed.status, 0) << mixed.err;
    // The twelfth segment starts 3300 s into the run and ends at 3900 s; a thirteenth would need
    // 4200 s.
    EXPECT_TRUE(Has(mixed.out, "XX.TEST.00.LHZ 1 Hz: 12 segments used, 0 skipped at gaps")) << mixed.out;
    keys = Dump(d / "psd/XX.TEST.00.LHZ.npz");
    // Records out of time order must not be taken for gaps: once sorted they make one run, so
    // there is one pair of data times and no gap.
    EXPECT_EQ(keys["_times_gaps"], "");
    EXPECT_EQ(keys["_times_data"], "1267253400069539000 1267257351069539000");
}

TEST(Psd, RefusesBadValuesAndPassesOverChannelsWithoutAResponse) {
    fx::TempDir d;
    WriteArchive(d);
    struct Case {
        std::vector<std::string> more;
        const char* said;
    };
    // The station list serves as an inventory that exists but is not StationXML, and the later
    // --from lies past the --to of kArgs.
    const Case cases[] = {
        {{"--out", "psd", "--length", "0"}, "--length 0 is no segment length"},
        {{"--out", "psd", "--overlap", "1"}, "--overlap 1 is no fraction in [0, 1)"},
        {{"--out", "psd", "--overlap", "x"}, "--overlap x is no fraction"},
        {{"--out", "psd", "--from", "2004-05-03T00:00:00"}, "is not after --from"},
        {{"--out", "psd", "--inventory", "vexa.stn"}, "--inventory vexa.stn holds no usable StationXML"},
        {{}, "--out DIR is needed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said);
        const fx::RunResult r = Psd(d, With(kArgs, c.more));
        // A refused value gives status 2; a run whose values are good but which finds no response
        // for its channel gives 1, as below.
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(Has(r.err, c.said)) << r.err;
        EXPECT_FALSE(fx::Exists(d / "psd/QV.QRV1.00.BHZ.npz"));
    }
    // The inventory holds another channel only: this one is named, and no file is written.
    samplefiles::XmlChannel other;
    other.code = "BHN", other.rate = "20.0", other.azimuth = "0.0", other.dip = "0.0";
    fx::WriteText(d / "other.xml", samplefiles::StationXmlText({other}));
    const fx::RunResult r = Psd(d, With(kArgs, {"--out", "psd", "--inventory", "other.xml"}));
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Has(r.err, "quarvel-psd: QV.QRV1.00.BHZ: no channel epoch of the inventory covers 2004-05-02T00:00:00"))
        << r.err;
    // The 11 segments are still counted, as lacking a response, and the place at the gap apart
    // from them.
    EXPECT_TRUE(Has(r.out, "QV.QRV1.00.BHZ 20 Hz: 0 segments used, 1 skipped at gaps, 11 without a response")) << r.out;
    // The checks that no file exists have to come before the run on the cut file, which succeeds
    // and writes into the same psd directory.
    EXPECT_FALSE(fx::Exists(d / "psd/QV.QRV1.00.BHZ.npz"));
    // A day file cut off inside its last record: the part is named, the whole records used.
    const std::string day = d / "sds/2004/QV/QRV1/BHZ.D/QV.QRV1.00.BHZ.D.2004.123";
    const std::string bytes = fx::ReadText(day);
    // Taking 1000 bytes off a last record of 4096 leaves the 3096 that the message names.
    fx::WriteText(day, bytes.substr(0, bytes.size() - 1000));
    const fx::RunResult cut = Psd(d, With(kArgs, {"--out", "psd"}));
    EXPECT_EQ(cut.status, 0) << cut.err;
    // The message gives the path as reached from the relative --home, so the directory and its
    // slash are stripped.
    EXPECT_TRUE(Has(cut.err, day.substr(d.path().size() + 1) + " ends in 3096 bytes that are no whole record; they are "
                                                               "passed over!"))
        << cut.err;
    // The last segment ends at 06:50, ten minutes before the data do, so losing the last record
    // costs no segment.
    EXPECT_TRUE(Has(cut.out, "QV.QRV1.00.BHZ 20 Hz: 11 segments used, 1 skipped at gaps")) << cut.out;
}

}  // namespace
