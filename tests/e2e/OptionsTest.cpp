// Answers on the command line: the same run as on the console, the same judgement of each
// answer, and usage errors that start nothing.
#include "tests/support/Quarvel.h"

#include <gtest/gtest.h>

namespace {

using fx::QuarvelRun;

// Plain substring search, case and spaces included; an empty part counts as found.
bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The first five fields are the window's begin (year, day, hour, minute, seconds: 10:01:00). The
// origin time follows from the ninth field on, 10:02:00.5, and that time names the cut files, as
// in 2004.123.10.02.00. The line ends with its own newline, so further event lines can be appended
// directly.
const char* kEvent =
    "2004 123 10 1 0 2 6.1 2.0 2004 123 10 2 0.5 38.32 142.37 24 47.1 231.9 5271 47.4 \"Near Honshu\" P 60.25\n";

// Writes the three component files, the station list and the event list under the names that kAll
// and the console answers use; change a name here and both must follow. The folder is made before
// the files that go into it. Each component's letter code goes into its signal (Z 90, N 78, E 69),
// the same in each directory, which lets the outputs of two runs be compared byte for byte.
void SmallSacArchive(const QuarvelRun& q) {
    fx::MakeDirs(q / "arch");
    for (char c : std::string("ZNE")) {
        fx::SacSpec s;
        s.hour = 10;
        s.samples = fx::Signal(60000, 0.01, 0, 100, static_cast<unsigned>(c));
        fx::WriteSac(q / (std::string("arch/2004.123.10.00.00.ABC.") + c + ".sac"), s);
    }
    fx::WriteText(q / "vexa.stn", "XX ABC 35.5 104.25 1843 vault\n");
    fx::WriteText(q / "events.lst", kEvent);
}

// Runs the program inside q's directory, so relative names such as arch and events.lst resolve
// there. With the default empty input, a question that no option answers finds nothing to read.
fx::RunResult WithOptions(const QuarvelRun& q, const std::vector<std::string>& options, const std::string& input = "") {
    std::vector<std::string> argv = {QUARVEL_BIN};
    argv.insert(argv.end(), options.begin(), options.end());
    return fx::RunSeparate(argv, q.dir().path(), input);
}

// Name and value alternate, in the order the console asks its questions.
// BadValuesEndTheRunAsBadConsoleAnswersDo walks the list in steps of two and stops at the bad
// option, so both the pairing and the order matter. The format sac stands for the console answer
// 2.
const std::vector<std::string> kAll = {"--station", "ABC",        "--stations",  "vexa.stn", "--format",
                                       "sac",       "--home",     "arch",        "--out",    "out",
                                       "--events",  "events.lst", "--dist-root", "dist"};

TEST(Options, EveryAnswerGivenCutsWhatTheConsoleCuts) {
    QuarvelRun console;
    SmallSacArchive(console);
    // Status 1 is what a completed run returns here. The assertion stops the test early, since a
    // failed console run would leave nothing to compare with.
    ASSERT_EQ(console.Run({"ABC", "vexa.stn", "2", "arch", "out", "events.lst", "dist"}).status, 1);

    QuarvelRun q;
    SmallSacArchive(q);
    const fx::RunResult r = WithOptions(q, kAll);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    // Each answer stands after its prompt, as typed.
    EXPECT_TRUE(Has(r.out, "Input Station Name:ABC\nInput station list file (vexa.stn):vexa.stn\n")) << r.out;
    EXPECT_TRUE(Has(r.out, "Dir of source sac:arch\nDir of sliced sac:out\n")) << r.out;
    for (char c : std::string("ZNE")) {
        // The folder is the two-digit year and the day, 04 and 123. The file takes the origin time
        // with its fraction dropped: 10:02:00.5 gives 10.02.00, not the window's begin at 10:01.
        const std::string name = std::string("out/04123/2004.123.10.02.00.ABC.") + c + ".sac";
        ASSERT_TRUE(fx::Exists(q / name)) << name;
        // Compared inside EXPECT_TRUE so that a mismatch prints the file name instead of two
        // binary traces.
        EXPECT_TRUE(fx::ReadText(q / name) == fx::ReadText(console / name)) << name;
    }
    EXPECT_EQ(fx::ReadText(q / "dist/DIST-files/events.dist"), fx::ReadText(console / "dist/DIST-files/events.dist"));
    // The two runs work in different directories, so this holds as long as the log carries nothing
    // peculiar to one run, such as its directory or how the answers came in.
    EXPECT_EQ(q.Log(), console.Log());
}

TEST(Options, QuestionsWithoutAnOptionAreAskedOnTheConsole) {
    QuarvelRun q;
    SmallSacArchive(q);
    // The options come in both spellings, --format=2 and --station ABC. The input answers the
    // remaining questions in console order: station list, source folder, output folder, dist root.
    // A question asked although its option was given would take the wrong line.
    const fx::RunResult r =
        WithOptions(q, {"--format=2", "--station", "ABC", "--events", "events.lst"}, "vexa.stn\narch\nout\ndist\n");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(fx::Exists(q / "out/04123/2004.123.10.02.00.ABC.Z.sac"));
}

// A given answer is judged as the same console answer: same message, same status.
TEST(Options, BadValuesEndTheRunAsBadConsoleAnswersDo) {
    struct Case {
        const char* option;
        std::string value;
        std::vector<std::string> console;  // the answers up to and including the bad one
        const char* message;
    };
    // The length cases lie beyond their limits: ABCDEFGHIJ has 10 characters against 9, the output
    // folder 300 against 255. An empty console list means that the case is checked through the
    // option alone.
    const Case cases[] = {
        {"--station", "ABCDEFGHIJ", {"ABCDEFGHIJ"}, "\tError: the answer is longer than 9 characters!\n"},
        {"--home", "nowhere", {"ABC", "vexa.stn", "2", "nowhere"}, "nowhere/ is not valid directory!\n"},
        {"--events",
         "none.lst",
         {"ABC", "vexa.stn", "2", "arch", "out", "none.lst"},
         "\tError: none.lst can not be opened!\n"},
        {"--out", std::string(300, 'o'), {}, "\tError: the answer is longer than 255 characters!\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        QuarvelRun q;
        SmallSacArchive(q);
        // Options for every question before the bad one, and the bad one.
        std::vector<std::string> options;
        // For --home this collects --station ABC --stations vexa.stn --format sac, and then --home
        // nowhere is added. Later questions get no option, so the run has to end at the bad answer
        // itself.
        for (std::size_t i = 0; i + 1 < kAll.size(); i += 2) {
            if (kAll[i] == c.option) break;
            options.push_back(kAll[i]);
            options.push_back(kAll[i + 1]);
        }
        options.emplace_back(c.option);
        options.emplace_back(c.value);
        const fx::RunResult r = WithOptions(q, options);
        // A refused answer ends with status 0, unlike the 1 of a completed run and the 2 of a
        // usage error.
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(Has(r.out, c.message)) << r.out;
        if (!c.console.empty()) {
            QuarvelRun console;
            SmallSacArchive(console);
            const fx::RunResult t = console.Run(c.console);
            EXPECT_EQ(t.status, 0);
            EXPECT_TRUE(Has(t.out, c.message)) << t.out;
        }
    }
}

TEST(Options, UsageErrorsStartNoRun) {
    // In turn: an unknown long option, an option without its value, a stray argument after a valid
    // pair, and an unknown short option.
    for (const std::vector<std::string>& bad :
         std::vector<std::vector<std::string>>{{"--colour"}, {"--station"}, {"--events", "e.lst", "extra"}, {"-x"}}) {
        SCOPED_TRACE(bad[0]);
        QuarvelRun q;
        const fx::RunResult r = WithOptions(q, bad);
        EXPECT_EQ(r.status, 2);
        // Empty standard output shows that not even the first prompt was printed.
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(Has(r.err, "Usage: quarvel [OPTION]...")) << r.err;
        EXPECT_FALSE(fx::Exists(q / "slice.log"));
    }
    QuarvelRun q;
    const fx::RunResult help = WithOptions(q, {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(Has(help.out, "--dist-root DIR")) << help.out;
    // The version macro has to be a string literal, because it is joined to its neighbours at
    // compile time.
    EXPECT_EQ(WithOptions(q, {"--version"}).out, "quarvel " QUARVEL_VERSION_TEXT "\n");
    EXPECT_FALSE(fx::Exists(q / "slice.log"));
}

TEST(Options, SegyStreamAndAHomeWithACommaInItsName) {
    QuarvelRun q;
    // The folder name carries the day and the stream, 123 and 02; the option is given as 2 and
    // reported as 02.
    fx::MakeDirs(q / "seg,y/R123.02");
    for (char c : std::string("123")) {
        fx::SegySpec s;
        s.year = 2004;
        s.day = 123;
        s.hour = 10;
        s.samples.assign(60000, 7);
        fx::WriteSegy(q / (std::string("seg,y/R123.02/04.123.10.00.00.9017.") + c), s);
    }
    fx::WriteText(q / "vexa.stn", "XX ABC 35.5 104.25 1843 vault\n");
    fx::WriteText(q / "events.lst", kEvent);
    const fx::RunResult r =
        WithOptions(q, {"--station", "ABC", "--stations", "vexa.stn", "--format", "segy", "--stream", "2", "--home",
                        "seg,y", "--out", "out", "--events", "events.lst", "--dist-root", "dist"});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(Has(r.out, "stream = 02\n")) << r.out;
    // The exact count makes a shift of one sample at either edge of the window show up. The name
    // also carries the station given as ABC, not the 9017 of the source files.
    EXPECT_EQ(fx::ReadSac(q / "out/04123/2004.123.10.02.00.ABC.1.sac").head.i[sac::NPTS], 12002);
}

// Wrong command lines of every program, refused before any work: a value that names nothing,
// an impossible number, an option without the one it belongs to. One line on standard error
// naming the option and the value, status 2, nothing written. (The dialogue's own answers keep
// their messages: a console answer 7 to the format menu still ends the run as before.)
TEST(Options, WrongCommandLinesAreRefusedBeforeAnyWork) {
    struct Case {
        std::vector<std::string> argv;
        // Looked for as a part of standard error, so an entry may leave out the end of a long
        // message.
        std::string said;
    };
    const std::string events = std::string(QUARVEL_BIN_DIR) + "/quarvel-events";
    const std::string process = std::string(QUARVEL_BIN_DIR) + "/quarvel-process";
    const std::string quarvel = QUARVEL_BIN;
    const std::vector<Case> cases = {
        {{quarvel, "--format", "sacc"},
         "quarvel: --format sacc names no format: give 1 to 6, segy, sac, sac-kel, "
         "sac-gse, mseed or sds\n"},
        {{quarvel, "--format", "SAC"}, "quarvel: --format SAC names no format"},
        {{quarvel, "--format", "1x"}, "quarvel: --format 1x names no format"},
        {{quarvel, "--format", "segy2"}, "quarvel: --format segy2 names no format"},
        {{quarvel, "--format", "7"}, "quarvel: --format 7 names no format"},
        {{events, "--station", "A", "--stations", "s", "--length", "0", "c"},
         "quarvel-events: --length 0 is not a whole number of minutes from 1 to 527040\n"},
        {{events, "--station", "A", "--stations", "s", "--min-dist", "90", "--max-dist", "30", "c"},
         "quarvel-events: --min-dist 90 is beyond --max-dist 30\n"},
        {{events, "--station", "A", "--stations", "s", "--min-mag", "7", "--max-mag", "5", "c"},
         "quarvel-events: --min-mag 7 is above --max-mag 5\n"},
        {{events, "--station", "A", "--stations", "s", "--before", "x", "c"},
         "quarvel-events: --before x is not a number\n"},
        {{process, "--rotate", "RTZ", "--pre-filt", "1,2,3,4", "t.sac"},
         "quarvel-process: --pre-filt 1,2,3,4 goes with --remove-response\n"},
        {{process, "--rotate", "RTZ", "--water-level", "40", "t.sac"},
         "quarvel-process: --water-level 40 goes with --remove-response\n"},
        {{process, "--rotate", "RTZ", "--incidence", "20", "t.sac"},
         "quarvel-process: --incidence 20 goes with --rotate LQT\n"},
        {{process, "--rotate", "RTZ", "--select", "00.BH", "t.sac"},
         "quarvel-process: --select 00.BH goes with --inventory\n"},
        {{process, "--rotate", "XYZ", "t.sac"}, "quarvel-process: --rotate XYZ: give ZNE, RTZ or LQT\n"},
        {{process, "--lowpass", "0", "t.sac"}, "quarvel-process: --lowpass takes a positive corner in Hz, not 0\n"},
    };
    for (const Case& c : cases) {
        // Each case needs at least two arguments after the program, or this label reads past the
        // end of argv.
        SCOPED_TRACE(c.argv[1] + " " + c.argv[2]);
        // The directory starts empty, so the files named on these command lines do not exist; the
        // expected message must come from checking the options, not from a failed open.
        fx::TempDir d;
        const fx::RunResult r = fx::RunSeparate(c.argv, d.path(), "");
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(Has(r.err, c.said)) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_TRUE(fx::ReadTree(d.path()).empty());
    }
}

// A run from the command line says why some events gave no trace, on standard error and in
// slice.outcome: one found no archive file in its search range, one found a file that ends
// before its window. A run from the console keeps its console text.
TEST(Options, EmptyResultsAreExplained) {
    QuarvelRun q;
    SmallSacArchive(q);
    // The second event's window begins at 12:00 on day 123, after the archive's data that start at
    // 10:00; the third falls on day 200, which has no file. The first still gives its traces,
    // hence 2 of 3.
    fx::WriteText(q / "events.lst", std::string(kEvent) +
                                        "2004 123 12 0 0 1 5.0 0 2004 123 11 55 0 1 2 3 4 5 6 7 8 \"after the data\"\n"
                                        "2004 200 0 0 0 1 5.0 0 2004 200 0 0 0 1 2 3 4 5 6 7 8 \"no file\"\n");
    const fx::RunResult r = WithOptions(q, kAll);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.err,
              "quarvel: 2 of 3 events gave no trace: 1 found no archive file in their search range, 1 found files "
              "but no sample in their window\n");
    // After the total of 2 come the counts by cause, in the order of the message above: 1 without
    // a file, 1 without a sample. The leading newline ties the match to the start of a line.
    EXPECT_TRUE(Has(fx::ReadText(q / "slice.outcome"), "\nevents 3\nempty 2 1 1 0\n"))
        << fx::ReadText(q / "slice.outcome");
    // Reuses the same directory and events, so the answers' source is what differs from the run
    // above.
    const fx::RunResult console = q.Run({"ABC", "vexa.stn", "2", "arch", "out", "events.lst", "dist"});
    EXPECT_EQ(console.status, 1);
    EXPECT_FALSE(Has(console.out, "gave no trace")) << console.out;
}

}  // namespace

// The sample-archive tool takes --help as a question, and any other option as none: it never
// writes an archive into a folder named like an option.
TEST(Mkarchive, HelpAndOptionsWriteNoArchive) {
    fx::TempDir d;
    const fx::RunResult help = fx::RunSeparate({QUARVEL_BIN_DIR "/mkarchive", "--help"}, d.path(), "");
    EXPECT_EQ(help.status, 0);
    // A find position of 0 means that the text begins with the usage line.
    EXPECT_EQ(help.out.rfind("usage: mkarchive <directory>", 0), 0U) << help.out;
    // Here -x stands where the directory is expected, followed by a valid format, so taking it for
    // a folder name would create an archive there.
    const fx::RunResult other = fx::RunSeparate({QUARVEL_BIN_DIR "/mkarchive", "-x", "sac"}, d.path(), "");
    EXPECT_EQ(other.status, 2);
    EXPECT_TRUE(other.err.find("mkarchive: -x is no option") != std::string::npos) << other.err;
    EXPECT_FALSE(fx::Exists(d / "--help"));
    EXPECT_FALSE(fx::Exists(d / "-x"));
}
