// quarvel-network on the real engines: GNU parallel, and a single-node Slurm that the test
// starts in its scratch folder and stops again. Each station's traces must be those of a
// plain quarvel run of the same station.
#include "tests/support/Quarvel.h"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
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

// Every file below `dir` with its bytes, by relative path.
void Files(const std::string& dir, const std::string& rel, std::map<std::string, std::string>& out) {
    DIR* d = opendir((dir + rel).c_str());
    if (d == nullptr) return;
    while (dirent* e = readdir(d)) {
        const std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        struct stat st {};
        stat((dir + rel + n).c_str(), &st);
        if (S_ISDIR(st.st_mode)) {
            Files(dir, rel + n + "/", out);
        } else {
            out[rel + n] = fx::ReadText(dir + rel + n);
        }
    }
    closedir(d);
}
std::map<std::string, std::string> Files(const std::string& dir) {
    std::map<std::string, std::string> out;
    Files(dir + "/", "", out);
    return out;
}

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

    fx::RunResult Run(const std::vector<std::string>& options, const std::vector<std::string>& env = {}) const {
        std::vector<std::string> argv = {kBin + "/quarvel-network"};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.insert(argv.end(), {"--stations", "vexa.stn", "--out", "res ult", "net/table"});
        return fx::RunSeparate(argv, tmp.path(), "", env);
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

    void ExpectStationsMatchPlainRuns() const {
        for (const Station& s : stations) {
            SCOPED_TRACE(s.name);
            const auto expected = PlainRun(s);
            ASSERT_EQ(expected.size(), 3U);
            const auto got = Files(tmp / ("res ult/" + s.name + "/sac"));
            ASSERT_EQ(got.size(), expected.size());
            for (const auto& [name, bytes] : expected)
                EXPECT_TRUE(got.count(name) == 1 && got.at(name) == bytes) << name;
            EXPECT_EQ(fx::ReadText(tmp / ("res ult/" + s.name + "/quarvel.status")), "exit 1\n");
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
    if (!HaveParallel()) GTEST_SKIP() << "GNU parallel is not installed (scripts/install-deps installs it)";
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
    if (!HaveParallel()) GTEST_SKIP() << "GNU parallel is not installed (scripts/install-deps installs it)";
    Network net;
    // QRV3's archive is missing: its quarvel ends at the home question.
    const std::string moved = net.tmp / "QRV3/archive.away";
    ASSERT_EQ(rename((net.tmp / "QRV3/archive").c_str(), moved.c_str()), 0);
    const fx::RunResult r = net.Run({});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(Has(r.out, "QRV3     failed (an answer ended the run)         0       0         0\n")) << r.out;
    EXPECT_TRUE(Has(r.out, "2 of 3 stations complete")) << r.out;
    EXPECT_TRUE(Has(fx::ReadText(net.tmp / "res ult/QRV3/console.log"), "is not valid directory!"));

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
        if (!OnPath(p)) GTEST_SKIP() << p << " is not installed (scripts/install-deps installs Slurm and munge)";
    LocalSlurm slurm;
    ASSERT_EQ(slurm.problem, "");
    Network net;
    const fx::RunResult r = net.Run({"--slurm", "--max-running", "2"}, slurm.env);
    EXPECT_EQ(r.status, 0) << r.out << r.err << slurm.Logs();
    EXPECT_TRUE(Has(r.out, "3 of 3 stations complete")) << r.out;
    net.ExpectStationsMatchPlainRuns();
    EXPECT_TRUE(fx::Exists(net.tmp / "res ult/slurm-1_3.out")) << r.out;
    EXPECT_FALSE(fx::Exists(net.tmp / "PWNED"));
}

}  // namespace
