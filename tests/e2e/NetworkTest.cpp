// quarvel-network on the real engines: GNU parallel, and a single-node Slurm that the test
// starts in its scratch folder and stops again. Each station's traces must be those of a
// plain quarvel run of the same station.
#include "base/mystd.h"
#include "network/Network.h"
#include "tests/support/Quarvel.h"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

namespace {

const std::string kBin = QUARVEL_BIN_DIR;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The full path of a program on PATH or in the system folders, or an empty text.
std::string Which(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    dirs += ":/usr/sbin:/sbin";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        const auto end = dirs.find(':', start);
        const std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (access((dir + "/" + program).c_str(), X_OK) == 0) return dir + "/" + program;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return {};
}
bool OnPath(const std::string& program) { return !Which(program).empty(); }

// Every file below `dir` with its bytes, by relative path (the runs' record of the traces aside).
std::map<std::string, std::string> Files(const std::string& dir) { return fx::ReadTree(dir); }

struct Station {
    std::string name, kind, format, home;  // home relative to the network folder
    std::string menu;                      // the format as the console menu takes it
};

// Three stations (SEG-Y, SAC, mini-SEED) of eleven hours each; the SAC archive sits in a
// folder whose name a shell would act on.
class Network {
public:
    Network() {
        for (const Station& s : stations) {
            const std::string dir = tmp / s.home;
            fx::MakeDirs(dir);
            const fx::RunResult r = fx::Run({kBin + "/mkarchive", ".", s.kind, s.name, "11"}, dir, "");
            if (r.status != 0) ADD_FAILURE() << r.out;
        }
        std::string table = "# station format home events [stream]\n\n";
        for (const Station& s : stations)
            table += s.name + "\t" + s.format + " \"../" + s.home + "/archive\" \"../" + s.home + "/events.lst\"" +
                     (s.kind == "segy" ? " 1" : "") + "\n";
        fx::MakeDirs(tmp / "net");
        fx::WriteText(tmp / "net/table", table);
        fx::WriteText(tmp / "vexa.stn", fx::ReadText(tmp / (stations[0].home + "/vexa.stn")));
    }

    std::vector<std::string> Command(const std::vector<std::string>& options, const std::string& root) const {
        std::vector<std::string> argv = {kBin + "/quarvel-network"};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.insert(argv.end(), {"--stations", tmp / "vexa.stn", "--out", tmp / root, tmp / "net/table"});
        return argv;
    }
    fx::RunResult Run(const std::vector<std::string>& options, const std::vector<std::string>& env = {},
                      const std::string& root = "res ult") const {
        return fx::RunSeparate(Command(options, root), tmp.path(), "", env);
    }

    // Gives every station 66 ten-minute windows, one after the other, so that a run lasts a while.
    void ManyEvents(int minutes = 10) const {
        const std::string list = fx::TenMinuteEvents(11, minutes);
        for (const Station& s : stations)
            fx::WriteText(tmp / (s.home + "/events.lst"), list);
    }

    // Each station's traces and distance file under a root, by station and relative path.
    std::map<std::string, std::string> Results(const std::string& root) const {
        std::map<std::string, std::string> all;
        for (const Station& s : stations) {
            for (const char* sub : {"/sac", "/DIST-files"})
                for (const auto& [name, bytes] : Files(tmp / (root + "/" + s.name + sub)))
                    all[s.name + sub + "/" + name] = bytes;
        }
        return all;
    }

    // The traces of a plain quarvel run of the station, answered on the console.
    std::map<std::string, std::string> PlainRun(const Station& s) const {
        fx::QuarvelRun q;
        const std::string home = tmp / (s.home + "/archive");
        const std::string answer = s.kind == "segy" ? "1, " + home : home;
        const fx::RunResult r =
            q.Run({s.name, tmp / "vexa.stn", s.menu, answer, "out", tmp / (s.home + "/events.lst"), "dist"});
        EXPECT_EQ(r.status, 1) << r.out;
        return Files(q / "out");
    }

    void ExpectStationsMatchPlainRuns(const std::string& root = "res ult") const {
        for (const Station& s : stations) {
            SCOPED_TRACE(s.name);
            const auto expected = PlainRun(s);
            ASSERT_EQ(expected.size(), 3U);
            const auto got = Files(tmp / (root + "/" + s.name + "/sac"));
            ASSERT_EQ(got.size(), expected.size());
            for (const auto& [name, bytes] : expected)
                EXPECT_TRUE(got.count(name) == 1 && got.at(name) == bytes) << name;
            EXPECT_EQ(fx::ReadText(tmp / (root + "/" + s.name + "/quarvel.status")), "exit 1\n");
        }
    }

