// Observed picks from a QuakeML catalogue: into the event lines as marks apart from the
// predicted phases, windows placed on them (with a seeded jitter), the cut traces' pick words,
// and a SeisBench training set read back by h5py and csv.
#include "base/mystd.h"
#include "tests/support/Quarvel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

const std::string kBin = QUARVEL_BIN_DIR;
const std::string kPython = "/usr/bin/python3";

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Two events of the sample archive's station QRV1: the first with a manual P (its arrival says
// P where the hint says Pg) and an automatic S at its synthetic onsets, a pick at another
// station and one whose date does not exist; the second with no pick.
const char* const kCatalogue = R"(<?xml version="1.0" encoding="UTF-8"?>
<q:quakeml xmlns:q="http://quakeml.org/xmlns/quakeml/1.2" xmlns="http://quakeml.org/xmlns/bed/1.2">
  <eventParameters publicID="smi:test/catalogue">
    <event publicID="smi:test/event/1">
      <preferredOriginID>smi:test/origin/1</preferredOriginID>
      <origin publicID="smi:test/origin/1">
        <time><value>2004-05-02T10:20:30.500Z</value></time>
        <latitude><value>38.32</value></latitude><longitude><value>142.37</value></longitude>
        <depth><value>24000</value></depth>
        <arrival publicID="smi:test/arrival/1"><pickID>smi:test/pick/p</pickID><phase>P</phase></arrival>
      </origin>
      <magnitude publicID="smi:test/mag/1"><mag><value>6.1</value></mag><type>Mw</type></magnitude>
      <pick publicID="smi:test/pick/p"><time><value>2004-05-02T10:26:37.463Z</value><uncertainty>0.05</uncertainty></time>
        <waveformID networkCode="XQ" stationCode="QRV1" locationCode="" channelCode="BHZ"/>
        <phaseHint>Pg</phaseHint><evaluationMode>manual</evaluationMode><polarity>positive</polarity></pick>
      <pick publicID="smi:test/pick/s"><time><value>2004-05-02T10:31:34.216Z</value><uncertainty>0.2</uncertainty></time>
        <waveformID networkCode="XQ" stationCode="QRV1" channelCode="BHN"/>
        <phaseHint>S</phaseHint><evaluationMode>automatic</evaluationMode></pick>
      <pick publicID="smi:test/pick/other"><time><value>2004-05-02T10:27:00Z</value></time>
        <waveformID networkCode="XQ" stationCode="QRV2" channelCode="BHZ"/><phaseHint>P</phaseHint></pick>
      <pick publicID="smi:test/pick/bad"><time><value>2004-02-30T10:27:00Z</value></time>
        <waveformID networkCode="XQ" stationCode="QRV1" channelCode="BHZ"/><phaseHint>P</phaseHint></pick>
    </event>
    <event publicID="smi:test/event/2">
      <origin publicID="smi:test/origin/2">
        <time><value>2004-05-02T06:00:00Z</value></time>
        <latitude><value>38.32</value></latitude><longitude><value>142.37</value></longitude>
        <depth><value>24000</value></depth>
      </origin>
    </event>
  </eventParameters>
</q:quakeml>
)";

fx::RunResult Events(const fx::QuarvelRun& q, const std::vector<std::string>& more) {
    std::vector<std::string> argv = {kBin + "/quarvel-events",
                                     "--station",
                                     "QRV1",
                                     "--stations",
                                     "vexa.stn",
                                     "--picks",
                                     "--before",
                                     "30",
                                     "--length",
                                     "3"};
    argv.insert(argv.end(), more.begin(), more.end());
    argv.push_back("cat.xml");
    return fx::RunSeparate(argv, q.dir().path(), "");
}

// The lines of an event list that are events.
std::vector<std::string> EventLines(const std::string& text) {
    std::vector<std::string> out;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end - at);
        if (!line.empty() && line[0] != '#') out.push_back(line);
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return out;
}

// The window's begin of an event line, seconds into the day.
double WindowSeconds(const std::string& line) {
    int y = 0, d = 0, h = 0, m = 0;
    double s = 0;
    std::sscanf(line.c_str(), "%d %d %d %d %lf", &y, &d, &h, &m, &s);
    return h * 3600.0 + m * 60.0 + s;
}

// An event line after its window's begin (year, day, hour, minute, seconds).
std::string AfterWindow(const std::string& line) {
    std::size_t at = 0;
    for (int k = 0; k < 5; ++k)
        at = line.find(' ', at) + 1;
    return line.substr(at);
}

