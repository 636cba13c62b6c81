// The network runner: the run as a whole, its signals and the programs it starts.
#include "base/Handles.h"
#include "base/Helper.h"
#include "base/mystd.h"
#include "base/Outcome.h"
#include "network/Runner.h"
#include "sources/Formats.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace network {

std::string SelfPath() {
    std::vector<char> buf(PATH_MAX + 1);
    const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    if (n <= 0) return "quarvel-network";
    return std::string(buf.data(), static_cast<std::size_t>(n));
}

std::string QuarvelPath() {
    const std::string self = SelfPath();
    const std::string beside = DirName(self) + "/quarvel";
    if (self.find('/') != std::string::npos && access(beside.c_str(), X_OK) == 0) return beside;
    return "quarvel";
}

std::string ExportPath() {
    const std::string beside = DirName(SelfPath()) + "/quarvel-export";
    if (access(beside.c_str(), X_OK) == 0) return beside;
    return "quarvel-export";
}

std::string PsdPath() {
    const std::string beside = DirName(SelfPath()) + "/quarvel-psd";
    if (access(beside.c_str(), X_OK) == 0) return beside;
    return "quarvel-psd";
}

std::string ProcessPath() {
    const std::string beside = DirName(SelfPath()) + "/quarvel-process";
    if (access(beside.c_str(), X_OK) == 0) return beside;
    return "quarvel-process";
}

// The signal that asked this process to stop (TERM, INT or HUP), and the child it passes
// it on to.
namespace {
volatile std::sig_atomic_t gSignal = 0;
volatile pid_t gChild = -1;
bool gForwardAsKill = false;  // the runner ends GNU parallel at once: its steps end with it
}  // namespace

extern "C" void OnStopSignal(int sig) {
    gSignal = sig;
    const pid_t child = gChild;
    if (child > 0) kill(child, gForwardAsKill ? SIGKILL : sig);
}

int StopSignal() { return static_cast<int>(gSignal); }
const volatile std::sig_atomic_t* StopFlag() { return &gSignal; }
void ForwardTo(pid_t child) { gChild = child; }
void ForwardAsKill() { gForwardAsKill = true; }

void CatchStopSignals() {
    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // a wait is interrupted, so that the signal is seen
    for (const int sig : {SIGTERM, SIGINT, SIGHUP})
        sigaction(sig, &sa, nullptr);
}

int WaitForwarding(ChildProcess& child) {
    gChild = child.Pid();
    if (gSignal != 0 && gChild > 0) kill(gChild, gForwardAsKill ? SIGKILL : static_cast<int>(gSignal));
    const int status = child.Wait();
    gChild = -1;
    return status;
}

// Asks quarvel-process whether it takes the --process arguments (with --check: no trace is

namespace {

// After an interruption the steps stop their quarvel and record it: wait a little for them.
void WaitForSteps(const RunOptions& o, const std::vector<StationLine>& table, const std::vector<int>& indices) {
    for (int tries = 0; tries < 100; ++tries) {
        bool busy = false;
        for (const int i : indices)
            busy = busy || network::StationLocked(o.root + "/" + table[static_cast<std::size_t>(i - 1)].station);
        if (!busy) return;
        usleep(100000);
    }
}

}  // namespace

int Run(RunOptions o) {
    // Every path a step sees is absolute: steps run in their own folders, perhaps on other hosts.
    const std::string cwd = CurrentDir();
    o.table = Absolute(o.table, cwd);
    o.stations = Absolute(o.stations, cwd);
    o.root = Absolute(o.root, cwd);
    while (o.root.size() > 1 && o.root.back() == '/')
        o.root.pop_back();
    if (!o.hosts.empty()) o.hosts = Absolute(o.hosts, cwd);
    if (!o.inventory.empty()) o.inventory = Absolute(o.inventory, cwd);

    std::vector<StationLine> table;
    std::string error;
    if (!network::ReadTable(o.table, table, error)) {
        std::fprintf(stderr, "quarvel-network: %s; nothing is run\n", error.c_str());
        return kUsageStatus;
    }
    if (o.step > 0) return RunStep(o, table);
    if (!o.process.empty() && !CheckProcessArguments(o)) return kUsageStatus;
    if (!o.exportFormat.empty() && !CheckExportArguments(o)) return kUsageStatus;
    if (!o.psd.empty() && !CheckPsdArguments(o)) return kUsageStatus;

    if (!MakeDirs(o.root)) {
        std::fprintf(stderr, "quarvel-network: the folder %s can not be made\n", o.root.c_str());
        return kUsageStatus;
    }
    // The steps read this run's own copy of the table: an edit of the table while they wait
    // changes nothing, and two runs on one ROOT each have their own.
    std::string copy = o.root + "/table.XXXXXX";
    const int copyFd = mkstemp(copy.data());
    const std::string text = network::TableText(table);
    std::vector<StationLine> reread;
    if (copyFd < 0 || write(copyFd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
        close(copyFd) != 0 || !network::ReadTable(copy, reread, error) || reread.size() != table.size()) {
        std::fprintf(stderr, "quarvel-network: the copy %s of the table can not be written\n", copy.c_str());
        if (copyFd >= 0) unlink(copy.c_str());
        return kUsageStatus;
    }
    chmod(copy.c_str(), 0644);

    std::vector<int> indices;
    for (std::size_t i = 0; i < table.size(); ++i) {
        const std::string dir = o.root + "/" + table[i].station;
        // A station is touched only by the step that holds its lock: the step clears its record.
        if (o.resume && !network::StationLocked(dir) && network::ReadStatus(dir).kind == network::Outcome::Complete &&
            (!o.Processes() || network::ProcessDone(dir)))
            continue;
        indices.push_back(static_cast<int>(i + 1));
    }
    CatchStopSignals();
    // The engines' own statuses say nothing the stations' records do not: the summary decides.
    if (indices.empty()) {
        std::puts("quarvel-network: every station has completed already");
    } else if (o.slurm) {
        RunSlurm(o, copy, indices);
    } else {
        RunParallel(o, copy, indices);
    }
    unlink(copy.c_str());
    if (StopSignal() != 0) {
        std::fprintf(stderr, "quarvel-network: stopped by signal %d\n", static_cast<int>(StopSignal()));
        WaitForSteps(o, table, indices);
    }
    const int status = Summary(o, table);
    if (StopSignal() != 0) return 1;
    if (status == 0 && !o.exportFormat.empty()) return ExportRun(o, table);
    return status;
}

}  // namespace network
