// Cutting SEG-Y and mini-SEED archives end to end, the distance file and the collected logs.
#include "tests/support/Quarvel.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <map>

namespace {

using fx::QuarvelRun;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Hourly SEG-Y files at 100 Hz whose samples are their index from 10:00 of day 123.
void SegyArchive(const QuarvelRun& q, const std::string& home, const std::string& stream, int hours, int form = 1) {
    // The stream number is part of the directory name, R123.01 for stream 01, so the run's answer
    // has to select the same stream to find these files.
    fx::MakeDirs(q / (home + "R123." + stream));
    for (int h = 0; h < hours; ++h) {
        // Both components get the same samples, so one expected series serves for both traces.
        for (char c : std::string("12")) {
            fx::SegySpec s;
            s.year = 2004;
            s.day = 123;
            s.hour = 10 + h;
            s.dataForm = form;
            s.bigEndian = h % 2 == 1;  // the byte order changes from file to file
            // 360000 samples are one hour at 100 Hz. Modulo 30000 the values stay below 32768 and
            // so fit the 16-bit form as well. As 360000 is 12 times 30000, every hour starts again
            // at 0.
            s.samples.resize(360000);
            for (int i = 0; i < 360000; ++i)
                s.samples[static_cast<std::size_t>(i)] = (h * 360000 + i) % 30000;
            char name[64];
            std::snprintf(name, sizeof name, "04.123.%02d.00.00.9017.%c", 10 + h, c);
            fx::WriteSegy(q / (home + "R123." + stream + "/" + name), s);
        }
    }
}

TEST(SegyArchive, CutsWritesDistanceLineAndCollectsLogs) {
    QuarvelRun q;
    // Hours 10 and 11 are written. The first event's window runs from one file into the next,
    // while the second event, at 15:00, lies outside the archive.
    SegyArchive(q, "data2004123/", "01", 2);
    fx::WriteText(q / "data2004123/2004123.9017.log", "soh\n");
    fx::WriteText(q / "data2004123/2004123.9017.err", "no errors\n");
    // ABC is listed here, so the output name carries it; without a matching list the name has
    // Unknown in that place.
    fx::WriteText(q / "vexa.stn", "XX ABC 35.5 104.25 1843 vault\n");
    fx::MakeDirs(q / "lists");
    // In each line the first time opens the window and the number after it is the length in
    // minutes; the second time names the output. So 10:58:00 with 4 reaches to 11:02:00, and
    // 10:50:07.3 gives 2004.123.10.50.07.
    fx::WriteText(
        q / "lists/run2004.txt",
        "2004 123 10 58 0 4 6.1 2.0 2004 123 10 50 7.3 38.32 142.37 24 47.1 231.9 5271 47.4 \"Near  Honshu\"\n"
        "2004 123 15 0 0 4 6.1 2.0 2004 123 14 50 0 1 2 3 4 5 6 7 \"no data\"\n");
    // The two blank answers take the defaults, vexa.stn as the station list and format 1, SEG-Y.
    // The last answer is the directory under which the distance file and the logs are gathered.
    const fx::RunResult r = q.Run({"ABC", "", "", "data2004123", "out", "lists/run2004.txt", "root"});
    // Status 1 is the normal end of a run; a fatal error in the dialogue gives 0.
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Has(r.out, "stream = 01\n"));
    for (char c : std::string("12")) {
        const fx::SacFile f = fx::ReadSac(q / (std::string("out/04123/2004.123.10.50.07.ABC.") + c + ".sac"));
        ASSERT_TRUE(f.ok) << c;
        // The trace opens one sample before 10:58:00, so it spans 240.01 s: 24001 steps at 100 Hz,
        // 24002 samples.
        ASSERT_EQ(f.head.i[sac::NPTS], 24002);
        // 10:57:59.99 to 11:02:00.00 across a seam and a change of byte order.
        const int first = 58 * 6000 - 1;
        // With first at 347999 the trace opens with the value 17999, and the 11:00 file takes over
        // at i = 12001 with 0. A sample lost or doubled at the seam would shift all that follows.
        for (int i = 0; i < 24002; ++i)
            ASSERT_EQ(f.samples[static_cast<std::size_t>(i)], static_cast<float>((first + i) % 30000)) << i;
        EXPECT_EQ(f.head.i[sac::NZMIN], 57);
        EXPECT_EQ(f.head.i[sac::NZMSEC], 990);
    }
    // The event without data leaves no line here. The file is named after the event list, without
    // its directory and ending.
    EXPECT_EQ(fx::ReadText(q / "root/DIST-files/run2004.dist"),
              "2004 123 10 50 07.3  38.320  142.370  24.0 6.1 2.0  47.400 231.9 Near  Honshu\n");
    EXPECT_EQ(fx::ReadText(q / "root/LOG-files/run2004.9017.log"), "soh\n");
    EXPECT_EQ(fx::ReadText(q / "root/ERR-files/run2004.9017.err"), "no errors\n");
    // The run's own log is filed under the station name, and the copy has to be complete.
    EXPECT_EQ(fx::ReadText(q / "root/ABC/run2004.slice.log"), q.Log());
    EXPECT_EQ(fx::ModeOf(q / "root/LOG-files/run2004.9017.log"), 0755U);
    EXPECT_TRUE(Has(r.out, "\\cp slice.log root/ABC/run2004.slice.log \n"));
    EXPECT_TRUE(Has(r.out, "\\cp data2004123/*.9017.log root/LOG-files/run2004.9017.log \n"));
    EXPECT_FALSE(Has(q.Log(), "\\cp"));  // the copies come after the log is closed
    EXPECT_TRUE(Has(q.Log(), "Event: 2004 123 14:50 -- \n"));
}

