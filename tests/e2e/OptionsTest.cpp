// Answers on the command line: the same run as on the console, the same judgement of each
// answer, and usage errors that start nothing.
#include "tests/support/Quarvel.h"

#include <gtest/gtest.h>

namespace {

using fx::QuarvelRun;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// One event line, shared by the tests that reach the cutting stage. They expect its cuts to be
// named 2004.123.10.02.00, so a change of the times here must be followed in those file names.
const char* kEvent =
    "2004 123 10 1 0 2 6.1 2.0 2004 123 10 2 0.5 38.32 142.37 24 47.1 231.9 5271 47.4 \"Near Honshu\" P 60.25\n";

// Writes the whole input of a run into the run's own folder: one SAC file for each of Z, N and E,
// the station list and the event list. Tests that compare two runs call this for both, so any
// difference in the output comes from how the answers were given.
void SmallSacArchive(const QuarvelRun& q) {
    fx::MakeDirs(q / "arch");
    for (char c : std::string("ZNE")) {
        fx::SacSpec s;
        s.hour = 10;
        // The letter's character code goes in as the last argument, so no two components are built
        // from the same call.
        s.samples = fx::Signal(60000, 0.01, 0, 100, static_cast<unsigned>(c));
        fx::WriteSac(q / (std::string("arch/2004.123.10.00.00.ABC.") + c + ".sac"), s);
    }
    fx::WriteText(q / "vexa.stn", "XX ABC 35.5 104.25 1843 vault\n");
    fx::WriteText(q / "events.lst", kEvent);
}

// Runs the program inside the folder of `q`, so relative names such as "arch" or "out" resolve
// there. `input` is what the console would supply; with the default, a question that no option
// answers finds no text waiting.
fx::RunResult WithOptions(const QuarvelRun& q, const std::vector<std::string>& options, const std::string& input = "") {
    std::vector<std::string> argv = {QUARVEL_BIN};
    argv.insert(argv.end(), options.begin(), options.end());
    return fx::RunSeparate(argv, q.dir().path(), input);
}

// Option and value alternate, in the order in which the console asks.
// BadValuesEndTheRunAsBadConsoleAnswersDo relies on both: it walks the list in steps of two and
// stops at the option under test. Here the format is given as "sac", where the console answer is
// "2".
const std::vector<std::string> kAll = {"--station", "ABC",        "--stations",  "vexa.stn", "--format",
                                       "sac",       "--home",     "arch",        "--out",    "out",
                                       "--events",  "events.lst", "--dist-root", "dist"};

TEST(Options, EveryAnswerGivenCutsWhatTheConsoleCuts) {
    QuarvelRun console;
    SmallSacArchive(console);
    // A run that goes through to the end exits with 1, not 0. The assertion stops the test here,
    // because without this run there is nothing to compare with.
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
        const std::string name = std::string("out/04123/2004.123.10.02.00.ABC.") + c + ".sac";
        ASSERT_TRUE(fx::Exists(q / name)) << name;
        // Compared inside EXPECT_TRUE so that a mismatch prints the file name and not two binary
        // files.
        EXPECT_TRUE(fx::ReadText(q / name) == fx::ReadText(console / name)) << name;
    }
    EXPECT_EQ(fx::ReadText(q / "dist/DIST-files/events.dist"), fx::ReadText(console / "dist/DIST-files/events.dist"));
    EXPECT_EQ(q.Log(), console.Log());
}

TEST(Options, QuestionsWithoutAnOptionAreAskedOnTheConsole) {
    QuarvelRun q;
    SmallSacArchive(q);
    // Options answer the first, third and sixth questions, so the input holds the other four
    // answers in console order. The format is given here as "--format=2", which covers both the
    // joined spelling and the console's number.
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
    // The station value has ten characters, one more than the nine allowed. The row for "--out"
    // has no console answers, which limits it to the option half of the check.
    const Case cases[] = {
        {"--station", "ABCDEFGHIJ", {"ABCDEFGHIJ"}, "\tError: the answer is longer than 9 characters!\n"},
        {"--format", "7", {"ABC", "vexa.stn", "7"}, "\tError: The format (7) is error!\n"},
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
        // For "--format" this collects the station and the station list, then stops; the bad value
        // is appended after the loop. Every earlier question thus has a good answer, and the run
        // ends at the one under test.
        for (std::size_t i = 0; i + 1 < kAll.size(); i += 2) {
            if (kAll[i] == c.option) break;
            options.push_back(kAll[i]);
            options.push_back(kAll[i + 1]);
        }
        options.emplace_back(c.option);
        options.emplace_back(c.value);
        const fx::RunResult r = WithOptions(q, options);
        // A refused answer ends with 0, which sets it apart from both a finished run (1) and a
        // usage error (2).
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
    // In turn: an unknown long option, an option without its value, an operand left over, and an
    // unknown short option.
    for (const std::vector<std::string>& bad :
         std::vector<std::vector<std::string>>{{"--colour"}, {"--station"}, {"--events", "e.lst", "extra"}, {"-x"}}) {
        SCOPED_TRACE(bad[0]);
        QuarvelRun q;
        const fx::RunResult r = WithOptions(q, bad);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(Has(r.err, "Usage: quarvel [OPTION]...")) << r.err;
        // With no slice.log in the folder, the run has not begun; --help and --version are held to
        // the same rule below.
        EXPECT_FALSE(fx::Exists(q / "slice.log"));
    }
    QuarvelRun q;
    const fx::RunResult help = WithOptions(q, {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(Has(help.out, "--dist-root DIR")) << help.out;
    EXPECT_EQ(WithOptions(q, {"--version"}).out, "quarvel " QUARVEL_VERSION_TEXT "\n");
    EXPECT_FALSE(fx::Exists(q / "slice.log"));
}

TEST(Options, SegyStreamAndAHomeWithACommaInItsName) {
    QuarvelRun q;
    fx::MakeDirs(q / "seg,y/R123.02");
    for (char c : std::string("123")) {
        fx::SegySpec s;
        s.year = 2004;
        s.day = 123;
        s.hour = 10;
        // The samples are all 7, since only the sample count of the cut is checked, not its
        // values.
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
    // The digit that ends the SEG-Y name becomes the component of the cut. Of the 60000 samples
    // written, 12002 are expected, so this is a cut and not a copy of the record.
    EXPECT_EQ(fx::ReadSac(q / "out/04123/2004.123.10.02.00.ABC.1.sac").head.i[sac::NPTS], 12002);
}

}  // namespace
