// quarvel-process: traces stamped from StationXML channel epochs, pole-zero files whose
// response is the stages' own.
#include "base/Handles.h"
#include "base/mystd.h"
#include "tests/support/Quarvel.h"
#include "tools/common/StationXmlWriter.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <complex>
#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>

namespace {

// The macro is joined to other text at run time, so it has to be a string without a trailing
// slash: the callers append "/quarvel-process" or "/mkarchive".
const std::string kBin = QUARVEL_BIN_DIR;
using samplefiles::XmlChannel;

// A plain, case-sensitive substring search. The tests match messages by a telling part, so wording
// around that part may change without breaking them. An empty part would match any text.
bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// SAC text fields have a fixed width and are padded with blanks, with no terminating zero, so the
// string is built from offset and width and then trimmed at the end. "BHZ     " gives "BHZ", and a
// blank field gives an empty string.
std::string Field(const SacHeader& h, sac::TextField f) {
    std::string s(h.k + f.offset, f.width);
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

// A cut trace as quarvel names and heads it: component from the name and KCMPNM.
std::string WriteTrace(const fx::TempDir& d, const std::string& rel, const std::string& sta, const std::string& net,
                       char comp, int year = 2010) {
    // Day 100 of 2010 is 10 April (31 + 28 + 31 = 90 days before it), the date the refusal message
    // in ChoosingAChannelSet names. The year alone decides which channel epoch covers the trace.
    fx::SacSpec s;
    s.year = year;
    s.jday = 100;
    s.kstnm = sta;
    s.knetwk = net;
    // These are words, not channel codes, so the program has to find the channel in the inventory
    // and write its code here. Any character other than z and n gives East.
    s.kcmpnm = comp == 'z' ? "Vertical" : comp == 'n' ? "North" : "East";
    s.samples = fx::Signal(500, 0.01, 0, 1, 7);
    const std::string path = d / rel;
    // The folder is what precedes the last slash, and it has to exist before the trace is written
    // into it.
    fx::MakeDirs(path.substr(0, path.find_last_of('/')));
    fx::WriteSac(path, s);
    return path;
}

// Runs the program with the temporary folder as its working directory, so relative arguments such
// as "inv.xml", "sac" or "pz" resolve inside it. The tests read the exit status and the messages
// in err: 0 when nothing was refused, 1 when a trace, an event or a pole-zero file was, 2 when the
// command line or the inventory can not be used.
fx::RunResult Process(const fx::TempDir& d, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {kBin + "/quarvel-process"};
    argv.insert(argv.end(), args.begin(), args.end());
    return fx::RunSeparate(argv, d.path(), "");
}

// A horizontal 7° off north named 1/2, a borehole vertical at dip −87°, re-oriented in 2015.
std::vector<XmlChannel> Sensors() {
    XmlChannel z, one, two, later;
    z.code = "BHZ";
    // StationXML counts dip from the horizontal, positive downwards; SAC's CMPINC counts from the
    // upward vertical. So CMPINC = dip + 90: -87 becomes 3, and the 0 of the horizontals becomes
    // 90.
    z.dip = "-87";
    z.depth = "57.5";
    z.lat = "34.5";
    z.lon = "-106.25";
    z.elev = "1759";
    one.code = "BH1";
    one.azimuth = "7";
    one.dip = "0";
    two.code = "BH2";
    two.azimuth = "97";
    two.dip = "0";
    // The first horizontal epochs end at the very instant the next one starts, so no moment is
    // covered twice. BH2 gets no second epoch, and the vertical is given no end here.
    one.end = two.end = "2015-01-01T00:00:00";
    // The copy is taken after code, dip and end were set, so it inherits all of them. The start
    // has to be moved and the end cleared, or the copy would end where it begins.
    later = one;
    later.start = "2015-01-01T00:00:00";
    later.end.clear();
    later.azimuth = "12.5";
    return {z, one, two, later};
}

// Three traces meet four epochs: the two of 2010 fall in the first ones, the one of 2016 in the
// re-oriented BH1. The same command is then given again and has to recognise its own work.
TEST(Process, StampsTrueOrientationAndChangesNothingTheSecondTime) {
    fx::TempDir d;
    fx::WriteText(d / "inv.xml", samplefiles::StationXmlText(Sensors()));
    const std::string z = WriteTrace(d, "sac/10100/2010.100.10.00.00.QRV1.z.sac", "QRV1", "QV", 'z');
    const std::string n = WriteTrace(d, "sac/10100/2010.100.10.00.00.QRV1.n.sac", "QRV1", "QV", 'n');
    const std::string later = WriteTrace(d, "sac/16100/2016.100.10.00.00.QRV1.n.sac", "QRV1", "QV", 'n', 2016);
    // Read before the program runs, because it rewrites the trace in place; this copy is the
    // baseline for the samples and the header words that must not change.
    const fx::SacFile before = fx::ReadSac(z);
    const fx::RunResult r = Process(d, {"--inventory", "inv.xml", "sac"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Has(r.err, "quarvel-process: 3 traces: 3 processed, 0 already done, 0 refused\n")) << r.err;
    struct Case {
        std::string path;
        float cmpaz, cmpinc;
        const char* kcmpnm;
    };
    // The vertical's dip of -87 gives an inclination of 3. Both n traces become BH1, but with the
    // azimuth of their own date: 7 in 2010, 12.5 in 2016.
    const Case cases[] = {{z, 0.0F, 3.0F, "BHZ"}, {n, 7.0F, 90.0F, "BH1"}, {later, 12.5F, 90.0F, "BH1"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const fx::SacFile t = fx::ReadSac(c.path);
        ASSERT_TRUE(t.ok);
        EXPECT_EQ(t.head.f[sac::CMPAZ], c.cmpaz);
        EXPECT_EQ(t.head.f[sac::CMPINC], c.cmpinc);
        EXPECT_EQ(Field(t.head, sac::KCMPNM), c.kcmpnm);
        EXPECT_EQ(Field(t.head, sac::KNETWK), "QV");
        EXPECT_EQ(Field(t.head, sac::KHOLE), "00");
    }
    const fx::SacFile t = fx::ReadSac(z);
    // Exact comparison works here because 34.5, -106.25, 1759 and 57.5 all have exact float
    // representations.
    EXPECT_EQ(t.head.f[sac::STLA], 34.5F);
    EXPECT_EQ(t.head.f[sac::STLO], -106.25F);
    EXPECT_EQ(t.head.f[sac::STEL], 1759.0F);
    EXPECT_EQ(t.head.f[sac::STDP], 57.5F);
    EXPECT_EQ(t.samples, before.samples);
    // Every other header word as it was.
    SacHeader expect = before.head;
    // The words a stamp may change are copied from the new header into the old one. Their values
    // were checked above, so copying them hides nothing, and a difference that remains is a word
    // the program had no business changing.
    for (int w : {sac::STLA, sac::STLO, sac::STEL, sac::STDP, sac::CMPAZ, sac::CMPINC})
        expect.f[w] = t.head.f[w];
    std::memcpy(expect.k + sac::KHOLE.offset, t.head.k + sac::KHOLE.offset, 8);
    std::memcpy(expect.k + sac::KCMPNM.offset, t.head.k + sac::KCMPNM.offset, 8);
    // Compares the whole header byte by byte, padding blanks of the text fields included, so a
    // word missing from the lists above fails here.
    EXPECT_EQ(std::memcmp(&expect, &t.head, sizeof expect), 0);

    const std::string bytes = fx::ReadText(n);
    // Equal bytes alone would not show that a file was replaced by an identical one. The inode
    // number does, since a new file renamed over the old one brings its own.
    struct stat st1 {};
    stat(n.c_str(), &st1);
    const fx::RunResult again = Process(d, {"--inventory", "inv.xml", "sac"});
    EXPECT_EQ(again.status, 0) << again.err;
    // A run with nothing to do says so.
    EXPECT_TRUE(Has(again.err, "quarvel-process: 3 traces: 0 processed, 3 already done, 0 refused\n")) << again.err;
    struct stat st2 {};
    stat(n.c_str(), &st2);
    EXPECT_EQ(fx::ReadText(n), bytes);
    EXPECT_EQ(st1.st_ino, st2.st_ino);  // not even rewritten
}

TEST(Process, ChoosingAChannelSet) {
    // The inventory holds sets 00.BH and 10.BH for QV.QRV1, and 00.BH again under network XX. A
    // trace that states its network is ambiguous only between locations; the one with a blank
    // KNETWK is ambiguous between networks too.
    fx::TempDir d;
    std::vector<XmlChannel> chans;
    for (const char* loc : {"00", "10"}) {
        XmlChannel c;
        c.loc = loc;
        // The azimuths differ by location, 0 for 00 and 45 for 10, so the stamped CMPAZ tells
        // which set was used independently of KHOLE.
        c.azimuth = loc[0] == '0' ? "0" : "45";
        c.dip = "-90";
        chans.push_back(c);
    }
    XmlChannel other = chans[0];
    other.net = "XX";  // the same station code in a second network
    chans.push_back(other);
    fx::WriteText(d / "inv.xml", samplefiles::StationXmlText(chans));
    const std::string trace = WriteTrace(d, "a/t.QRV1.z.sac", "QRV1", "QV", 'z');
    // An empty network code, so the inventory alone would have to say where QRV1 belongs.
    const std::string bare = WriteTrace(d, "b/t.QRV1.z.sac", "QRV1", "", 'z');
    const std::string nobody = WriteTrace(d, "c/t.QRV9.z.sac", "QRV9", "QV", 'z');
    const std::string original = fx::ReadText(trace);
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* said;
        const char* location;  // of the stamped trace; null: untouched
    };
    // The order matters: the four refusals come first and each compares the trace with its
    // original bytes, and only the last case stamps it. A refusal placed after that one would fail
    // the comparison.
    const Case cases[] = {
        {{trace}, 1, "several channel sets of QV.QRV1 match (00.BH, 10.BH); choose one with --select", nullptr},
        {{"--select", "00.BH", bare}, 1, "station QRV1 is in several networks of the inventory (QV, XX)", nullptr},
        {{"--select", "10.BH", nobody}, 1, "no channel epoch of QV.QRV9 with component Z covers 2010-04-10", nullptr},
        {{"--select", "HH", trace}, 1, "in the selection; left untouched", nullptr},
        {{"--select", "10.BH", trace}, 0, "1 traces: 1 processed, 0 already done, 0 refused", "10"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said);
        std::vector<std::string> args = {"--inventory", "inv.xml"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const fx::RunResult r = Process(d, args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_TRUE(Has(r.err, c.said)) << r.err;
        // The trace looked at is the QV.QRV1 one in every case, even where the command was given
        // the bare or the unknown station's trace.
        const fx::SacFile t = fx::ReadSac(trace);
        if (c.location == nullptr) {
            EXPECT_EQ(fx::ReadText(trace), original);
        } else {
            EXPECT_EQ(Field(t.head, sac::KHOLE), c.location);
            EXPECT_EQ(t.head.f[sac::CMPAZ], 45.0F);
        }
    }
}

// A name's component character is read as the cutter wrote it (1 and 4 vertical, 2 and 5
// north, 3 and 6 east); a channel code in KCMPNM as SEED has it (1 and 2 horizontals).
TEST(Process, EachComponentNameIsReadByTheRuleThatMadeIt) {
    // Location 00 has Z, N and E, location 10 has Z, 1 and 2, so the digits 1 and 2 mean different
    // things depending on where they stand. Every horizontal has its own azimuth, so a wrong match
    // shows in CMPAZ as well as in the code.
    fx::TempDir d;
    std::vector<XmlChannel> chans;
    for (const auto& [loc, code, azimuth, dip] : std::vector<std::array<const char*, 4>>{{"00", "BHZ", "0", "-90"},
                                                                                         {"00", "BHN", "3", "0"},
                                                                                         {"00", "BHE", "93", "0"},
                                                                                         {"10", "BHZ", "0", "-90"},
                                                                                         {"10", "BH1", "30", "0"},
                                                                                         {"10", "BH2", "120", "0"}}) {
        XmlChannel c;
        c.loc = loc;
        c.code = code;
        c.azimuth = azimuth;
        c.dip = dip;
        chans.push_back(c);
    }
    fx::WriteText(d / "inv.xml", samplefiles::StationXmlText(chans));
    struct Case {
        std::string name, kcmpnm, select, channel;
        float cmpaz, cmpinc;
    };
    // With KCMPNM empty, the character in the file name decides: "1" gives BHZ and "2" gives BHN.
    // In the last two rows KCMPNM holds a channel code and wins over the name: t.QRV1.z.sac with
    // BH1 is stamped as the horizontal at azimuth 30, not as a vertical.
    const Case cases[] = {
        {"t.QRV1.1.sac", "", "00.BH", "BHZ", 0.0F, 0.0F},       {"t.QRV1.4.sac", "", "00.BH", "BHZ", 0.0F, 0.0F},
        {"t.QRV1.2.sac", "", "00.BH", "BHN", 3.0F, 90.0F},      {"t.QRV1.5.sac", "", "00.BH", "BHN", 3.0F, 90.0F},
        {"t.QRV1.3.sac", "", "00.BH", "BHE", 93.0F, 90.0F},     {"t.QRV1.6.sac", "", "00.BH", "BHE", 93.0F, 90.0F},
        {"t.QRV1.v.sac", "", "10.BH", "BHZ", 0.0F, 0.0F},       {"t.QRV1.z.sac", "BH1", "10.BH", "BH1", 30.0F, 90.0F},
        {"t.QRV1.z.sac", "BH2", "10.BH", "BH2", 120.0F, 90.0F},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + " " + c.kcmpnm);
        fx::SacSpec spec;
        spec.year = 2010;
        spec.jday = 100;
        spec.kstnm = "QRV1";
        spec.knetwk = "QV";
        spec.kcmpnm = c.kcmpnm;
        spec.samples = fx::Signal(100, 0.01, 0, 1, 7);
        fx::MakeDirs(d / "s");
        fx::WriteSac(d / ("s/" + c.name), spec);
        // The selection is given each time because both locations offer a vertical and two
        // horizontals, and without it the choice would be ambiguous.
        const fx::RunResult r = Process(d, {"--inventory", "inv.xml", "--select", c.select, "s/" + c.name});
        EXPECT_EQ(r.status, 0) << r.err;
        const fx::SacFile t = fx::ReadSac(d / ("s/" + c.name));
        EXPECT_EQ(Field(t.head, sac::KCMPNM), c.channel);
        EXPECT_EQ(t.head.f[sac::CMPAZ], c.cmpaz);
        EXPECT_EQ(t.head.f[sac::CMPINC], c.cmpinc);
        // The name t.QRV1.z.sac occurs in two cases, so each one clears its trace and leaves
        // nothing for the next.
        std::remove((d / ("s/" + c.name)).c_str());
    }
}

// Values a document can hold that overflow or vanish in use: response removal and pole-zero
// files refuse them, naming the channel and the stage, and the trace keeps its counts.
TEST(Process, ResponsesThatOverflowAreRefusedAndTheCountsKept) {
    const std::string sensor = samplefiles::SensorResponse();
    // Returns an edited copy and leaves the sensor text as it is for the next case. If the text to
    // replace is absent, the expectation names it first; the replace call then throws
    // out_of_range, so a case can not run on an unedited response.
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string r = sensor;
        const auto at = r.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return r.replace(at, from.size(), to);
    };
    // Runs from the opening tag up to, but not including, the closing tag. The replacement in the
    // table therefore repeats the opening tag only, and the element stays well formed.
    const std::string a0 = sensor.substr(sensor.find("<NormalizationFactor>"),
                                         sensor.find("</NormalizationFactor>") - sensor.find("<NormalizationFactor>"));
    // The search for the closing tag starts at this pole, or it would find the end of an earlier
    // Real element.
    const auto poleAt = sensor.find("<Pole number=\"2\"><Real>");
    const std::string pole = sensor.substr(poleAt, sensor.find("</Real>", poleAt) - poleAt);
    struct Case {
        const char* what;
        std::string response;
        const char* removal;  // what the refusal of the removal says
        const char* pz;       // and that of the pole-zero file
    };
    // The first gain is a valid double, but dividing counts by about 1e-160 gives numbers far
    // beyond a float sample's limit of about 3.4e38, so only the removal fails. 1e300 fits a
    // double too (limit about 1.8e308); the CONSTANT leaves the range at stage 2. The pole is at
    // that limit itself, so the file is refused at stage 1. A null pz means the file is still
    // written.
    const Case cases[] = {
        {"a stage gain of 1e-160", replaced("<Value>1500</Value>", "<Value>1e-160</Value>"),
         "removing the response of channel QV.QRV1.00.BHZ gives samples a trace can not hold", nullptr},
        {"A0 of 1e300", replaced(a0, "<NormalizationFactor>1e300"),
         "the response of channel QV.QRV1.00.BHZ is not a finite, non-zero number at",
         "stage 2 makes its CONSTANT a number a pole-zero file can not hold"},
        {"a pole at the largest double", replaced(pole, "<Pole number=\"2\"><Real>1.7976931348623157e308"),
         "the response of channel QV.QRV1.00.BHZ is not a finite, non-zero number at",
         "stage 1 makes its zeros or poles a number a pole-zero file can not hold"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case has its own folder, so a pole-zero file written by one can not be counted in
        // another.
        fx::TempDir d;
        XmlChannel z;
        z.code = "BHZ";
        z.response = c.response;
        fx::WriteText(d / "inv.xml", samplefiles::StationXmlText({z}));
        const std::string trace = WriteTrace(d, "sac/t.QRV1.z.sac", "QRV1", "QV", 'z');
        const std::string counts = fx::ReadText(trace);
        // The removal and the pole-zero file are asked for in one run, so a failure of the one has
        // to leave the other still reported or written.
        const fx::RunResult r = Process(d, {"--inventory", "inv.xml", "--remove-response", "VEL", "--pz", "pz", "sac"});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_TRUE(Has(r.err, c.removal)) << r.err;
        // The refusal can close in two ways: the stage alone in brackets, or the stage after other
        // details within the same brackets.
        EXPECT_TRUE(Has(r.err, "(stage 1); left untouched") || Has(r.err, "; stage 1); left untouched")) << r.err;
        EXPECT_EQ(fx::ReadText(trace), counts);
        if (c.pz != nullptr) {
            EXPECT_TRUE(Has(r.err, std::string("no pole-zero file for channel QV.QRV1.00.BHZ: ") + c.pz)) << r.err;
            EXPECT_TRUE(fx::ReadTree(d / "pz").empty());
        } else {
            // A gain that small is still a number the file holds exactly.
            const auto files = fx::ReadTree(d / "pz");
            ASSERT_EQ(files.size(), 1U);
            EXPECT_FALSE(Has(files.begin()->second, "inf")) << files.begin()->second;
        }
    }
}

TEST(Process, OutFolderAndBadInventory) {
    fx::TempDir d;
    fx::WriteText(d / "inv.xml", samplefiles::StationXmlText(Sensors()));
    const std::string z = WriteTrace(d, "sac/10100/x.QRV1.z.sac", "QRV1", "QV", 'z');
    const std::string original = fx::ReadText(z);
    // The folders below the argument are repeated under the output folder without the argument's
    // own name: sac/10100/x becomes stamped/10100/x. The source keeps its bytes.
    fx::RunResult r = Process(d, {"--inventory", "inv.xml", "--out", "stamped", "sac"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(fx::ReadText(z), original);
    EXPECT_EQ(fx::ReadSac(d / "stamped/10100/x.QRV1.z.sac").head.f[sac::CMPINC], 3.0F);

    // The first 300 characters of the document leave elements open, which makes it malformed XML.
    // The inventory is read before any trace is touched, so the run ends with 2 and the trace
    // keeps its bytes.
    fx::WriteText(d / "cut.xml", original.substr(0, 0) + samplefiles::StationXmlText(Sensors()).substr(0, 300));
    r = Process(d, {"--inventory", "cut.xml", "sac"});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(Has(r.err, "cut.xml: line ")) << r.err;
    EXPECT_TRUE(Has(r.err, "not well-formed XML")) << r.err;
    EXPECT_EQ(fx::ReadText(z), original);
}

// The pole-zero file's response against the closed form of the stages, 0.001 Hz to Nyquist.
struct PzFile {
    // Zeros and poles are held in radians per second, as PzAt uses them. The constant stays 0 if
    // the file has no CONSTANT line or can not be opened, and the response is then 0 everywhere,
    // which the comparison would catch.
    std::vector<std::complex<double>> zeros, poles;
    double constant = 0;
};
PzFile ReadPz(const std::string& path) {
    std::ifstream in(path);
    PzFile pz;
    std::string word;
    std::string line;
    // The last heading sets both this pointer and the count of lines that belong to it, so the
    // pointer is set whenever the count is above 0. "POLES 5" makes the next five lines pairs of
    // real and imaginary parts; after "ZEROS 0" the next line is read as a heading again.
    std::vector<std::complex<double>>* into = nullptr;
    std::size_t left = 0;
    while (std::getline(in, line)) {
        // Header lines begin with an asterisk. They are skipped before the count is looked at, so
        // one standing between the pairs would not use up a place.
        if (line.empty() || line[0] == '*') continue;
        std::istringstream s(line);
        if (left > 0) {
            double re = 0, im = 0;
            s >> re >> im;
            into->emplace_back(re, im);
            --left;
            continue;
        }
        s >> word;
        if (word == "ZEROS") into = &pz.zeros;
        if (word == "POLES") into = &pz.poles;
        if (word == "CONSTANT") s >> pz.constant;
        if (word == "ZEROS" || word == "POLES") s >> left;
    }
    return pz;
}

// Evaluates H(s) = constant x product of (s - zero) / product of (s - pole) at s = 2 pi i f. The
// frequency is given in Hz and the roots are in radians per second; with no zeros the first loop
// leaves the constant alone.
std::complex<double> PzAt(const PzFile& pz, double f) {
    const std::complex<double> s(0, 2 * M_PI * f);
    std::complex<double> h = pz.constant;
    for (const auto& z : pz.zeros)
        h *= s - z;
    for (const auto& p : pz.poles)
        h /= s - p;
    return h;
}

TEST(Process, PoleZeroFilesGiveTheStagesResponse) {
    const std::string anmo = QUARVEL_REAL_DATA "/xml/IU.ANMO.10.BHZ.response.xml";
    // The real response is not part of every checkout, so its absence skips the test rather than
    // failing it.
    if (!fx::Exists(anmo)) GTEST_SKIP() << "real data not present: " << anmo;
    fx::TempDir d;
    // A HERTZ-type accelerometer beside the real ANMO channel: zeros none, poles in Hz.
    XmlChannel acc;
    // Placed in another location than the real channel, so the two pole-zero files get different
    // names in the same folder. Its epoch starts in 2012 and so covers the trace of 2013 written
    // below.
    acc.net = "IU";
    acc.sta = "ANMO";
    acc.loc = "20";
    acc.code = "HNZ";
    acc.start = "2012-01-01T00:00:00";
    acc.response =
        "<Response><InstrumentSensitivity><Value>400000</Value><Frequency>1</Frequency><InputUnits><Name>M/S**2</Name>"
        "</InputUnits><OutputUnits><Name>COUNTS</Name></OutputUnits></InstrumentSensitivity>"
        "<Stage number=\"1\"><PolesZeros><InputUnits><Name>M/S**2</Name></InputUnits><OutputUnits><Name>V</Name>"
        "</OutputUnits><PzTransferFunctionType>LAPLACE (HERTZ)</PzTransferFunctionType>"
        "<NormalizationFactor>12500</NormalizationFactor><NormalizationFrequency>1</NormalizationFrequency>"
        "<Pole number=\"0\"><Real>-80</Real><Imaginary>60</Imaginary></Pole>"
        "<Pole number=\"1\"><Real>-80</Real><Imaginary>-60</Imaginary></Pole></PolesZeros>"
        "<StageGain><Value>2.5</Value><Frequency>1</Frequency></StageGain></Stage>"
        "<Stage number=\"2\"><Coefficients><InputUnits><Name>V</Name></InputUnits><OutputUnits><Name>COUNTS</Name>"
        "</OutputUnits><CfTransferFunctionType>DIGITAL</CfTransferFunctionType></Coefficients>"
        "<StageGain><Value>160000</Value><Frequency>0</Frequency></StageGain></Stage></Response>";
    fx::WriteText(d / "acc.xml", samplefiles::StationXmlText({acc}));
    WriteTrace(d, "sac/a.ANMO.z.sac", "ANMO", "IU", 'z', 2013);
    fx::RunResult r = Process(d, {"--inventory", anmo, "--pz", "pz", "sac"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(Has(r.err, "warning")) << r.err;  // ANMO's stages give its sensitivity
    // Uses the other inventory, so the same vertical trace now matches HNZ. The output folder
    // keeps this result apart from the trace the first run stamped, while both runs put their
    // pole-zero files in pz.
    r = Process(d, {"--inventory", "acc.xml", "--out", "acc", "--pz", "pz", "sac"});
    ASSERT_EQ(r.status, 0) << r.err;
    // |H(1 Hz)| = 2.5 x 160000 x 12500 / |(i + 80 - 60i)(i + 80 + 60i)| = 499,986: 25 % above 400,000.
    EXPECT_TRUE(Has(r.err,
                    "warning: channel IU.ANMO.20.HNZ: its stages give 499986 at 1 Hz, 25.0 % from its "
                    "InstrumentSensitivity 400000"))
        << r.err;

    // The name is built from network, station, channel, location, and the start and end of the
    // epoch as year, day of year and time. Keeping the epoch in the name separates files of one
    // channel.
    const std::string anmoPz = d / "pz/SAC_PZs_IU_ANMO_BHZ_10_2012.073.08.10.00.0000_2599.365.23.59.59.0000";
    const std::string accPz = d / "pz/SAC_PZs_IU_ANMO_HNZ_20_2012.001.00.00.00.0000_2599.365.23.59.59.9999";
    ASSERT_TRUE(fx::Exists(anmoPz)) << fx::ReadText(d / "pz");
    ASSERT_TRUE(fx::Exists(accPz));
    const std::string text = fx::ReadText(anmoPz);
    // The input unit is matched with its line end, so "M/S" would not pass for "M": the file has
    // to take displacement although the stages start from velocity.
    for (const char* line : {"* NETWORK   (KNETWK): IU", "* LOCATION   (KHOLE): 10", "* CHANNEL   (KCMPNM): BHZ",
                             "* SAMPLE RATE       : 40", "* DIP               : 0", "* INPUT UNIT        : M\n"})
        EXPECT_TRUE(Has(text, line)) << line << "\n" << text;

    // Closed forms, with the values of the documents: displacement in, counts out.
    const std::complex<double> I(0, 1);
    // The normalization factor and the gains of the stages are multiplied together, then come the
    // two zeros at the origin and the five poles. The last factor s turns a velocity response into
    // one for displacement, so the file needs three zeros at the origin.
    auto anmoTrue = [&](double f) {
        const std::complex<double> s = 2 * M_PI * f * I;
        const std::complex<double> p[] = {
            {-.0374903, .036711}, {-.0374903, -.036711}, {-197.9, 197.9}, {-197.9, -197.9}, {-911.1, 0}};
        std::complex<double> h = 72698900.0 * 19746.0 * 1677720.0 * 1.0 * s * s;  // two zeros at 0
        for (const auto& q : p)
            h /= s - q;
        return h * s;  // velocity from displacement
    };
    // This stage states its poles in Hz, so they meet s = i f, while the step from displacement to
    // acceleration needs the angular w squared. At 1 Hz the part before w squared is 12500 /
    // 10000.3 x 400000, the 499986 of the warning. As PzAt works in radians per second, agreement
    // also proves the conversion from Hz.
    auto accTrue = [&](double f) {
        const std::complex<double> s = f * I;  // Hz
        const std::complex<double> h =
            12500.0 / ((s - std::complex<double>(-80, 60)) * (s - std::complex<double>(-80, -60)));
        const std::complex<double> w = 2 * M_PI * f * I;
        return h * 2.5 * 160000.0 * w * w;  // acceleration from displacement
    };
    struct Case {
        std::string path;
        std::function<std::complex<double>(double)> exact;
        double nyquist;
    };
    // The upper limit for the first channel is half its 40 samples per second.
    const Case cases[] = {{anmoPz, anmoTrue, 20.0}, {accPz, accTrue, 50.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const PzFile pz = ReadPz(c.path);
        double worst = 0;
        // Steps of 5 % give equally many points in every decade, about 200 from 0.001 to 20 Hz.
        // The difference is taken between complex values, so a phase error counts as much as one
        // in amplitude, and it is divided by the true size because the response spans many orders
        // of magnitude.
        for (double f = 0.001; f <= c.nyquist; f *= 1.05)
            worst = std::max(worst, std::abs(PzAt(pz, f) - c.exact(f)) / std::abs(c.exact(f)));
        EXPECT_LT(worst, 1e-6);
    }
}

// Three components of one event with the words a cut carries (BAZ, GCARC, EVDP).
void WriteEvent(const fx::TempDir& d, const std::string& dir, std::size_t npts = 2000, float nan = 0.0F) {
    for (const char c : {'z', 'n', 'e'}) {
        fx::SacSpec s;
        s.year = 2010;
        s.jday = 100;
        s.kstnm = "QRV1";
        s.knetwk = "QV";
        s.kcmpnm = c == 'z' ? "Vertical" : c == 'n' ? "North" : "East";
        s.samples = fx::Signal(npts, 0.01, 0, 5, c == 'z' ? 1 : c == 'n' ? 2 : 3);
        // The parameter is a switch: any value but 0 puts one NaN in the middle of the north
        // component, at index 250 of 500 samples. Z and E stay finite.
        if (nan != 0.0F && c == 'n') s.samples[npts / 2] = std::nanf("");
        // The header is built from the samples first and then given the event words. The back
        // azimuth 231.5 fixes the radial direction, and distance and depth give the first P its
        // incidence for LQT.
        SacHeader h = fx::MakeSacHeader(s);
        h.f[sac::BAZ] = 231.5F;
        h.f[sac::GCARC] = 47.4F;
        h.f[sac::EVDP] = 24.0F;
        fx::MakeDirs(d / dir);
        // The three names differ only in the letter before .sac, in upper case here; the common
        // stem is what makes them one event for rotation, and the error messages quote it.
        fx::WriteSac(
            d / (dir + "/2010.100.10.00.00.QRV1." + std::string(1, static_cast<char>(std::toupper(c))) + ".sac"), s, h);
    }
}

TEST(Process, GroundVelocityInRadialAndTransverseAndNothingChangesTheSecondTime) {
    fx::TempDir d;
    fx::WriteText(d / "inv.xml", samplefiles::StationXmlText(Sensors()));
    WriteEvent(d, "sac/10100");
    // The pre-filter takes four rising corners in Hz, and the highest, 40, stays below the 50 Hz
    // Nyquist frequency of samples 0.01 s apart.
    const std::vector<std::string> args = {"--inventory", "inv.xml",    "--remove-response",
                                           "VEL",         "--pre-filt", "0.01,0.02,20,40",
                                           "--rotate",    "RTZ",        "sac"};
    const fx::RunResult r = Process(d, args);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string stem = d / "sac/10100/2010.100.10.00.00.QRV1.";
    struct Case {
        char c;
        float cmpaz, cmpinc;
        const char* kcmpnm;
    };
    // Radial points away from the source: 231.5 - 180 = 51.5, and transverse is 90 more, 141.5.
    // The vertical is written as a true one with inclination 0, although its sensor leans by 3
    // degrees, while N and E keep the orientations of their sensors, 7 and 97.
    const Case cases[] = {{'R', 51.5F, 90.0F, "BHR"},
                          {'T', 141.5F, 90.0F, "BHT"},
                          {'Z', 0.0F, 0.0F, "BHZ"},
                          {'N', 7.0F, 90.0F, "BH1"},
                          {'E', 97.0F, 90.0F, "BH2"}};
    std::map<char, std::string> bytes;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.c);
        const fx::SacFile t = fx::ReadSac(stem + c.c + ".sac");
        ASSERT_TRUE(t.ok);
        EXPECT_EQ(t.head.f[sac::CMPAZ], c.cmpaz);
        EXPECT_EQ(t.head.f[sac::CMPINC], c.cmpinc);
        EXPECT_EQ(Field(t.head, sac::KCMPNM), c.kcmpnm);
        EXPECT_EQ(t.head.i[16], 7);                                                     // IDEP = IVEL
        EXPECT_EQ(t.head.f[3], sac::kUndef);                                            // SCALE
        // The extremes in the header have to follow the new samples; a value left from the counts
        // would be far too large.
        EXPECT_EQ(t.head.f[2], *std::max_element(t.samples.begin(), t.samples.end()));  // DEPMAX
        EXPECT_EQ(t.samples.size(), 2000U);
        EXPECT_LT(std::fabs(t.samples[1000]), 1e-3);  // counts became metres per second
        bytes[c.c] = fx::ReadText(stem + c.c + ".sac");
    }
    // The folder now holds R and T beside the three components. The second run has to recognise
    // its own outputs and neither process nor rotate them again.
    const fx::RunResult again = Process(d, args);
    EXPECT_EQ(again.status, 0) << again.err;
    for (const auto& [c, b] : bytes)
        EXPECT_TRUE(fx::ReadText(stem + c + ".sac") == b) << c;
}

// LQT with the incidence of ak135's first P at 47.4 degrees from 24 km: the published table
// gives dT/dDelta of 7.3 to 7.5 s/deg there, so asin(p 5.8 / 6371) lies between 21.5 and 24.
TEST(Process, LqtTakesTheIncidenceOfTheFirstP) {
    fx::TempDir d;
    fx::WriteText(d / "inv.xml", samplefiles::StationXmlText(Sensors()));
    WriteEvent(d, "sac");
    const fx::RunResult r = Process(d, {"--inventory", "inv.xml", "--rotate", "LQT", "sac"});
    ASSERT_EQ(r.status, 0) << r.err;
    const fx::SacFile l = fx::ReadSac(d / "sac/2010.100.10.00.00.QRV1.L.sac");
    const fx::SacFile q = fx::ReadSac(d / "sac/2010.100.10.00.00.QRV1.Q.sac");
    ASSERT_TRUE(l.ok && q.ok && fx::Exists(d / "sac/2010.100.10.00.00.QRV1.T.sac"));
    // A slowness of 7.3 s/deg is 7.3 x 180 / pi = 418.3 s/rad; times 5.8 / 6371 that is 0.381,
    // whose arcsine is 22.4 degrees. 7.5 s/deg gives 23.0, so the bounds leave about a degree on
    // either side.
    EXPECT_GT(l.head.f[sac::CMPINC], 21.5F);
    EXPECT_LT(l.head.f[sac::CMPINC], 24.0F);
    EXPECT_EQ(l.head.f[sac::CMPAZ], 51.5F);
    // L and Q are perpendicular in the same vertical plane, so their inclinations add up to 90 and
    // Q points back to the source at 231.5, opposite to L. For an L of 22.4 degrees Q has 67.6.
    EXPECT_FLOAT_EQ(q.head.f[sac::CMPINC], 90.0F - l.head.f[sac::CMPINC]);
    EXPECT_EQ(q.head.f[sac::CMPAZ], 231.5F);
    EXPECT_EQ(Field(l.head, sac::KCMPNM), "BHL");
}

// A network's traces are held for rotation by name, not by an open file each: ninety traces
// are rotated under a limit of 40 open files.
TEST(Process, ManyEventsRotateWithFewOpenFiles) {
    fx::TempDir d;
    fx::WriteText(d / "inv.xml", samplefiles::StationXmlText(Sensors()));
    for (int e = 0; e < 30; ++e)
        WriteEvent(d, "root/ev" + std::to_string(e), 200);
    // prlimit sets the limit for the program it starts, so the test process keeps its own. With
    // one open file for each trace, ninety would run into the limit of 40.
    const fx::RunResult r = fx::RunSeparate({"prlimit", "--nofile=40", kBin + "/quarvel-process", "--inventory",
                                             "inv.xml", "--remove-response", "VEL", "--rotate", "RTZ", "root"},
                                            d.path(), "");
    EXPECT_EQ(r.status, 0) << r.err;
    for (int e = 0; e < 30; ++e)
        EXPECT_TRUE(fx::Exists(d / ("root/ev" + std::to_string(e) + "/2010.100.10.00.00.QRV1.T.sac"))) << e;
}

TEST(Process, TracesThatCanNotBeProcessedAreNamedAndLeftAlone) {
    fx::TempDir d;
    fx::WriteText(d / "inv.xml", samplefiles::StationXmlText(Sensors()));
    // Three folders, each with its own obstacle: a single sample, a NaN in the north component,
    // and an east component that is deleted below. They go into one run, so each has to be
    // reported without ending the work on the others.
    WriteEvent(d, "short", 1);
    WriteEvent(d, "nan", 500, 1.0F);
    WriteEvent(d, "two", 500);
    ASSERT_EQ(unlink((d / "two/2010.100.10.00.00.QRV1.E.sac").c_str()), 0);
    const std::string shortZ = fx::ReadText(d / "short/2010.100.10.00.00.QRV1.Z.sac");
    const std::string nanN = fx::ReadText(d / "nan/2010.100.10.00.00.QRV1.N.sac");
    const fx::RunResult r =
        Process(d, {"--inventory", "inv.xml", "--remove-response", "DISP", "--rotate", "RTZ", "short", "nan", "two"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Has(r.err, "short/2010.100.10.00.00.QRV1.Z.sac: it holds fewer than two samples; left untouched"))
        << r.err;
    EXPECT_TRUE(Has(r.err,
                    "nan/2010.100.10.00.00.QRV1.N.sac: it holds samples that are not finite numbers; left "
                    "untouched"))
        << r.err;
    // The message names both letters because the second horizontal may be called E or 2.
    EXPECT_TRUE(Has(r.err, "two/2010.100.10.00.00.QRV1: a component is missing (E (or 2)); the event is not rotated"))
        << r.err;
    EXPECT_EQ(fx::ReadText(d / "short/2010.100.10.00.00.QRV1.Z.sac"), shortZ);
    EXPECT_EQ(fx::ReadText(d / "nan/2010.100.10.00.00.QRV1.N.sac"), nanN);
    EXPECT_FALSE(fx::Exists(d / "two/2010.100.10.00.00.QRV1.R.sac"));
}

}  // namespace

// A run waits while another holds the folder it rewrites, and touches nothing meanwhile; the
// temporaries a killed run left are removed.
TEST(Process, ARunWaitsForTheFolderAndRemovesWhatAnEndedRunLeft) {
    fx::TempDir d;
    fx::WriteText(d / "inv.xml", samplefiles::StationXmlText(Sensors()));
    WriteEvent(d, "sac");
    // A temporary is named after its trace plus ".part" and six characters. The second file has
    // the same ending but no trace's name before it, so the clean-up has to leave it.
    fx::WriteText(d / "sac/2010.100.10.00.00.QRV1.Z.sac.partAb12Cd", std::string(1 << 16, 'x'));
    fx::WriteText(d / "sac/notes.partAb12Cd", "not a trace's");
    const auto before = fx::ReadTree(d / "sac");
    // Held through a pointer so that the lock can be given up at a chosen moment by destroying it.
    // It has to be taken before the program starts, or the program could get the folder first.
    auto other = std::make_unique<FolderLock>();
    ASSERT_TRUE(other->TryTake(d / "sac"));
    // Starts without waiting for the end and sends the messages to a file outside sac, so they can
    // be read while it runs and do not disturb the comparison of the folder.
    fx::Background run(
        {kBin + "/quarvel-process", "--inventory", "inv.xml", "--remove-response", "VEL", "--rotate", "RTZ", "sac"},
        d.path(), d / "said");
    // Polls for at most 400 x 25 ms = 10 seconds and stops as soon as the message appears.
    for (int i = 0; i < 400 && !Has(fx::ReadText(d / "said"), "waiting"); ++i)
        usleep(25000);
    EXPECT_TRUE(Has(fx::ReadText(d / "said"), "quarvel-process: sac is being processed by another run; waiting for it"))
        << fx::ReadText(d / "said");
    // Gives a run that says it waits but works on regardless time to show itself. The comparison
    // includes the stale temporary, so even the clean-up has to wait for the lock.
    usleep(200000);
    EXPECT_TRUE(fx::ReadTree(d / "sac") == before);
    // Has to come before Wait, or the program would wait for the lock and the test for the
    // program, without end.
    other.reset();
    EXPECT_EQ(run.Wait(), 0) << fx::ReadText(d / "said");
    const std::string said = fx::ReadText(d / "said");
    EXPECT_TRUE(Has(said, "removed sac/2010.100.10.00.00.QRV1.Z.sac.partAb12Cd, left by an ended run")) << said;
    // The stale temporary and the notes are not counted as traces.
    EXPECT_TRUE(Has(said, "3 traces: 3 processed, 0 already done, 0 refused; 1 events rotated")) << said;
    EXPECT_FALSE(fx::Exists(d / "sac/2010.100.10.00.00.QRV1.Z.sac.partAb12Cd"));
    EXPECT_TRUE(fx::Exists(d / "sac/notes.partAb12Cd"));
    EXPECT_TRUE(fx::Exists(d / "sac/2010.100.10.00.00.QRV1.R.sac"));
}

// The whole chain on a station's three components: ground velocity at 20 Hz, band-passed
// with zero phase and rotated; a second run changes no byte; a run asking other values for a
// step already done, or a step that comes before one done, leaves the traces and says why.
TEST(Process, TheWholeChainTwiceChangesNothingAndOtherValuesAreRefused) {
    fx::TempDir d;
    fx::WriteText(d / "inv.xml", samplefiles::StationXmlText(Sensors()));
    WriteEvent(d, "sac", 6000);
    // No --corners is given, so the filter takes its default of 4, which the header words below
    // show.
    const std::vector<std::string> chain = {"--inventory", "inv.xml",           "--detrend", "linear",     "--taper",
                                            "0.05",        "--remove-response", "VEL",       "--bandpass", "0.05,2",
                                            "--zerophase", "--resample",        "20",        "--rotate",   "RTZ",
                                            "sac"};
    const fx::RunResult r = Process(d, chain);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string z = d / "sac/2010.100.10.00.00.QRV1.Z.sac";
    const fx::SacFile t = fx::ReadSac(z);
    ASSERT_TRUE(t.ok);
    EXPECT_EQ(t.head.f[sac::DELTA], 0.05F);
    EXPECT_EQ(t.head.i[sac::NPTS], 1200);  // 59.99 s of samples: 0 to 59.95 s at 20 Hz
    EXPECT_EQ(t.head.f[sac::B], 0.0F);
    EXPECT_FLOAT_EQ(t.head.f[sac::E], 59.95F);
    // KUSER1 marks the steps done, which is how a later run knows them. The linear detrend, taper,
    // filter and resampling of this chain leave "QVltfs"; a demean alone leaves "QVm". The removal
    // of the response shows in IDEP instead.
    EXPECT_EQ(Field(t.head, sac::KUSER1), "QVltfs");
    // The values of the steps are kept beside the marks: the taper's 0.05 in USER6, the filter's
    // corners 0.05 and 2 in USER7 and USER8, and 4 corners in USER9, negative because the filter
    // ran with zero phase. A later run compares what it is asked with these.
    EXPECT_EQ(t.head.f[sac::USER(6)], 0.05F);
    EXPECT_EQ(t.head.f[sac::USER(7)], 0.05F);
    EXPECT_EQ(t.head.f[sac::USER(8)], 2.0F);
    EXPECT_EQ(t.head.f[sac::USER(9)], -4.0F);
    EXPECT_EQ(t.head.i[16], 7);  // IDEP: IVEL
    const fx::SacFile rad = fx::ReadSac(d / "sac/2010.100.10.00.00.QRV1.R.sac");
    ASSERT_TRUE(rad.ok);
    EXPECT_EQ(rad.head.f[sac::DELTA], 0.05F);
    EXPECT_EQ(rad.head.i[sac::NPTS], 1200);

    const auto before = fx::ReadTree(d / "sac");
    const fx::RunResult again = Process(d, chain);
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_TRUE(fx::ReadTree(d / "sac") == before);

    struct Case {
        std::vector<std::string> args;
        const char* said;
    };
    // Each case asks for a step the trace has had, with another value. The second band-pass
    // repeats the corners 0.05 and 2 and lacks only --zerophase: it asks for 4 where USER9 holds
    // -4, and that is enough to refuse it.
    const Case cases[] = {
        {{"--detrend", "demean"}, "its line was removed before; asked to remove its mean, it is left as it is"},
        {{"--taper", "0.1"}, "it was tapered over 0.05 before; asked 0.1, it is left as it is"},
        {{"--lowpass", "1"},
         "it was filtered before (corners 0.05, 2, -4 in USER7-9); asked a low-pass 1 Hz, 4 corners"},
        {{"--bandpass", "0.05,2"}, "asked a band-pass 0.05-2 Hz, 4 corners, it is left"},
        {{"--resample", "10"}, "it was resampled to 20 Hz before; asked 10 Hz, it is left as it is"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said);
        std::vector<std::string> args = c.args;
        args.push_back("sac/2010.100.10.00.00.QRV1.N.sac");  // a recorded component, not a rotation's
        const fx::RunResult bad = Process(d, args);
        EXPECT_EQ(bad.status, 1) << bad.err;
        EXPECT_TRUE(Has(bad.err, c.said)) << bad.err;
        // Compares the whole folder, so a changed neighbour or a temporary left behind fails as
        // well.
        EXPECT_TRUE(fx::ReadTree(d / "sac") == before);
    }

    // A step that comes before one already done.
    fx::TempDir e;
    WriteEvent(e, "s", 2000);
    // Needs no inventory, because filtering uses neither orientation nor response.
    ASSERT_EQ(Process(e, {"--lowpass", "5", "s"}).status, 0);
    const auto filtered = fx::ReadTree(e / "s");
    const fx::RunResult late = Process(e, {"--detrend", "demean", "s"});
    EXPECT_EQ(late.status, 1);
    EXPECT_TRUE(Has(late.err, "the detrend comes before the filter, which was done already")) << late.err;
    EXPECT_TRUE(fx::ReadTree(e / "s") == filtered);
}

// Command lines that name nothing are refused before any trace is touched; a corner at or
// above a trace's Nyquist frequency, and samples that are not numbers, leave it untouched.
TEST(Process, BadFilterAndResampleValuesAreRefused) {
    fx::TempDir d;
    WriteEvent(d, "s", 2000, 1.0F);  // N holds a NaN
    const auto before = fx::ReadTree(d / "s");
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* said;
    };
    // The cases with status 2 fail on the command line alone. Samples 0.01 s apart have a Nyquist
    // frequency of 0.5 / 0.01 = 50 Hz, so a corner of exactly 50 shows that the limit itself is
    // excluded. The high-pass has to stay last: it filters Z and E, and a case comparing the whole
    // folder could not follow it.
    const Case cases[] = {
        {{"--bandpass", "2,1"}, 2, "--bandpass takes two rising positive corners F1,F2 in Hz, not 2,1"},
        {{"--bandpass", "1"}, 2, "--bandpass takes two rising positive corners"},
        {{"--lowpass", "-3"}, 2, "--lowpass takes a positive corner in Hz, not -3"},
        {{"--lowpass", "3", "--highpass", "1"}, 2, "give one of --bandpass, --lowpass and --highpass"},
        {{"--lowpass", "3", "--corners", "0"}, 2, "--corners takes a whole number from 1 to 20, not 0"},
        {{"--corners", "3"}, 2, "--corners goes with --bandpass, --lowpass or --highpass"},
        {{"--zerophase"}, 2, "--zerophase goes with --bandpass, --lowpass or --highpass"},
        {{"--resample", "0"}, 2, "--resample takes a positive rate in Hz, not 0"},
        {{"--detrend", "mean"}, 2, "--detrend takes demean or linear, not mean"},
        {{"--lowpass", "50"}, 1, "the corner 50 Hz is not between 0 and the Nyquist frequency (50 Hz)"},
        {{"--highpass", "0.1"}, 1, "s/2010.100.10.00.00.QRV1.N.sac: it holds samples that are not finite numbers"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said);
        std::vector<std::string> args = c.args;
        args.push_back("s");
        const fx::RunResult r = Process(d, args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_TRUE(Has(r.err, c.said)) << r.err;
        if (c.status == 1) {
            // The traces of the other components were filtered; N stays as it was.
            EXPECT_EQ(fx::ReadTree(d / "s").at("2010.100.10.00.00.QRV1.N.sac"),
                      before.at("2010.100.10.00.00.QRV1.N.sac"));
        } else {
            EXPECT_TRUE(fx::ReadTree(d / "s") == before);
        }
    }
}

// --inventory with --pz and no traces: a pole-zero file for every channel epoch that records
// ground motion; a barometer and a mass position are passed over as what they are.
TEST(Process, ThePoleZeroFilesOfAWholeInventory) {
    fx::TempDir d;
    std::vector<XmlChannel> chans = Sensors();
    // Both are copies of the BHZ channel with its response, so only the code sets them apart. In
    // SEED codes the second letter D stands for pressure and M for mass position.
    XmlChannel pressure = chans[0], mass = chans[0];
    pressure.code = "BDF";
    mass.code = "VMZ";
    chans.push_back(pressure);
    chans.push_back(mass);
    fx::WriteText(d / "inv.xml", samplefiles::StationXmlText(chans));
    const fx::RunResult r = Process(d, {"--inventory", "inv.xml", "--pz", "pz"});
    EXPECT_EQ(r.status, 0) << r.err;
    const auto files = fx::ReadTree(d / "pz");
    EXPECT_EQ(files.size(), 4U);  // BHZ, BH1, BH2, and BH1's second epoch
    // The count alone would not show which channels were written, so the names are searched for
    // the two codes that must be missing.
    for (const auto& [name, text] : files) {
        EXPECT_EQ(name.find("BDF"), std::string::npos) << name;
        EXPECT_EQ(name.find("VMZ"), std::string::npos) << name;
    }
    EXPECT_TRUE(Has(r.err,
                    "2 channel epochs that record no ground motion (pressure, temperature, mass positions, "
                    "...) have no pole-zero file"))
        << r.err;
    EXPECT_TRUE(Has(r.err, "4 pole-zero files in pz")) << r.err;
}

// Rotation from what the cut knows: traces quarvel cut and nobody stamped rotate from their
// nominal orientation (the vertical states no azimuth and needs none), the vertical left as
// it is. An output that takes the name of a recorded component keeps the recording beside it.
TEST(Process, RotationFromTheCutsOwnOrientationKeepsEveryRecording) {
    fx::TempDir d;
    // Builds the archive, station list and event list that the cutter is pointed at next, all
    // inside the temporary folder.
    ASSERT_EQ(fx::Run({kBin + "/mkarchive", ".", "sac", "QRV1", "12"}, d.path(), "").status, 0);
    ASSERT_EQ(fx::Run({QUARVEL_BIN, "--station", "QRV1", "--stations", "vexa.stn", "--format", "sac", "--home",
                       "archive", "--out", "out", "--events", "events.lst", "--dist-root", "dist"},
                      d.path(), "")
                  .status,
              1);
    const std::string stem = d / "out/04123/2004.123.10.20.30.QRV1.";
    const std::string z = fx::ReadText(stem + "Z.sac");
    // The cut is expected to end with 1, so its status does not show that the vertical was
    // written. Without this check two missing files would compare as equal further down.
    ASSERT_FALSE(z.empty());
    // No inventory is given, so the orientations can come only from the headers the cutter wrote.
    const fx::RunResult r = Process(d, {"--rotate", "RTZ", "out"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fx::Exists(stem + "R.sac") && fx::Exists(stem + "T.sac")) << r.err;
    EXPECT_EQ(fx::ReadText(stem + "Z.sac"), z);

    // Horizontals 7 degrees off north, named N and E: ZNE writes the true N and E in their
    // place, and the recordings stay as N.sac.recorded and E.sac.recorded.
    fx::TempDir m;
    fx::WriteText(m / "inv.xml", samplefiles::StationXmlText(Sensors()));
    WriteEvent(m, "sac", 2000);
    const std::string n = m / "sac/2010.100.10.00.00.QRV1.N.sac";
    // Stamping is a run of its own, so the rotation below, which gets no inventory, has to take
    // the 7 and 97 degrees from the headers.
    ASSERT_EQ(Process(m, {"--inventory", "inv.xml", "sac"}).status, 0);
    // Read after the stamping: the recording kept beside the output is the stamped trace, not the
    // trace as first written.
    const std::string recordedN = fx::ReadText(n);
    const fx::RunResult zne = Process(m, {"--rotate", "ZNE", "sac"});
    EXPECT_EQ(zne.status, 0) << zne.err;
    EXPECT_EQ(fx::ReadText(n + ".recorded"), recordedN);
    EXPECT_NE(fx::ReadText(n), recordedN);
    // The computed component points to true north, 0 instead of the sensor's 7, under the name the
    // recording had.
    EXPECT_EQ(fx::ReadSac(n).head.f[sac::CMPAZ], 0.0F);
    const auto after = fx::ReadTree(m / "sac");
    // Now N.sac is a computed trace and the recording lies beside it under another name. Rotating
    // again must neither take the output for a recording nor overwrite the kept one with it.
    EXPECT_EQ(Process(m, {"--rotate", "ZNE", "sac"}).status, 0);
    EXPECT_TRUE(fx::ReadTree(m / "sac") == after);  // a second run changes nothing
}

namespace fs = std::filesystem;

// What quarvel-process refuses it names in one line, leaving the trace as it was: a header whose
// step words hold another program's text, resampling it can not do (under a time limit: the
// resampler's set-up for such ratios would not end), a trace with no sample, a back azimuth
// that is no angle, a removal without its inventory; a trace reached through a symbolic link
// is written where the link leads, and the link stays.
TEST(Process, WhatCanNotBeDoneIsRefusedAndNamed) {
    fx::TempDir d;
    // Writes a sound trace of 4000 samples at 100 Hz whose header the caller may spoil first. Only
    // the header is changed, not the samples, and the path is returned for the command line.
    const auto trace = [&](const std::string& name, const std::function<void(SacHeader&)>& change) {
        fx::SacSpec s;
        s.delta = 0.01F;
        s.samples = fx::Signal(4000, 0.01, 0, 1, 7);
        SacHeader h = fx::MakeSacHeader(s);
        change(h);
        fx::WriteSac(d / name, s, h);
        return d / name;
    };
    struct Case {
        std::vector<std::string> args;
        std::function<void(SacHeader&)> change;
        std::string said;
    };
    // The resampler limits the ratio of new to old rate. 1e-9 Hz from 100 Hz is a ratio of 1e-11,
    // and 20 Hz with a DELTA of 1e-30 is 2e-29, both below 1e-6. The other cases put foreign
    // values in the words that mark the steps, or set the sample count to 0.
    const Case cases[] = {
        {{"--bandpass", "0.5,2"},
         [](SacHeader& h) { std::memcpy(h.k + sac::KUSER1.offset, "abcdeg  ", 8); },
         "its KUSER1 holds \"abcdeg  \", text of another program, where the steps are marked; it is left as it is"},
        {{"--taper", "0.1"},
         [](SacHeader& h) { h.f[sac::USER(6)] = 2.0F; },
         "its USER6 holds 2, a value of another program, where the taper is marked"},
        {{"--resample", "1e-9"}, [](SacHeader&) {}, "outside the 1e-06 to 1e+06 the resampler serves"},
        {{"--resample", "20"},
         [](SacHeader& h) { h.f[sac::DELTA] = 1e-30F; },
         "outside the 1e-06 to 1e+06 the resampler serves"},
        {{"--detrend", "demean"}, [](SacHeader& h) { h.i[sac::NPTS] = 0; }, "it holds no samples; left untouched"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said);
        const std::string path = trace("t.sac", c.change);
        // A SAC header has 70 floats, 40 integers and 192 bytes of text: 110 x 4 + 192 = 632
        // bytes. Cutting the file there makes it agree with the sample count of 0.
        if (c.said.find("no samples") != std::string::npos) fx::WriteText(path, fx::ReadText(path).substr(0, 632));
        const std::string before = fx::ReadText(path);
        // Built by hand because Process puts the program first and here timeout has to lead. A run
        // stopped after 30 seconds returns timeout's own status, 124, and so fails the check for
        // 1.
        std::vector<std::string> argv{"timeout", "30", kBin + "/quarvel-process"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        argv.push_back(path);
        const fx::RunResult r = fx::RunSeparate(argv, d.path(), "");
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_TRUE(Has(r.err, c.said)) << r.err;
        EXPECT_TRUE(Has(r.err, "1 traces: 0 processed, 0 already done, 1 refused")) << r.err;
        EXPECT_EQ(fx::ReadText(path), before);
    }

    // Three components whose BAZ is no angle: no rotation.
    for (const char c : std::string("ZNE")) {
        fx::SacSpec s;
        s.kcmpnm = std::string("BH") + c;
        s.samples = fx::Signal(400, 0.01, 0, 1, 3);
        SacHeader h = fx::MakeSacHeader(s);
        // The value is finite, so a check for NaN or infinity would let it through; only a range
        // check stops it.
        h.f[sac::BAZ] = 1e30F;
        // The three orientations are proper ones, N at 0, E at 90 and Z upright, so the back
        // azimuth is the only obstacle to the rotation.
        h.f[sac::CMPAZ] = c == 'E' ? 90.0F : 0.0F;
        h.f[sac::CMPINC] = c == 'Z' ? 0.0F : 90.0F;
        fx::MakeDirs(d / "ev");
        fx::WriteSac(d / Format("ev/2010.100.10.00.00.ABC.%c.sac", c), s, h);
    }
    const fx::RunResult rot = Process(d, {"--rotate", "RTZ", d / "ev"});
    EXPECT_EQ(rot.status, 1);
    EXPECT_TRUE(Has(rot.err, "its back azimuth (BAZ 1e+30) is no angle; the event is not rotated")) << rot.err;
    EXPECT_FALSE(fx::Exists(d / "ev/2010.100.10.00.00.ABC.R.sac"));

    // The trace left by the last case is good enough here, since the missing inventory is found on
    // the command line and ends the run with 2.
    const fx::RunResult noInventory = Process(d, {"--remove-response", "VEL", d / "t.sac"});
    EXPECT_EQ(noInventory.status, 2);
    EXPECT_TRUE(Has(noInventory.err, "--remove-response needs --inventory FILE.xml")) << noInventory.err;

    // Through a link: the target gets the step, the link stays a link.
    const std::string target = trace("target.sac", [](SacHeader&) {});
    // The link holds a relative name, which is resolved from the folder the link lies in.
    ASSERT_EQ(symlink("target.sac", (d / "link.sac").c_str()), 0);
    const fx::RunResult linked = Process(d, {"--detrend", "demean", d / "link.sac"});
    EXPECT_EQ(linked.status, 0) << linked.err;
    // Renaming a finished temporary over the link's own name would turn it into a regular file and
    // leave the target without the step, so both the link and the target's mark are checked.
    EXPECT_TRUE(fs::is_symlink(d / "link.sac"));
    EXPECT_EQ(Field(fx::ReadSac(target).head, sac::KUSER1), "QVm");
}
