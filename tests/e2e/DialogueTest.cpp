// The start-up dialogue of the real binary: prompts, answers, fatal messages, exit status.
#include "tests/support/Quarvel.h"

#include <gtest/gtest.h>

namespace {

using fx::QuarvelRun;

// The menu ends without a newline because the answer is typed behind it. Answers do not show in
// the captured output, so there the next prompt follows directly.
const std::string kMenu =
    "The format of source data can be (cmp=1-6,e,n,v,z): \n"
    "\t1=SEGY     (Homedir/)Rddd.0M/year.ddd.hh.mm.ss.*.cmp\n"
    "\t2=SAC      (HomeDir/)yyyy.ddd.hh.mm.ss.stat.cmp.sac\n"
    "\t3=SAC(kel) (Homedir/)yyyy/yyddd/yyyy.ddd.hh.mm.ss.stat.cmp.sac\n"
    "\t4=SAC(gse) (Homedir/)stat_yymmddhh.??cmp.sac\n"
    "\t5=MSeed    (Homedir/)Dyymmdd/mdh000___.??cmp (ms2sac is needed!)\n"
    "\t6=SDS      (Homedir/)year/NET/STA/CHAN.D/NET.STA.LOC.CHAN.D.year.ddd\n"
    "\nSelect one of above numbers (default = 1):";

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(Dialogue, WholeRunWithoutEventsByteForByte) {
    QuarvelRun q;
    fx::WriteText(q / "vexa.stn", "XX ABC 1 2 3 remark\n");
    // Neither the heading nor the blank line counts as an event, so the run passes through the
    // whole dialogue and cuts nothing.
    fx::WriteText(q / "events.lst", "a heading line\n\n");
    fx::MakeDirs(q / "arch");
    const fx::RunResult r = q.Run({"ABC", "", "2", "arch", "out", "events.lst", "root"});
    EXPECT_EQ(r.status, 1);
    const std::string banner =
        "Quarvel V2.5 \n\tCuts event windows from continuous station archives into SAC traces.\n\n";
    // Compared as a whole, so a change in the wording, order or spacing of the prompts shows here.
    EXPECT_EQ(r.out, banner + "Input Station Name:Input station list file (vexa.stn):" + kMenu +
                         "Dir of source sac:Dir of sliced sac:Input dir and name of Event list file:"
                         "The Root directory of DIST-files/dst (and Log and Error for Segy source)\n"
                         "Input home dir of DIST-files (e.g. vexa for vexa/DIST-files):"
                         "Finished! The log information is save in slice.log.\n");
    // ABC is in the station list, so not even the station warning is logged.
    EXPECT_EQ(q.Log(), "");
    // The root is created although there is nothing to put in it; its subdirectory is not.
    EXPECT_TRUE(fx::Exists(q / "root"));
    EXPECT_FALSE(fx::Exists(q / "root/DIST-files"));
    EXPECT_EQ(fx::ModeOf(q / "out"), 0755U);
}

TEST(Dialogue, FormatAnswers) {
    struct Case {
        std::string answer;
        int status;
        std::string expect;
    };
    // Answers outside 1 to 6 are refused and quoted as typed, blanks included. A leading number is
    // enough, so 2abc counts as 2. For 6, the next answer has no channels before the path, hence
    // the empty brackets. The valid formats end with 0 because the archive directory does not
    // exist.
    const Case cases[] = {
        {"", 0, "Input Segy data M (stream No, 1=default), Home Dir (e.g.: 1, /data2003222):stream = 01\n"},
        {"0", 0, "\tError: The format (0) is error!\n"},
        {"7", 0, "\tError: The format (7) is error!\n"},
        {"  7 x", 0, "\tError: The format (  7 x) is error!\n"},
        {"6", 0,
         "Input SDS channels (LOC.BI or BI), Home Dir (e.g.: 00.BH, /data/sds):\tError: The SDS channels () are "
         "not LOC.BI or BI (e.g. 00.BH)!\n"},
        {"2abc", 0, "Dir of source sac:"},
        {"5", 0, "Input MSeed data home dir:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        QuarvelRun q;
        const fx::RunResult r = q.Run({"ABC", "", c.answer, "/no/such/archive"});
        EXPECT_EQ(r.status, c.status);
        EXPECT_TRUE(Has(r.out, c.expect)) << r.out;
        // The station warning reaches the log; the dialogue's own texts do not.
        EXPECT_EQ(q.Log(), "\tWarning: your station (ABC) was not found in file (vexa.stn)!\n");
        // A failed dialogue leaves no working directory behind, format 5 with its converter
        // included.
        EXPECT_FALSE(fx::Exists(q / "Tmpdirrr"));
    }
    // The location code and the blank after the comma are optional: both answers pass the channel
    // check and fail at the directory, which is shown with a slash added.
    for (const char* answer : {"00.BH, /no/such/archive", "BH,/no/such/archive"}) {
        QuarvelRun q;
        const fx::RunResult r = q.Run({"ABC", "", "6", answer});
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(Has(r.out, "\t/no/such/archive/ is not valid directory!")) << r.out;
    }
}

TEST(Dialogue, EventListAndDistanceRoot) {
    QuarvelRun q;
    fx::MakeDirs(q / "arch");
    fx::MakeDirs(q / "home");
    fx::WriteText(q / "events.lst", "");
    const std::string head = "2\narch\nout\n";

    // RunRaw is given the input text with its newlines, so the edges of an answer can be tested.
    // The runs of this test share one directory.
    fx::RunResult r = q.RunRaw("ABC\n\n" + head + "nolist\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(Has(r.out, "\tError: nolist can not be opened!\n"));

    // The ~ stands for HOME, set here so that the new directory lands inside the test's own.
    r = q.RunRaw("ABC\n\n" + head + "events.lst\n~/droot\n", {"HOME=" + (q / "home")});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(fx::Exists(q / "home/droot"));

    // Blanks round the file name are dropped, and an empty root is accepted.
    r = q.RunRaw("ABC\n\n" + head + " events.lst \n\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Has(r.out, "Finished! The log information is save in slice.log.\n"));

    // With a regular file as its parent, the directory cannot be created whatever the permissions
    // are.
    fx::WriteText(q / "plainfile", "");
    r = q.RunRaw("ABC\n\n" + head + "events.lst\nplainfile/sub\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(Has(r.out, "\tError: plainfile/sub/ can not be created!\n")) << r.out;
}

TEST(Dialogue, OverlongAnswersAndAClosedConsole) {
    QuarvelRun q;
    // The limit depends on the prompt: 255 characters for the format, 9 for the station name. An
    // answer that is too long ends the run and is not cut to fit.
    fx::RunResult r = q.Run({"ABC", "", std::string(300, '2')});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(Has(r.out, "\tError: the answer is longer than 255 characters!\n"));

    r = q.Run({"ABCDEFGHIJK"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(Has(r.out, "\tError: the answer is longer than 9 characters!\n"));

    // Input ends after the format answer. The message starts on a new line because the prompt
    // before it has no newline.
    r = q.RunRaw("ABC\n\n2\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(Has(r.out, "Dir of source sac:\n\tError: the console was closed before the answer was given!\n"));
}

TEST(Dialogue, UnwritableLogStillCompletes) {
    QuarvelRun q;
    fx::MakeDirs(q / "slice.log");  // a directory where the log should go
    fx::MakeDirs(q / "arch");
    fx::WriteText(q / "events.lst", "");
    const fx::RunResult r = q.Run({"ABC", "", "2", "arch", "out", "events.lst", ""});
    // The log is not essential: the run reports that it cannot be created and goes on to the
    // normal end, with the same closing line as usual.
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Has(r.out, "Log file can not be created!\n"));
    EXPECT_TRUE(Has(r.out, "Finished! The log information is save in slice.log.\n"));
}

}  // namespace