TEST(Picks, FromTheCatalogueToEventLinesTracesAndATrainingSet) {
    fx::QuarvelRun q;
    ASSERT_EQ(fx::Run({kBin + "/mkarchive", ".", "sac", "QRV1", "12"}, q.dir().path(), "").status, 0);
    fx::WriteText(q / "cat.xml", kCatalogue);

    // The marks: predicted first, then the station's picks as @PHASE; the window 30 s before
    // the picked P, before the predicted P where there is no pick (said).
    const fx::RunResult r = Events(q, {"--relative-to", "@P"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = EventLines(r.out);
    ASSERT_EQ(lines.size(), 2U) << r.out;
    EXPECT_TRUE(Has(lines[0], "\"-\" P 366.963 S 663.716 @P 366.963 @S 663.716")) << lines[0];
    EXPECT_EQ(lines[0].substr(0, 20), "2004 123 10 26 7.463");
    EXPECT_FALSE(Has(lines[1], "@")) << lines[1];
    EXPECT_EQ(lines[1].substr(0, 19), "2004 123 6 5 36.963");
    EXPECT_TRUE(Has(r.err, "pick smi:test/pick/bad has no time that exists; it is passed over")) << r.err;
    EXPECT_TRUE(Has(r.err,
                    "the event of 2004-05-02T06:00:00.000000 has no P picked at QRV1: its window is placed "
                    "by the predicted P"))
        << r.err;

    // A seeded jitter: within its bound, the same on every run, another with another seed.
    const std::vector<std::string> j7 =
        EventLines(Events(q, {"--relative-to", "@P", "--jitter", "5", "--seed", "7"}).out);
    const std::vector<std::string> again =
        EventLines(Events(q, {"--relative-to", "@P", "--jitter", "5", "--seed", "7"}).out);
    const std::vector<std::string> j8 =
        EventLines(Events(q, {"--relative-to", "@P", "--jitter", "5", "--seed", "8"}).out);
    ASSERT_EQ(j7.size(), 2U);
    EXPECT_EQ(j7, again);
    EXPECT_NE(j7, j8);
    for (std::size_t i = 0; i < 2; ++i) {
        const double moved = WindowSeconds(j7[i]) - WindowSeconds(lines[i]);
        EXPECT_LE(std::fabs(moved), 5.0);
        EXPECT_GT(std::fabs(moved), 0.0);
        EXPECT_EQ(AfterWindow(j7[i]), AfterWindow(lines[i])) << "only the window moves";
    }

    // The cut traces carry the picks in their pick words, labelled @P and @S.
    fx::WriteText(q / "e.lst", r.out);
    ASSERT_EQ(fx::Run({kBin + "/quarvel", "--station", "QRV1", "--stations", "vexa.stn", "--format", "sac", "--home",
                       "archive", "--out", "out", "--events", "e.lst", "--dist-root", "dist"},
                      q.dir().path(), "")
                  .status,
              1);
    const std::string stem = "out/04123/2004.123.10.20.30.QRV1.";
    const fx::SacFile z = fx::ReadSac(q / (stem + "Z.sac"));
    ASSERT_TRUE(z.ok);
    EXPECT_EQ(sac::TextOf(z.head, sac::KT(1)), "@P");
    EXPECT_EQ(sac::TextOf(z.head, sac::KT(2)), "@S");
    EXPECT_NEAR(z.head.f[sac::T0 + 1] - z.head.f[sac::O], 366.963, 1e-3);
    EXPECT_NEAR(z.head.f[sac::T0 + 2] - z.head.f[sac::O], 663.716, 1e-3);

    // The training set: every row's block slice holds its traces' samples, each arrival sample
    // lies within half an interval of its pick, the pick's status and uncertainty from the
    // catalogue.
    QUARVEL_NEEDS(fx::Run({kPython, "-c", "import h5py, numpy"}, "/", "").status == 0,
                  "python3-h5py or python3-numpy is not installed");
    const fx::RunResult x =
        fx::RunSeparate({kBin + "/quarvel-export", "--to", "seisbench", "--catalogue", "cat.xml", "--out", "sb", "out"},
                        q.dir().path(), "");
    ASSERT_EQ(x.status, 0) << x.err;
    const auto trio = [&](const std::string& s) {
        return q / (s + "Z.sac") + "," + q / (s + "N.sac") + "," + q / (s + "E.sac");
    };
    const fx::RunResult check = fx::RunSeparate(
        {kPython, QUARVEL_SOURCE_DIR "/tests/e2e/seisbench_check.py", q / "sb", "2004-05-02T10:20:30=" + trio(stem),
         "2004-05-02T06:00:00=" + trio("out/04123/2004.123.06.00.00.QRV1."),
         "PICK=2004-05-02T10:20:30,P,2004-05-02T10:26:37.463", "PICK=2004-05-02T10:20:30,S,2004-05-02T10:31:34.216"},
        q.dir().path(), "");
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    EXPECT_TRUE(Has(check.out, "ok 2")) << check.out;
    const std::string csv = fx::ReadText(q / "sb/metadata.csv");
    EXPECT_TRUE(Has(csv, ",manual,0.05,")) << csv;
    EXPECT_TRUE(Has(csv, ",automatic,0.2,")) << csv;
    EXPECT_TRUE(Has(csv, "smi:test/event/1,2004-05-02T10:20:30.500000,")) << csv;
    EXPECT_TRUE(Has(csv, ",6.1,Mw,")) << csv;
}

}  // namespace