TEST(SegyArchive, StreamAnswers) {
    struct Case {
        std::string answer;
        std::string stream;
    };
    // An unusable stream, 9 or x, falls back to 01 just like an answer that gives none. The
    // archive is built for the expected stream alone, so a wrong choice would find no data.
    for (const Case& c : {Case{"3, data2004123", "03"}, Case{"9, data2004123", "01"}, Case{"x, data2004123", "01"},
                          Case{"data2004123", "01"}}) {
        SCOPED_TRACE(c.answer);
        QuarvelRun q;
        // Form 2 writes 16-bit samples, where the test above has 32-bit ones.
        SegyArchive(q, "data2004123/", c.stream, 1, 2);
        fx::WriteText(q / "e.lst", "2004 123 10 10 0 1 0 0 2004 123 10 5 0 0 0 0 0 0 0 0 \"r\"\n");
        // The empty last answer puts DIST-files and the station directory straight into the run's
        // own directory.
        const fx::RunResult r = q.Run({"ABC", "", "1", c.answer, "out", "e.lst", ""});
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(Has(r.out, "stream = " + c.stream + "\n"));
        // One minute from 10:10:00, opened one sample early: 60.01 s at 100 Hz are 6001 steps,
        // 6002 samples.
        EXPECT_EQ(fx::ReadSac(q / "out/04123/2004.123.10.05.00.Unknown.1.sac").head.i[sac::NPTS], 6002);
        // No recorder header has a number other than 9017; the run log is still collected.
        EXPECT_TRUE(fx::Exists(q / "DIST-files/e.dist"));
        EXPECT_TRUE(fx::Exists(q / "Unknown/e.slice.log"));
    }
    QuarvelRun q;
    // Four answers are enough, because a directory that does not exist ends the dialogue. The
    // stream is reported before the directory is checked.
    const fx::RunResult r = q.Run({"ABC", "", "", "2, /no/such/dir"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(Has(r.out, "stream = 02\n\t/no/such/dir/ is not valid directory!\n"));
}

TEST(SegyArchive, RealRecorderFileReadInPlace) {
    const std::string real = QUARVEL_REAL_DATA "/segy/04.322.18.06.46.92C3.1.coords1.segy";
    if (!fx::Exists(real)) GTEST_SKIP() << "real data not present: " << real;
    QuarvelRun q;
    // Day 322 and stream 01, the default for an answer without a stream number.
    fx::MakeDirs(q / "home/R322.01");
    // Its name has extra dots: a link under the long-form name reads it in place.
    ASSERT_EQ(symlink(real.c_str(), (q / "home/R322.01/04.322.18.06.46.92C3.1").c_str()), 0);
    fx::WriteText(q / "e.lst", "2004 322 18 6 48 1 0 0 2004 322 18 0 0 0 0 0 0 0 0 0 \"r\"\n");
    const fx::RunResult r = q.Run({"ABC", "", "", "home", "out", "e.lst", "root"});
    EXPECT_EQ(r.status, 1);
    const fx::SacFile f = fx::ReadSac(q / "out/04322/2004.322.18.00.00.Unknown.1.sac");
    ASSERT_TRUE(f.ok);
    // 18:06:47.995 to the file's last sample at 18:06:56.605.
    EXPECT_EQ(f.head.i[sac::NPTS], 862);
    EXPECT_EQ(f.head.i[sac::NZSEC], 47);
    EXPECT_EQ(f.head.i[sac::NZMSEC], 995);
    // inst_no 0x92C3 is negative as a signed 16-bit number.
    EXPECT_TRUE(Has(r.out, "\\cp home/*.-27965.log root/LOG-files/e.-27965.log \n"));
}

// A converter that records each call, then runs the project's own.
std::string CountingConverter(const QuarvelRun& q) {
    fx::MakeDirs(q / "bin");
    // The script notes its first argument, the archive file, and hands over with exec, so exit
    // status and messages are the real converter's. The quotes round $@ keep a name with blanks or
    // shell characters in one piece.
    fx::WriteText(q / "bin/ms2sac", std::string("#!/bin/sh\necho \"$1\" >> ") + (q / "calls") + "\nexec " +
                                        QUARVEL_BIN_DIR + "/ms2sac \"$@\"\n");
    chmod((q / "bin/ms2sac").c_str(), 0755);
    // The script's directory comes first, so the name ms2sac finds it before an installed
    // converter.
    return "PATH=" + (q / "bin") + ":/usr/bin:/bin";
}

TEST(MSeedArchive, CutsAcrossADayBoundaryAndReusesConversions) {
    const std::string real = QUARVEL_REAL_DATA "/mseed/";
    if (!fx::Exists(real)) GTEST_SKIP() << "real data not present: " << real;
    QuarvelRun q;
    // 200 Hz from 2007-12-31 23:59:59.915 for 20.6 s; its hour code N names 23:00.
    fx::MakeDirs(q / "ms/D071231");
    // A shell reading this name unquoted would split it at the blank and the semicolon and try to
    // run E. The path has to reach the converter unchanged.
    ASSERT_EQ(symlink((real + "BW.BGLD.__.EHE.D.2008.001.first_10_records").c_str(),
                      (q / "ms/D071231/BGLN x;$(E).E").c_str()),
              0);
    // One hour code 0 and one base name for two recordings of other days.
    fx::MakeDirs(q / "ms/D801225");
    fx::MakeDirs(q / "ms/d191231");
    ASSERT_EQ(symlink((real + "Int16-encoded.mseed").c_str(), (q / "ms/D801225/XXX0.LHE").c_str()), 0);
    ASSERT_EQ(symlink((real + "05743.SS..GHZ.148").c_str(), (q / "ms/d191231/XXX0.LHE").c_str()), 0);
    fx::MakeDirs(q / "Tmpdirrr");
    // The working directory already exists and is not empty; the run has to cope with that and
    // still remove it at the end.
    fx::WriteText(q / "Tmpdirrr/left-over.sac", "from an earlier run");
    // Events a and b are 10 s apart in the same recording, so b shows whether a's conversion is
    // used again. Day 360 of the leap year 1980 is 25 December, hence D801225 for event c.
    fx::WriteText(q / "e.lst",
                  "2008 1 0 0 0 1 0 0 2008 1 0 0 0 0 0 0 0 0 0 0 \"a\"\n"
                  "2008 1 0 0 10 1 0 0 2008 1 0 0 10 0 0 0 0 0 0 0 \"b\"\n"
                  "1980 360 0 5 0 1 0 0 1980 360 0 5 0 0 0 0 0 0 0 0 \"c\"\n");
    const fx::RunResult r = q.Run({"ABC", "", "5", "ms", "out", "e.lst", "root"}, {CountingConverter(q)});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_FALSE(fx::Exists(q / "Tmpdirrr"));
    EXPECT_FALSE(fx::Exists(q / "root/LOG-files"));
    // Converted once for the two events of 2008, and anew for the other file of the same name.
    EXPECT_EQ(fx::ReadText(q / "calls"),
              (q / "ms/D071231/BGLN x;$(E).E").substr(q.dir().path().size() + 1) + "\n" + "ms/D801225/XXX0.LHE\n");

    const fx::SacFile a = fx::ReadSac(q / "out/08001/2008.001.00.00.00.Unknown.E.sac");
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(a.head.i[sac::NZYEAR], 2007);
    EXPECT_EQ(a.head.i[sac::NZJDAY], 365);
    EXPECT_EQ(a.head.i[sac::NZSEC], 59);
    EXPECT_EQ(a.head.i[sac::NZMSEC], 995);
    // The recording has 20.6 s x 200 Hz = 4120 samples. The 16 before 23:59:59.995, 0.08 s in
    // steps of 5 ms, are left out, and the trace stops with the data, well before the minute is
    // over.
    EXPECT_EQ(a.head.i[sac::NPTS], 4120 - 16);  // from 23:59:59.995 to the end of the recording
    const fx::SacFile c = fx::ReadSac(q / "out/80360/1980.360.00.05.00.Unknown.E.sac");
    ASSERT_TRUE(c.ok);
    EXPECT_EQ(c.head.i[sac::NPTS], 61);  // 1 s sampling at .32: 00:04:59.32 to 00:05:59.32
    EXPECT_EQ(fx::ReadText(q / "root/DIST-files/e.dist").size() > 0, true);
}

TEST(MSeedArchive, WhatTheConverterSaysIsLoggedWithTheArchiveFile) {
    const std::string real = QUARVEL_REAL_DATA "/mseed/";
    if (!fx::Exists(real)) GTEST_SKIP() << "real data not present: " << real;
    QuarvelRun q;
    fx::MakeDirs(q / "ms/D071231");
    const std::string whole = fx::ReadText(real + "BW.BGLD.__.EHE.D.2008.001.first_10_records");
    fx::WriteText(q / "ms/D071231/BGLN.E", whole.substr(0, whole.size() - 100));
    fx::WriteText(q / "e.lst", "2008 1 0 0 0 1 0 0 2008 1 0 0 0 0 0 0 0 0 0 0 \"a\"\n");
    const fx::RunResult r = q.Run({"ABC", "", "5", "ms", "out", "e.lst", "root"}, {CountingConverter(q)});
    EXPECT_EQ(r.status, 1) << r.out;
    const std::string log = q.Log();
    EXPECT_NE(log.find("\tError: ms2sac: ms/D071231/BGLN.E: "), std::string::npos) << log;
    EXPECT_NE(log.find("; the file is passed over!\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("Tmpdirrr"), std::string::npos) << log;
    EXPECT_EQ(fx::ReadText(q / "slice.outcome"),
              "traces 0\nerrors 1\nwarnings 1\nunusable ms/D071231/BGLN.E\nevents 1\nempty 1 0 1 0\nwindow "
              "2008.001.00.00.00 E 60.000 "
              "0.000 0 0.000\n");
}

// A file that is not mini-SEED: named in one line of text, with one "Error: ".
TEST(MSeedArchive, AConverterErrorIsLoggedWithOneErrorWord) {
    QuarvelRun q;
    fx::MakeDirs(q / "ms/D071231");
    fx::WriteText(q / "ms/D071231/BGLN.E", std::string(4096, 'x'));
    fx::WriteText(q / "e.lst", "2008 1 0 0 0 1 0 0 2008 1 0 0 0 0 0 0 0 0 0 0 \"a\"\n");
    const fx::RunResult r = q.Run({"ABC", "", "5", "ms", "out", "e.lst", "root"}, {CountingConverter(q)});
    EXPECT_EQ(r.status, 1) << r.out;
    const std::string log = q.Log();
    // One line that says what the file is not, and none of its bytes.
    EXPECT_NE(log.find("\tError: ms2sac: ms/D071231/BGLN.E is not a mini-SEED file: it does not begin with a "
                       "record; the file is passed over!\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("xxxx"), std::string::npos) << log;
    EXPECT_EQ(log.find("Error: Error:"), std::string::npos) << log;
}

}  // namespace

namespace {

// Links every file of `from` into `to`, or, with `decoy`, writes a file that is no archive file
// under each name.
void Fill(const std::string& from, const std::string& to, bool decoy) {
    fx::MakeDirs(to);
    for (const auto& [name, bytes] : fx::ReadTree(from)) {
        const std::string at = to + "/" + name;
        if (decoy) {
            fx::WriteText(at, std::string(4096, 'x'));
        } else {
            ASSERT_EQ(symlink((from + "/" + name).c_str(), at.c_str()), 0) << at;
        }
    }
}

}  // namespace

// One archive made by mkarchive, laid out in day folders as each layout allows (the files
// linked in place, decoys where a folder must not be read), cut, and compared with the same
// files in the layout's other form.
TEST(DayFolders, EveryLayoutCutsAlikeInEitherFormOfItsDayFolders) {
    fx::TempDir made;
    for (const char* kind : {"segy", "sac", "mseed"}) {
        fx::MakeDirs(made / kind);
        ASSERT_EQ(fx::Run({QUARVEL_BIN_DIR "/mkarchive", ".", kind, "QRV1", "12"}, made / kind, "").status, 0) << kind;
    }
    const std::string segy = made / "segy/archive/R123.01";
    const std::string sac = made / "sac/archive";
    const std::string ms = made / "mseed/archive/D040502";
    struct Case {
        std::string name;
        std::string kind;
        std::string format;
        std::vector<std::pair<std::string, std::string>> folders;  // folder, its made files ("" for decoys)
        std::string same;                                          // the case whose cuts these must equal
    };
    const std::vector<Case> cases{
        {"SEG-Y R<ddd>.<stream>", "segy", "1", {{"R123.01", segy}}, ""},
        {"SAC flat", "sac", "2", {{"", sac}}, ""},
        {"SAC yyyy/yyddd", "sac", "3", {{"2004/04123", sac}}, "SAC flat"},
        {"mini-SEED D", "mseed", "5", {{"D040502", ms}}, ""},
        {"mini-SEED d", "mseed", "5", {{"d040502", ms}}, "mini-SEED D"},
        {"mini-SEED D beside d", "mseed", "5", {{"D040502", ms}, {"d040502", ""}}, "mini-SEED D"},
    };
    std::map<std::string, std::map<std::string, std::string>> cut;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QuarvelRun q;
        for (const auto& [folder, files] : c.folders)
            Fill(files.empty() ? ms : files, q / ("archive/" + folder), files.empty());
        fx::WriteText(q / "e.lst", fx::ReadText(made / (c.kind + "/events.lst")));
        fx::WriteText(q / "vexa.stn", fx::ReadText(made / (c.kind + "/vexa.stn")));
        fx::MakeDirs(q / "bin");
        ASSERT_EQ(symlink(QUARVEL_BIN_DIR "/ms2sac", (q / "bin/ms2sac").c_str()), 0);
        const fx::RunResult r = q.Run({"QRV1", "", c.format, "archive", "out", "e.lst", "root"},
                                      {"PATH=" + (q / "bin") + ":/usr/bin:/bin"});
        EXPECT_EQ(r.status, 1) << r.out;
        const std::string log = q.Log();
        EXPECT_FALSE(Has(log, "Warning")) << log.substr(0, 2000);
        EXPECT_FALSE(Has(log, "//")) << log.substr(0, 2000);
        cut[c.name] = fx::ReadTree(q / "out");
        // The first quake's window, 10:25:37 for 30 minutes, lies in the 12 hours: three components.
        EXPECT_EQ(cut[c.name].size(), 3U);
        for (const auto& [name, bytes] : cut[c.name]) {
            ASSERT_GT(bytes.size(), 632U) << name;
            EXPECT_EQ(fx::ReadSac(q / ("out/" + name)).head.i[sac::NPTS], 180001) << name;
        }
        if (!c.same.empty()) {
            EXPECT_TRUE(cut[c.name] == cut[c.same]) << "differs from " << c.same;
        }
    }
}

// A full disk under the run log or the distance file (both on /dev/full here) is said on the
// console, recorded in the outcome, and the run is not reported as complete.
TEST(RunFiles, AFailedWriteOfTheLogOrTheDistanceFileIsNoCompleteRun) {
    struct Case {
        const char* what;
        bool log, dist;
    };
    for (const Case& c :
         {Case{"the log", true, false}, Case{"the distance file", false, true}, Case{"neither", false, false}}) {
        SCOPED_TRACE(c.what);
        QuarvelRun q;
        // A SAC archive: no log is copied (a copy of /dev/full would never end).
        fx::SacSpec spec;
        spec.hour = 10;
        spec.samples.assign(360000, 1.0F);
        fx::MakeDirs(q / "data");
        fx::WriteSac(q / "data/2004.123.10.00.00.ABC.Z.sac", spec);
        fx::WriteText(q / "e.lst", "2004 123 10 10 0 1 0 0 2004 123 10 5 0 0 0 0 0 0 0 0 \"r\"\n");
        if (c.log) {
            ASSERT_EQ(symlink("/dev/full", (q / "slice.log").c_str()), 0);
        }
        fx::MakeDirs(q / "root/DIST-files");
        if (c.dist) {
            ASSERT_EQ(symlink("/dev/full", (q / "root/DIST-files/e.dist").c_str()), 0);
        }
        const fx::RunResult r = q.Run({"ABC", "", "2", "data", "out", "e.lst", "root"});
        const std::string outcome = fx::ReadText(q / "slice.outcome");
        EXPECT_EQ(fx::ReadTree(q / "out").size(), 1U) << r.out;
        if (!c.log && !c.dist) {
            EXPECT_EQ(r.status, 1) << r.out;
            EXPECT_TRUE(Has(r.out, "Finished! The log information is save in slice.log.\n"));
            EXPECT_FALSE(Has(outcome, "unwritten"));
            continue;
        }
        const std::string file = c.log ? "slice.log" : "root/DIST-files/e.dist";
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(Has(r.out, "\tError: " + file + " could not be written whole (No space left on device)!\n"))
            << r.out;
        EXPECT_TRUE(Has(r.out, "Not finished: a file of the run could not be written whole (see above).\n")) << r.out;
        EXPECT_FALSE(Has(r.out, "Finished! The log information is save in slice.log."));
        EXPECT_TRUE(Has(outcome, "unwritten " + file + "\n")) << outcome;
    }
}