    fx::TempDir tmp;
    const std::vector<Station> stations = {
        {"QRV1", "segy", "1", "QRV1", "1"},
        {"QRV2", "sac", "sac", "arch ;$(touch PWNED) `x` 'q", "2"},
        {"QRV3", "mseed", "mseed", "QRV3", "5"},
    };
};

bool HaveParallel() { return OnPath("parallel"); }

TEST(NetworkParallel, CutsEveryStationAsAPlainRunDoes) {
    QUARVEL_NEEDS(HaveParallel(), "GNU parallel is not installed (scripts/install-deps installs it)");
    Network net;
    const fx::RunResult r = net.Run({"--jobs", "2"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(Has(r.out, "station  result                              traces  errors  warnings\n")) << r.out;
    for (const char* s : {"QRV1", "QRV2", "QRV3"})
        EXPECT_TRUE(Has(r.out, std::string(s) + "     complete                                 3       0         0\n"))
            << r.out;
    EXPECT_TRUE(Has(r.out, "3 of 3 stations complete")) << r.out;
    net.ExpectStationsMatchPlainRuns();
    EXPECT_TRUE(fx::Exists(net.tmp / "res ult/parallel.joblog"));
    EXPECT_TRUE(fx::Exists(net.tmp / "res ult/QRV3/DIST-files/events.dist"));
    EXPECT_FALSE(fx::Exists(net.tmp / "PWNED"));
    EXPECT_FALSE(fx::Exists(net.tmp / "res ult/QRV2/PWNED"));
}

TEST(NetworkParallel, FailedStationsAreReportedAndResumedAlone) {
    QUARVEL_NEEDS(HaveParallel(), "GNU parallel is not installed (scripts/install-deps installs it)");
    Network net;
    // QRV3's archive is missing: its quarvel ends at the home question.
    const std::string moved = net.tmp / "QRV3/archive.away";
    ASSERT_EQ(rename((net.tmp / "QRV3/archive").c_str(), moved.c_str()), 0);
    const fx::RunResult r = net.Run({});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(Has(r.out, "QRV3     failed (an answer ended the run)         0       0         0\n")) << r.out;
    EXPECT_TRUE(Has(r.out, "2 of 3 stations complete")) << r.out;
    EXPECT_TRUE(Has(fx::ReadText(net.tmp / "res ult/QRV3/console.log"), "is not valid directory!"));
    // Under the table, the station's own line says why, with the message that ended its run.
    EXPECT_TRUE(Has(r.out, "\nQRV3: " + net.tmp / "net/../QRV3/archive/ is not valid directory!\n")) << r.out;
    EXPECT_TRUE(Has(fx::ReadText(net.tmp / "res ult/coverage.tsv"), "\nQRV3\t-\t-\t0\t0\t0\tfailed\t0\tnone\t0.0\n"));

    ASSERT_EQ(rename(moved.c_str(), (net.tmp / "QRV3/archive").c_str()), 0);
    fx::WriteText(net.tmp / "res ult/QRV1/console.log", "left alone\n");
    // This time through GNU parallel's ssh logins: ':' is this machine.
    fx::WriteText(net.tmp / "hosts", ":\n");
    const fx::RunResult again = net.Run({"--resume", "--hosts", "hosts"});
    EXPECT_EQ(again.status, 0) << again.out << again.err;
    EXPECT_TRUE(Has(again.out, "3 of 3 stations complete")) << again.out;
    EXPECT_EQ(fx::ReadText(net.tmp / "res ult/QRV1/console.log"), "left alone\n");
    net.ExpectStationsMatchPlainRuns();
}

// Each station's traces stamped from StationXML after its cut; a station the inventory does
// not hold is reported with the reason, and --resume stamps it once the inventory does.
TEST(NetworkParallel, StampsEveryStationFromTheInventory) {
    QUARVEL_NEEDS(HaveParallel(), "GNU parallel is not installed (scripts/install-deps installs it)");
    Network net;
    const std::string full = fx::ReadText(net.tmp / "QRV1/inventory.xml");
    // Without QRV3: its traces can not be stamped.
    const auto from = full.find("  <Station code=\"QRV3\"");
    const auto to = full.find("  <Station code=\"QRV4\"");
    ASSERT_NE(from, std::string::npos);
    fx::WriteText(net.tmp / "inv.xml", full.substr(0, from) + full.substr(to));
    const fx::RunResult r = net.Run({"--inventory", net.tmp / "inv.xml", "--select", "00.BH"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(Has(r.out, "QRV3     failed (processing)")) << r.out;
    EXPECT_TRUE(Has(r.out, "QRV3: quarvel-process: ")) << r.out;
    EXPECT_TRUE(Has(r.out, "no channel epoch of XQ.QRV3 with component E covers 2004-05-02")) << r.out;
    EXPECT_TRUE(Has(r.out, "2 of 3 stations complete")) << r.out;
    const auto stamped = net.Results("res ult");
    const std::string qrv2 = "QRV2/sac/04123/2004.123.10.20.30.QRV2.N.sac";
    ASSERT_EQ(stamped.count(qrv2), 1U);
    const fx::SacFile t = fx::ReadSac(net.tmp / ("res ult/" + qrv2));
    EXPECT_EQ(t.head.f[sac::CMPAZ], 7.0F);
    EXPECT_EQ(std::string(t.head.k + sac::KCMPNM.offset, 3), "BHN");

    fx::WriteText(net.tmp / "inv.xml", full);
    const fx::RunResult again = net.Run({"--resume", "--inventory", net.tmp / "inv.xml", "--select", "00.BH"});
    EXPECT_EQ(again.status, 0) << again.out << again.err;
    EXPECT_TRUE(Has(again.out, "3 of 3 stations complete")) << again.out;
    const auto after = net.Results("res ult");
    for (const auto& [name, bytes] : stamped) {
        // Nothing cut or stamped again.
        if (name.rfind("QRV3", 0) != 0) {
            EXPECT_EQ(after.at(name), bytes) << name;
        }
    }
    EXPECT_EQ(fx::ReadSac(net.tmp / "res ult/QRV3/sac/04123/2004.123.10.20.30.QRV3.E.sac").head.f[sac::CMPAZ], 82.0F);
}

// --process runs quarvel-process on each station's traces after the cut and the stamp: the
// whole preprocessing chain, to ground velocity at 20 Hz; --psd the noise of each archive.
TEST(NetworkParallel, ProcessesEveryStationAfterItsCut) {
    QUARVEL_NEEDS(HaveParallel(), "GNU parallel is not installed (scripts/install-deps installs it)");
    Network net;
    const std::vector<std::string> options = {
        "--inventory",
        net.tmp / "QRV1/inventory.xml",
        "--process",
        "--detrend linear --taper 0.05 --remove-response VEL --bandpass 0.05,2 --zerophase --resample 20 --rotate RTZ",
        "--export",
        "mseed",
        "--psd",
        "--from 2004-05-02T09:00:00 --to 2004-05-02T11:00:00 --length 3600"};
    const fx::RunResult r = net.Run(options);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(Has(r.out, "3 of 3 stations complete")) << r.out;
    EXPECT_TRUE(Has(r.out, "quarvel-network: exported as mseed into ")) << r.out;
    const auto first = net.Results("res ult");
    for (const char* s : {"QRV1", "QRV2", "QRV3"}) {
        SCOPED_TRACE(s);
        const std::string stem = std::string(s) + "/sac/04123/2004.123.10.20.30." + s + ".";
        ASSERT_EQ(first.count(stem + "R.sac"), 1U);
        ASSERT_EQ(first.count(stem + "T.sac"), 1U);
        const fx::SacFile t = fx::ReadSac(net.tmp / ("res ult/" + stem + "T.sac"));
        EXPECT_EQ(t.head.i[16], 7);  // IDEP = IVEL
        EXPECT_EQ(t.head.f[sac::DELTA], 0.05F);
        EXPECT_EQ(std::string(t.head.k + sac::KCMPNM.offset, 3), "BHT");
        // The processed traces, every station's, exported once the run completed.
        EXPECT_TRUE(
            fx::Exists(net.tmp / (std::string("res ult/export/mseed/2004.123.10.20.30/XQ.") + s + ".00.BHT.mseed")));
        // Each archive's noise, all three components (SEG-Y, SAC and mini-SEED alike).
        EXPECT_TRUE(Has(r.out, std::string(s) + ": noise computed\n")) << r.out;
        EXPECT_EQ(fx::ReadText(net.tmp / ("res ult/" + std::string(s) + "/psd.status")), "exit 0\n");
        for (const char* c : {"Z", "N", "E"})
            EXPECT_TRUE(fx::Exists(net.tmp / ("res ult/" + std::string(s) + "/psd/XQ." + s + ".00.BH" + c + ".npz")));
    }
    EXPECT_TRUE(fx::Exists(net.tmp / "res ult/export/mseed/2004.123.10.20.30/station.xml"));
    const fx::RunResult again = net.Run(options);
    EXPECT_EQ(again.status, 0) << again.out << again.err;
    EXPECT_TRUE(net.Results("res ult") == first);  // cut, stamped and processed again: the same bytes
}

// ROOT/coverage.tsv against the traces themselves: a whole window, one cut short by the end of
// the archive, one with nothing in it; then the chart and a record section are drawn from it.
TEST(NetworkCoverage, TheTableTellsWhatWasCutAndBothPicturesAreDrawn) {
    QUARVEL_NEEDS(HaveParallel(), "GNU parallel is not installed (scripts/install-deps installs it)");
    Network net;
    // Three windows a station: whole, cut short by the archive's end at 11:00, and none.
    auto eventLine = [](const char* window, int minutes, double deg) {
        return Format(
            "2004 %s 0.0 %d 6.1 1.0 2004 %s 1.50 38.32 142.37 24.0 47.1 231.9 5271.0 %.2f \"Quake\" "
            "P 518.20\n",
            window, minutes, window, deg);
    };
    for (std::size_t i = 0; i < net.stations.size(); ++i) {
        const double deg = 40.0 + 5.0 * static_cast<double>(i);
        fx::WriteText(
            net.tmp / (net.stations[i].home + "/events.lst"),
            eventLine("123 02 00", 10, deg) + eventLine("123 10 50", 30, deg) + eventLine("125 05 00", 10, deg));
    }
    const fx::RunResult r = net.Run({"--jobs", "2"}, {}, "root");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // The summary says why a station's result is short.
    EXPECT_TRUE(Has(r.out, net.stations[0].name + ": 1 of 3 events gave no trace: 1 found no archive file in their "
                                                  "search range, 0 found files but no sample in their window\n"))
        << r.out;
    const std::string tsv = fx::ReadText(net.tmp / "root/coverage.tsv");
    std::istringstream in(tsv);
    std::string line;
    std::map<std::string, int> kinds;
    while (std::getline(in, line)) {
        if (line[0] == '#') continue;
        char station[32], event[32], component[4], result[16];
        double asked = 0, cut = 0;
        int pieces = 0;
        ASSERT_EQ(std::sscanf(line.c_str(), "%31s %31s %3s %lf %lf %d %15s", station, event, component, &asked, &cut,
                              &pieces, result),
                  7)
            << line;
        EXPECT_STREQ(result, "complete");
        if (std::string(event) == "2004.125.05.00.01") {
            EXPECT_EQ(line,
                      std::string(station) + "\t2004.125.05.00.01\t-\t600.000\t0.000\t0\tcomplete\t0.000\tnone\t0.0");
            ++kinds["none"];
            continue;
        }
        // The seconds cut are the trace's own, first sample to last.
        const std::string trace =
            net.tmp / Format("root/%s/sac/04123/%s.%s.%s.sac", station, event, station, component);
        const fx::SacFile f = fx::ReadSac(trace);
        ASSERT_TRUE(f.ok) << trace;
        EXPECT_NEAR(cut, (f.head.i[sac::NPTS] - 1) * static_cast<double>(f.head.f[sac::DELTA]), 1e-3) << line;
        EXPECT_GE(pieces, 1) << line;
        if (std::string(event) == "2004.123.10.50.01") {
            EXPECT_EQ(asked, 1800.0) << line;
            EXPECT_NEAR(cut, 600.0, 1.0) << line;
            // Cut short by the archive's end: short, with the share of its window it covers.
            EXPECT_TRUE(Has(line, "\tcomplete\t0.000\tshort\t33.3")) << line;
            ++kinds["partial"];
        } else {
            EXPECT_EQ(asked, 600.0) << line;
            EXPECT_GE(cut, 600.0) << line;
            ++kinds["whole"];
        }
    }
    EXPECT_EQ(kinds["whole"], 9);
    EXPECT_EQ(kinds["partial"], 9);
    EXPECT_EQ(kinds["none"], 3);

    QUARVEL_NEEDS(OnPath("gmt"), "GMT is not installed (scripts/install-deps installs it)");
    const fx::RunResult chart = fx::RunSeparate(
        {kBin + "/quarvel-plot", "--coverage", net.tmp / "root", "--out", "chart.png"}, net.tmp.path(), "");
    EXPECT_EQ(chart.status, 0) << chart.err;
    EXPECT_TRUE(Has(chart.out,
                    "coverage of 3 stations and 3 events drawn to chart.png (components: 9 whole, 0 filled, 9 short, 0 "
                    "dropped, 3 none)"))
        << chart.out;
    EXPECT_GT(std::filesystem::file_size(net.tmp / "chart.png"), 1000U);
    const fx::RunResult section =
        fx::RunSeparate({kBin + "/quarvel-plot", "--section", net.tmp / "root", "2004.123.02.00.01", "--out", "s.png"},
                        net.tmp.path(), "");
    EXPECT_EQ(section.status, 0) << section.err;
    EXPECT_TRUE(Has(section.out, "a section of 3 traces drawn to s.png")) << section.out;
    EXPECT_GT(std::filesystem::file_size(net.tmp / "s.png"), 1000U);
    const fx::RunResult named =
        fx::RunSeparate({kBin + "/quarvel-plot", "--section", "--out", "n.png",
                         net.tmp / "root/QRV1/sac/04123/2004.123.02.00.01.QRV1.1.sac", net.tmp / "missing.sac"},
                        net.tmp.path(), "");
    EXPECT_EQ(named.status, 0) << named.err;
    EXPECT_TRUE(Has(named.err, net.tmp / "missing.sac is left out: not a readable SAC trace")) << named.err;

    // A section of the transverse after rotation: T traces alone, by their letter.
    ASSERT_EQ(
        fx::RunSeparate({kBin + "/quarvel-process", "--rotate", "RTZ", net.tmp / "root"}, net.tmp.path(), "").status,
        0);
    std::vector<std::string> argv = {kBin + "/quarvel-plot", "--section", "--component", "T", "--out", "t.png"};
    for (const auto& [name, bytes] : fx::ReadTree(net.tmp / "root"))
        if (name.find("2004.123.02.00.01.") != std::string::npos && name.ends_with(".sac"))
            argv.push_back(net.tmp / ("root/" + name));
    const fx::RunResult transverse = fx::RunSeparate(argv, net.tmp.path(), "");
    EXPECT_EQ(transverse.status, 0) << transverse.err;
    EXPECT_TRUE(Has(transverse.out, "a section of 3 traces drawn to t.png")) << transverse.out;
}

// --process arguments are judged by quarvel-process itself before any station is cut: one line
// naming them and what is wrong, status 2, nothing made.
TEST(NetworkTable, ProcessArgumentsAreCheckedBeforeAnyCut) {
    struct Case {
        std::string args;
        std::string message;
    };
    const Case cases[] = {
        {"--bandpass 2,1",
         "quarvel-network: --process \"--bandpass 2,1\": --bandpass takes two rising positive corners "
         "F1,F2 in Hz, not 2,1; nothing is run\n"},
        {"--rotate RTZ --incidence 20", ": --incidence 20 goes with --rotate LQT; nothing is run\n"},
        {"--lowpass \"3", ": a double quote is not closed; nothing is run\n"},
        {"--colour", ": unknown option --colour; nothing is run\n"},
        {"EXPORT segy",
         "quarvel-network: --export segy: --to segy names no format: give mseed, asdf, seisbench or sac; "
         "nothing "
         "is run\n"},
        {"EXPORT asdf --tag Raw",
         "quarvel-network: --export asdf: --tag Raw is no tag: lower-case letters, digits and "
         "_; nothing is run\n"},
        {"PSD --from 2004-05-02T00:00:00 --to 2004-05-02T11:00:00 --overlap 1",
         "quarvel-network: --psd \"--from 2004-05-02T00:00:00 --to 2004-05-02T11:00:00 --overlap 1\": --overlap 1 is "
         "no fraction in [0, 1); nothing is run\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        fx::TempDir tmp;
        fx::WriteText(tmp / "table", "QRV1 sac a e\n");
        // "EXPORT F ARGS": --export F with --export-options ARGS.
        std::vector<std::string> argv = {kBin + "/quarvel-network", "--process", c.args};
        if (c.args.rfind("EXPORT ", 0) == 0) {
            const std::string rest = c.args.substr(7);
            const auto blank = rest.find(' ');
            argv = {kBin + "/quarvel-network", "--export", rest.substr(0, blank)};
            if (blank != std::string::npos) argv.insert(argv.end(), {"--export-options", rest.substr(blank + 1)});
        }
        if (c.args.rfind("PSD ", 0) == 0)
            argv = {kBin + "/quarvel-network", "--inventory", "i.xml", "--psd", c.args.substr(4)};
        argv.insert(argv.end(), {"--stations", "s", "--out", "root", "table"});
        const fx::RunResult r = fx::RunSeparate(argv, tmp.path(), "");
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(Has(r.err, c.message)) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_FALSE(fx::Exists(tmp / "root"));
    }
}

TEST(NetworkTable, MalformedLinesAreNamedAndNothingRuns) {
    struct Case {
        std::string table;
        std::string message;
    };
    const Case cases[] = {
        {"QRV1 1 a e\nQRV2 sac \"b e\n", "line 2 of "},
        {"# c\nQRV1 1 a\n", "line 2 of "},
        {"QRV1 1 a e 1 extra\n", "line 1 of "},
        {"QRV1 1 a e\n\nQRV1 2 b f\n", "line 3 of "},
        {"../up 1 a e\n", "line 1 of "},
        {"# nothing\n", "lists no station"},
        {"QRV1 1 a e\nQRV2 segy2 b f\n", "line 2 of "},
        {"QRV1 segy a e 7\n", "is not a number from 1 to 6"},
        {"QRV1 sac a e 1\n", "only SEG-Y archives"},
        {"QRV1 sac ~no-such-user-here/a e\n", "is not known"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table);
        fx::TempDir tmp;
        fx::WriteText(tmp / "table", c.table);
        const fx::RunResult r =
            fx::RunSeparate({kBin + "/quarvel-network", "--stations", "s", "--out", "root", "table"}, tmp.path(), "");
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(Has(r.err, c.message)) << r.err;
        EXPECT_TRUE(Has(r.err, "nothing is run")) << r.err;
        EXPECT_FALSE(fx::Exists(tmp / "root"));
    }
    fx::TempDir tmp;
    const fx::RunResult r = fx::RunSeparate({kBin + "/quarvel-network", "--jobs", "0", "t"}, tmp.path(), "");
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(Has(r.err, "Usage: quarvel-network")) << r.err;
}

// ---------------------------------------------------------------- kills, signals, locks

using fx::Background;

struct Process {
    pid_t pid = 0;
    pid_t parent = 0;
    std::string command;
};

// The processes whose command line mentions `part`, other than this test.
std::vector<Process> ProcessesMentioning(const std::string& part) {
    std::vector<Process> found;
    DIR* d = opendir("/proc");
    if (d == nullptr) return found;
    while (dirent* e = readdir(d)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
        if (pid <= 0 || pid == getpid()) continue;
        std::string cmd = fx::ReadText("/proc/" + std::string(e->d_name) + "/cmdline");
        for (char& c : cmd)
            if (c == '\0') c = ' ';
        if (!Has(cmd, part)) continue;
        // A zombie has done its work; only its parent's wait is missing.
        const std::string stat = fx::ReadText("/proc/" + std::string(e->d_name) + "/stat");
        const auto close = stat.rfind(')');
        if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z') continue;
        Process p;
        p.pid = pid;
        p.parent = static_cast<pid_t>(std::atoi(stat.c_str() + close + 4));
        p.command = cmd;
        found.push_back(p);
    }
    closedir(d);
    return found;
}

// Waits up to `ms` milliseconds for the processes to go; the ones left.
std::vector<Process> LeftAfterAWhile(const std::string& part, int ms = 5000) {
    std::vector<Process> left;
    for (int i = 0; i < ms / 20; ++i) {
        left = ProcessesMentioning(part);
        if (left.empty()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return left;
}

std::string Describe(const std::vector<Process>& ps) {
    std::string text;
    for (const Process& p : ps)
        text += std::to_string(p.pid) + " " + p.command + "\n";
    return text;
}

TEST(NetworkKill, AKilledRunnerLeavesNothingRunningAndAResumeEqualsAnUninterruptedRun) {
    QUARVEL_NEEDS(HaveParallel(), "GNU parallel is not installed (scripts/install-deps installs it)");
    Network net;
    // A run long enough that processes left behind would still be at work when looked for.
    net.ManyEvents(20);
    const fx::RunResult whole = net.Run({"--jobs", "1"}, {}, "whole");
    ASSERT_EQ(whole.status, 0) << whole.out << whole.err;
    const auto expected = net.Results("whole");
    ASSERT_EQ(expected.size(), 3U * (198 + 1));
    // Kills at different moments of the run: before, during and between the stations' cuts.
    for (const int ms : {30, 150, 300, 500, 800}) {
        SCOPED_TRACE(ms);
        const std::string root = "killed" + std::to_string(ms);
        {
            Background runner(net.Command({"--jobs", "1"}, root), net.tmp.path(), net.tmp / (root + ".out"));
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            kill(runner.Pid(), SIGKILL);
            runner.Wait();
        }
        // Everything the runner started ends with it, at once.
        const auto left = LeftAfterAWhile(net.tmp / root, 500);
        EXPECT_TRUE(left.empty()) << Describe(left);
        // A station that recorded a complete run holds all it should.
        const auto partial = net.Results(root);
        for (const Station& s : net.stations) {
            if (network::ReadStatus(net.tmp / (root + "/" + s.name)).kind != network::Outcome::Complete) continue;
            for (const auto& [name, bytes] : expected) {
                if (name.rfind(s.name + "/", 0) == 0) {
                    EXPECT_TRUE(partial.count(name) == 1 && partial.at(name) == bytes) << name;
                }
            }
        }
        const fx::RunResult resumed = net.Run({"--jobs", "2", "--resume"}, {}, root);
        EXPECT_EQ(resumed.status, 0) << resumed.out << resumed.err;
        EXPECT_TRUE(Has(resumed.out, "3 of 3 stations complete")) << resumed.out;
        EXPECT_TRUE(net.Results(root) == expected);
        std::filesystem::remove_all(net.tmp / root);
    }
}

TEST(NetworkKill, AStepStoppedBySignalStopsItsQuarvelAndSaysSo) {
    QUARVEL_NEEDS(HaveParallel(), "GNU parallel is not installed (scripts/install-deps installs it)");
    Network net;
    net.ManyEvents();
    Background runner(net.Command({"--jobs", "1"}, "res ult"), net.tmp.path(), net.tmp / "runner.out");
    // The first quarvel to appear, and the step that started it.
    Process quarvel;
    for (int i = 0; i < 500 && quarvel.pid == 0; ++i) {
        for (const Process& p : ProcessesMentioning(net.tmp / "res ult"))
            if (Has(p.command, kBin + "/quarvel --station")) quarvel = p;
        if (quarvel.pid == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_NE(quarvel.pid, 0);
    ASSERT_EQ(kill(quarvel.parent, SIGTERM), 0);
    EXPECT_EQ(runner.Wait(), 1);
    const std::string out = fx::ReadText(net.tmp / "runner.out");
    EXPECT_TRUE(Has(out, "failed (stopped by signal 15)")) << out;
    EXPECT_TRUE(Has(out, ": killed or interrupted (signal 15); --resume goes on from where it stopped\n")) << out;
    // A step given several stations stops with the one it was running: those after it are not run.
    EXPECT_TRUE(Has(out, "1 of 3 stations complete") || Has(out, "2 of 3 stations complete")) << out;
    EXPECT_TRUE(LeftAfterAWhile(net.tmp / "res ult").empty());
    int stopped = 0;
    for (const Station& s : net.stations)
        stopped += fx::ReadText(net.tmp / ("res ult/" + s.name + "/quarvel.status")) == "signal 15\n";
    EXPECT_EQ(stopped, 1);
}

TEST(NetworkLock, AStationAnotherRunWritesIsLeftAloneOrWaitedFor) {
    QUARVEL_NEEDS(HaveParallel(), "GNU parallel is not installed (scripts/install-deps installs it)");
    Network net;
    // A root whose name holds the words a log search would count.
    const std::string root = "Errors_Warnings";
    fx::MakeDirs(net.tmp / (root + "/QRV2"));
    const std::string lockPath = net.tmp / (root + "/QRV2/quarvel.lock");
    const int lock = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_EQ(flock(lock, LOCK_EX), 0);
    const fx::RunResult r = net.Run({"--jobs", "2"}, {}, root);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(Has(r.out, "QRV2     running elsewhere                        0       0         0\n")) << r.out;
    EXPECT_TRUE(Has(r.out, "QRV1     complete                                 3       0         0\n")) << r.out;
    EXPECT_TRUE(Has(r.out, "2 of 3 stations complete")) << r.out;
    // Nothing but the lock was touched.
    EXPECT_EQ(Files(net.tmp / (root + "/QRV2")).size(), 1U);

    // With --wait-locked the station is cut once the other run lets go.
    std::thread release([lock] {
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        close(lock);
    });
    const fx::RunResult waited = net.Run({"--jobs", "3", "--wait-locked", "--resume"}, {}, root);
    release.join();
    EXPECT_EQ(waited.status, 0) << waited.out << waited.err;
    EXPECT_TRUE(Has(waited.out, "3 of 3 stations complete")) << waited.out;
    net.ExpectStationsMatchPlainRuns(root);
}

// A run that waits for a station another run holds ends on a stop signal: its step does not
// outlive it, and the station is not touched when the other run lets go.
TEST(NetworkLock, AStopEndsAWaitForALockedStationAndTouchesNothing) {
    QUARVEL_NEEDS(HaveParallel(), "GNU parallel is not installed (scripts/install-deps installs it)");
    Network net;
    const std::string root = "waiting";
    fx::MakeDirs(net.tmp / (root + "/QRV2"));
    const std::string status = net.tmp / (root + "/QRV2/quarvel.status");
    fx::WriteText(status, "exit 1\n");  // as the other run leaves it when it completes
    const std::string lockPath = net.tmp / (root + "/QRV2/quarvel.lock");
    const int lock = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_EQ(flock(lock, LOCK_EX), 0);
    {
        Background runner(net.Command({"--jobs", "3", "--wait-locked"}, root), net.tmp.path(),
                          net.tmp / (root + ".out"));
        // The step of QRV2 waiting for the lock.
        bool waiting = false;
        for (int i = 0; i < 500 && !waiting; ++i) {
            for (const Process& p : ProcessesMentioning(net.tmp / root))
                waiting = waiting || (Has(p.command, "--step") && !Has(p.command, "parallel"));
            if (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(waiting);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        kill(runner.Pid(), SIGTERM);
        runner.Wait();
    }
    const auto left = LeftAfterAWhile(net.tmp / root, 3000);
    EXPECT_TRUE(left.empty()) << Describe(left);
    close(lock);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(fx::ReadText(status), "exit 1\n");
    EXPECT_FALSE(fx::Exists(net.tmp / (root + "/QRV2/console.log")));
}

TEST(NetworkLock, TwoRunsStartedAtOnceOnOneRootNeverWriteAStationTogether) {
    QUARVEL_NEEDS(HaveParallel(), "GNU parallel is not installed (scripts/install-deps installs it)");
    Network net;
    net.ManyEvents();
    ASSERT_EQ(net.Run({"--jobs", "2"}, {}, "whole").status, 0);
    const auto expected = net.Results("whole");
    for (int round = 0; round < 3; ++round) {
        const std::string root = "both" + std::to_string(round);
        Background a(net.Command({"--jobs", "2"}, root), net.tmp.path(), net.tmp / (root + ".a"));
        Background b(net.Command({"--jobs", "2", "--wait-locked"}, root), net.tmp.path(), net.tmp / (root + ".b"));
        const int sa = a.Wait();
        EXPECT_EQ(b.Wait(), 0) << fx::ReadText(net.tmp / (root + ".b"));
        // The first run cut what it was not kept from; the second waited and cut every station.
        const std::string outA = fx::ReadText(net.tmp / (root + ".a"));
        EXPECT_TRUE(sa == 0 || Has(outA, "running elsewhere")) << outA;
        EXPECT_TRUE(net.Results(root) == expected);
    }
}

// ---------------------------------------------------------------- Slurm

int FreePort() {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    close(s);
    return port;
}

void StopByPidFile(const std::string& pidFile) {
    std::ifstream in(pidFile);
    pid_t pid = 0;
    if (!(in >> pid) || pid <= 1) return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 100 && kill(pid, 0) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (kill(pid, 0) == 0) kill(pid, SIGKILL);
}

// munged, slurmctld and slurmd on localhost, configured in a scratch folder.
class LocalSlurm {
public:
    LocalSlurm() {
        const std::string d = dir.path();
        for (const char* sub : {"munge", "state", "spool"})
            fx::MakeDirs(d + "/" + sub);
        std::string key(1024, '\0');
        std::ifstream("/dev/urandom", std::ios::binary).read(key.data(), static_cast<std::streamsize>(key.size()));
        fx::WriteText(d + "/munge/munge.key", key);
        chmod((d + "/munge/munge.key").c_str(), 0600);
        chmod((d + "/munge").c_str(), 0755);
        const fx::RunResult m = fx::Run({Which("munged"), "--force", "--key-file=" + d + "/munge/munge.key",
                                         "--socket=" + d + "/munge/munge.sock", "--pid-file=" + d + "/munge/munged.pid",
                                         "--log-file=" + d + "/munge/munged.log", "--seed-file=" + d + "/munge/seed"},
                                        d, "");
        if (m.status != 0) {
            problem = "munged did not start: " + m.out + fx::ReadText(d + "/munge/munged.log");
            return;
        }
        const passwd* pw = getpwuid(getuid());
        const std::string user = pw != nullptr ? pw->pw_name : "root";
        const std::string conf = d + "/slurm.conf";
        fx::WriteText(conf,
                      "ClusterName=quarveltest\n"
                      "SlurmctldHost=localhost(127.0.0.1)\n"
                      "SlurmctldPort=" +
                          std::to_string(FreePort()) +
                          "\n"
                          "SlurmdPort=" +
                          std::to_string(FreePort()) +
                          "\n"
                          "AuthType=auth/munge\n"
                          "CredType=cred/munge\n"
                          "AuthInfo=socket=" +
                          d +
                          "/munge/munge.sock\n"
                          "SlurmUser=" +
                          user + "\nSlurmdUser=" + user +
                          "\n"
                          "ProctrackType=proctrack/linuxproc\nTaskPlugin=task/none\n"
                          "MpiDefault=none\nReturnToService=2\n"
                          "SchedulerType=sched/backfill\nSelectType=select/cons_tres\nSelectTypeParameters=CR_Core\n"
                          "JobCompType=jobcomp/none\nAccountingStorageType=accounting_storage/none\n"
                          "JobAcctGatherType=jobacct_gather/none\n"
                          "SlurmctldPidFile=" +
                          d + "/slurmctld.pid\nSlurmdPidFile=" + d +
                          "/slurmd.pid\n"
                          "SlurmdSpoolDir=" +
                          d + "/spool\nStateSaveLocation=" + d +
                          "/state\n"
                          "SlurmctldLogFile=" +
                          d + "/slurmctld.log\nSlurmdLogFile=" + d +
                          "/slurmd.log\n"
                          "MaxArraySize=3\n"
                          "NodeName=quarvelnode NodeAddr=127.0.0.1 CPUs=2 State=UNKNOWN\n"
                          "PartitionName=debug Nodes=ALL Default=YES MaxTime=INFINITE State=UP\n");
        env = {"SLURM_CONF=" + conf};
        if (fx::Run({Which("slurmctld"), "-c"}, d, "", env).status != 0 ||
            fx::Run({Which("slurmd"), "-N", "quarvelnode"}, d, "", env).status != 0) {
            problem = "a Slurm daemon did not start: " + Logs();
            return;
        }
        // Ready when the node is idle.
        for (int i = 0; i < 300; ++i) {
            if (Has(fx::Run({Which("sinfo"), "-h", "-o", "%T"}, d, "", env).out, "idle")) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        problem = "the Slurm node did not become idle: " + Logs();
    }
    ~LocalSlurm() {
        const std::string d = dir.path();
        StopByPidFile(d + "/slurmd.pid");
        StopByPidFile(d + "/slurmctld.pid");
        StopByPidFile(d + "/munge/munged.pid");
    }
    LocalSlurm(const LocalSlurm&) = delete;
    LocalSlurm& operator=(const LocalSlurm&) = delete;

    std::string Logs() const {
        return "\n--- slurmctld.log\n" + fx::ReadText(dir / "slurmctld.log") + "\n--- slurmd.log\n" +
               fx::ReadText(dir / "slurmd.log");
    }

    fx::TempDir dir;
    std::vector<std::string> env;
    std::string problem;
};

TEST(NetworkSlurm, AJobArrayCutsEveryStationAsAPlainRunDoes) {
    for (const char* p : {"munged", "slurmctld", "slurmd", "sbatch", "sinfo"})
        QUARVEL_NEEDS(OnPath(p), p << " is not installed (scripts/install-deps installs Slurm and munge)");
    LocalSlurm slurm;
    ASSERT_EQ(slurm.problem, "");
    Network net;
    // A submission that sbatch refuses is reported, and nothing runs.
    std::vector<std::string> badEnv = slurm.env;
    badEnv.emplace_back("SBATCH_PARTITION=no-such-partition");
    const fx::RunResult refused = net.Run({"--slurm"}, badEnv);
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(Has(refused.err, "quarvel-network: sbatch failed (exit status 1):")) << refused.err;
    EXPECT_TRUE(Has(refused.out, "0 of 3 stations complete")) << refused.out;

    // The site takes arrays of at most two tasks (MaxArraySize=3): two arrays run the three.
    const fx::RunResult r = net.Run({"--slurm", "--max-running", "2"}, slurm.env);
    EXPECT_EQ(r.status, 0) << r.out << r.err << slurm.Logs();
    EXPECT_TRUE(Has(r.out, "3 of 3 stations complete")) << r.out;
    net.ExpectStationsMatchPlainRuns();
    int outputs = 0;
    for (const auto& [name, bytes] : Files(net.tmp / "res ult"))
        outputs += name.rfind("slurm-", 0) == 0 && Has(bytes, ": complete\n");
    EXPECT_EQ(outputs, 3) << r.out;
    EXPECT_FALSE(fx::Exists(net.tmp / "PWNED"));

    // An interrupted run cancels its array: no task and no quarvel is left.
    net.ManyEvents(20);
    std::vector<std::string> argv = {"/usr/bin/env", slurm.env[0]};
    for (const std::string& w : net.Command({"--slurm"}, "stopped"))
        argv.push_back(w);
    Background runner(argv, net.tmp.path(), net.tmp / "stopped.out");
    bool running = false;
    for (int i = 0; i < 600 && !running; ++i) {
        for (const Process& p : ProcessesMentioning(net.tmp / "stopped"))
            running = running || Has(p.command, kBin + "/quarvel --station");
        if (!running) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(running) << fx::ReadText(net.tmp / "stopped.out") << slurm.Logs();
    kill(runner.Pid(), SIGTERM);
    EXPECT_EQ(runner.Wait(), 1);
    const std::string out = fx::ReadText(net.tmp / "stopped.out");
    EXPECT_TRUE(Has(out, "is cancelled")) << out;
    EXPECT_TRUE(LeftAfterAWhile(net.tmp / "stopped", 10000).empty());
    bool queued = true;
    for (int i = 0; i < 100 && queued; ++i) {
        queued = !fx::Run({Which("squeue"), "-h"}, slurm.dir.path(), "", slurm.env).out.empty();
        if (queued) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_FALSE(queued);
}

// ---------------------------------------------------------------- ssh

// An sshd of the test's own on a free port of this machine, as a second host: its host key,
// the key it lets in, and the sshloginfile line that reaches it.
class LocalHost {
public:
    bool Start() {
        const std::string d = dir_.path();
        for (const char* key : {"host_key", "user_key"})
            if (fx::Run({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", d + "/" + key}, d, "").status != 0)
                return false;
        std::filesystem::copy_file(d + "/user_key.pub", d + "/authorized_keys");
        port_ = FreePort();
        fx::WriteText(d + "/sshd_config", Format("ListenAddress 127.0.0.1\nPort %d\nHostKey %s/host_key\n"
                                                 "AuthorizedKeysFile %s/authorized_keys\nPidFile %s/sshd.pid\n"
                                                 "UsePAM no\nStrictModes no\nPasswordAuthentication no\n"
                                                 "PermitRootLogin prohibit-password\n",
                                                 port_, d.c_str(), d.c_str(), d.c_str()));
        // sshd run by root separates privileges in this folder, which a fresh machine lacks.
        if (geteuid() == 0) mkdir("/run/sshd", 0755);
        sshd_ = std::make_unique<fx::Background>(
            std::vector<std::string>{"/usr/sbin/sshd", "-D", "-e", "-f", d + "/sshd_config"}, d, d + "/sshd.log");
        for (int i = 0; i < 100; ++i) {
            std::vector<std::string> argv;
            std::istringstream words(Command());
            for (std::string w; words >> w;)
                argv.push_back(w);
            argv.insert(argv.end(), {"127.0.0.1", "true"});
            if (fx::Run(argv, d, "").status == 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    std::string Command() const {
        return Format(
            "ssh -i %s/user_key -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null "
            "-o BatchMode=yes -o LogLevel=ERROR -p %d",
            dir_.path().c_str(), port_);
    }
    std::string Log() const { return fx::ReadText(dir_ / "sshd.log"); }

private:
    fx::TempDir dir_;
    int port_ = 0;
    std::unique_ptr<fx::Background> sshd_;
};

// A runner killed while its steps run on another host through ssh leaves nothing running
// there: the ssh clients end with GNU parallel, and GNU parallel's remote wrapper stops the
// step. The step here waits quietly for a station another run holds (--wait-locked).
TEST(NetworkKill, AKilledRunLeavesNothingRunningOnAHostReachedBySsh) {
    QUARVEL_NEEDS(HaveParallel(), "GNU parallel is not installed (scripts/install-deps installs it)");
    QUARVEL_NEEDS(fx::Exists("/usr/sbin/sshd") && OnPath("ssh-keygen"),
                  "sshd is not installed (scripts/install-deps installs openssh-server)");
    LocalHost host;
    ASSERT_TRUE(host.Start()) << host.Log();
    Network net;
    fx::WriteText(net.tmp / "hosts", "1/" + host.Command() + " 127.0.0.1\n");
    const std::string root = "remote";
    fx::MakeDirs(net.tmp / (root + "/QRV1"));
    const std::string lockPath = net.tmp / (root + "/QRV1/quarvel.lock");
    const int lock = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_EQ(flock(lock, LOCK_EX), 0);
    Background runner(net.Command({"--hosts", net.tmp / "hosts", "--wait-locked"}, root), net.tmp.path(),
                      net.tmp / "runner.out");
    // The step waiting on the other host (under its sshd).
    bool waiting = false;
    for (int i = 0; i < 1000 && !waiting; ++i) {
        for (const Process& p : ProcessesMentioning(net.tmp / root))
            waiting = waiting || (p.command.rfind(kBin + "/quarvel-network", 0) == 0 && Has(p.command, "--step"));
        if (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(waiting) << fx::ReadText(net.tmp / "runner.out");
    // Settled in its wait: the step has gone past its start.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    kill(runner.Pid(), SIGKILL);
    runner.Wait();
    // The remote wrapper looks at its sshd at least once a second, then stops the step with
    // TERM; on a loaded machine that takes a few seconds (on the old code the step waited on).
    const auto left = LeftAfterAWhile(net.tmp / root, 15000);
    std::string tree;
    if (!left.empty()) tree = fx::Run({"ps", "-eo", "pid,ppid,pgid,args", "--forest"}, net.tmp.path(), "").out;
    EXPECT_TRUE(left.empty()) << Describe(left) << tree;
    close(lock);
    for (const Process& p : left)
        kill(p.pid, SIGKILL);
}

}  // namespace
