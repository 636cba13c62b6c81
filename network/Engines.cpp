// The network runner's engines: GNU parallel (on this machine or ssh hosts) and Slurm job arrays.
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

long Cores() { return static_cast<long>(HelperThreads::UsableCores()); }

// This run's job slots: --jobs N, N%, or one per core.
long JobSlots(const RunOptions& o, std::size_t stations) {
    const long cores = Cores();
    long slots = cores;
    if (!o.jobs.empty()) {
        char* end = nullptr;
        const double v = std::strtod(o.jobs.c_str(), &end);
        if (end != nullptr && *end == '%') {
            slots = static_cast<long>(std::floor(static_cast<double>(cores) * v / 100.0));
        } else if (end != nullptr && *end == '\0') {
            slots = v > 0 ? static_cast<long>(v) : static_cast<long>(stations);  // 0: as many as can run
        }
    }
    return std::max(1L, slots);
}

// The stations of one step, one after another; a stop signal ends it after the one it stopped.
int RunStep(const RunOptions& o, const std::vector<StationLine>& table) {
    // The step ends when whatever started it ends (GNU parallel, or the runner through it).
    const pid_t parent = getppid();
    if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || parent == 1 || getppid() != parent) return 1;
    CatchStopSignals();
    if (!o.jobs.empty() && std::getenv("QUARVEL_HELPERS") == nullptr) {
        const long spare = Cores() / JobSlots(o, 1) - 1;
        setenv("QUARVEL_HELPERS", std::to_string(std::max(0L, spare)).c_str(), 1);
    }
    std::vector<int> steps = {o.step};
    steps.insert(steps.end(), o.moreSteps.begin(), o.moreSteps.end());
    int status = 0;
    for (const int step : steps) {
        const int s = RunStation(o, table, step);
        if (status == 0) status = s;
        if (StopSignal() != 0) break;
    }
    return status;
}

// The command that runs one station of the run's table copy, without its index.
std::vector<std::string> StepCommand(const RunOptions& o, const std::string& table) {
    std::vector<std::string> argv = {SelfPath(), "--stations", o.stations, "--out", o.root};
    // A step on another host sets its stations' helper threads from its own cores and the job
    // slots GNU parallel gives that host: --jobs N of them, or one per core, which leaves no
    // core for helpers (on this host the runner sets them, below).
    if (!o.hosts.empty() && !o.jobs.empty()) argv.insert(argv.end(), {"--jobs", o.jobs});
    if (!o.hosts.empty() && o.jobs.empty()) argv.insert(argv.begin(), {"env", "QUARVEL_HELPERS=0"});
    if (o.resume) argv.emplace_back("--resume");
    if (o.waitLocked) argv.emplace_back("--wait-locked");
    for (const auto& [option, value] : {std::pair{"--inventory", &o.inventory}, std::pair{"--select", &o.select},
                                        std::pair{"--process", &o.process}, std::pair{"--psd", &o.psd}}) {
        if (value->empty()) continue;
        argv.emplace_back(option);
        argv.push_back(*value);
    }
    for (const auto& [option, value] : o.gaps)
        argv.insert(argv.end(), {option, value});
    argv.push_back(table);
    return argv;
}

std::string Join(const std::vector<int>& indices, const char* sep, int base = 0) {
    std::string text;
    for (const int i : indices) {
        if (!text.empty()) text.append(sep);
        text.append(std::to_string(i - base));
    }
    return text;
}

// Stations per job of GNU parallel for this run's job slots.
std::size_t StationsPerJob(const RunOptions& o, std::size_t stations) {
    const std::size_t jobs = 2 * static_cast<std::size_t>(JobSlots(o, stations));
    return std::clamp<std::size_t>((stations + jobs - 1) / jobs, 1, 8);
}

// A line of GNU parallel's sshlogin file ([@groups/][ncpu/][ssh command ][user@]host[:port])
// with its ssh client started under `setpriv --pdeathsig KILL`: the client ends when GNU
// parallel ends, however it ends (the runner kills it at once), its connection closes, and GNU
// parallel's remote wrapper, which watches its sshd, stops the remote step.
std::string DyingWithParallel(const std::string& line, const std::string& ssh) {
    std::string rest = Stripped(line);
    std::string prefix;
    if (!rest.empty() && rest[0] == '@') {
        const auto slash = rest.find('/');
        if (slash == std::string::npos) return line;  // a group of hosts given elsewhere
        prefix = rest.substr(0, slash + 1);
        rest.erase(0, slash + 1);
    }
    std::size_t digits = 0;
    while (digits < rest.size() && std::isdigit(static_cast<unsigned char>(rest[digits])))
        ++digits;
    if (digits > 0 && digits < rest.size() && rest[digits] == '/') {
        prefix += rest.substr(0, digits + 1);
        rest.erase(0, digits + 1);
    }
    // Comments, this machine (":"), and the shorthands for other files are left as they are.
    if (rest.empty() || rest[0] == '#' || rest == ":" || rest == ".." || rest == "-") return line;
    const auto space = rest.rfind(' ');
    const std::string command = space == std::string::npos ? ssh : Stripped(rest.substr(0, space));
    const std::string login = space == std::string::npos ? rest : rest.substr(space + 1);
    return prefix + "setpriv --pdeathsig KILL " + command + " " + login;
}

// Whether a program of that name is on PATH.
bool OnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    for (std::size_t at = 0; at <= dirs.size();) {
        const auto colon = std::min(dirs.find(':', at), dirs.size());
        const std::string dir = dirs.substr(at, colon - at);
        if (access(((dir.empty() ? "." : dir) + "/" + name).c_str(), X_OK) == 0) return true;
        at = colon + 1;
    }
    return false;
}

// The run's copy of the hosts file, each ssh client dying with GNU parallel; the file as given
// where setpriv is missing or the copy can not be written.
std::string SshLoginFile(const RunOptions& o) {
    const char* ssh = std::getenv("PARALLEL_SSH");
    std::string text;
    StdioHandle in(std::fopen(o.hosts.c_str(), "r"));
    std::string line;
    bool tooLong = false;
    while (in && ReadBoundedLine(in.get(), line, 65536, tooLong))
        text += DyingWithParallel(line, ssh != nullptr && *ssh != '\0' ? ssh : "ssh") + "\n";
    const std::string copy = o.root + "/parallel.sshloginfile";
    if (!in || tooLong || !OnPath("setpriv") || !WriteFileAtomically(copy, text)) {
        std::fputs(
            "quarvel-network: warning: the hosts' ssh clients can not be tied to this run (setpriv, from "
            "util-linux); remote steps of a killed run may go on\n",
            stderr);
        return o.hosts;
    }
    return copy;
}

void RunParallel(const RunOptions& o, const std::string& table, const std::vector<int>& indices) {
    std::vector<std::string> argv = {"parallel", "--jobs", o.jobs.empty() ? "100%" : o.jobs, "--joblog",
                                     o.root + "/parallel.joblog"};
    if (isatty(STDERR_FILENO)) argv.emplace_back("--bar");
    if (!o.hosts.empty()) {
        argv.emplace_back("--sshloginfile");
        argv.push_back(SshLoginFile(o));
    }
    // Stations go to the steps a few at a time: each job of GNU parallel costs a few hundredths
    // of a second, as much as a small station's cutting. About two jobs per job slot, and at most
    // eight stations in one, so that the slots still share the work evenly at the end.
    if (o.hosts.empty()) {
        const std::size_t per = StationsPerJob(o, indices.size());
        if (per > 1) {
            argv.emplace_back("-n");
            argv.push_back(std::to_string(per));
        }
    }
    // On this machine the jobs' shell is a plain POSIX shell, which starts in a fraction of bash's
    // time, and it replaces itself with the step (exec), so that the step's parent is GNU
    // parallel and the step ends with it. -q below quotes for whichever shell it is.
    const bool local = o.hosts.empty();
    if (local && std::getenv("PARALLEL_SHELL") == nullptr && access("/bin/sh", X_OK) == 0)
        setenv("PARALLEL_SHELL", "/bin/sh", 1);
    // With ssh hosts the jobs' shell is bash, which replaces itself with a command line's only
    // command: the ssh client is then GNU parallel's own child, and its parent-death signal
    // (SshLoginFile) fires when GNU parallel ends. A shell that forks it instead (dash, which
    // GNU parallel takes when a script started the run) would outlive GNU parallel and keep
    // the client, and the remote step, alive.
    if (!local && std::getenv("PARALLEL_SHELL") == nullptr && access("/bin/bash", X_OK) == 0)
        setenv("PARALLEL_SHELL", "/bin/bash", 1);
    // A station that decodes on helper threads (SDS) gets the cores its slot leaves: none when
    // every core runs a station already.
    if (local && std::getenv("QUARVEL_HELPERS") == nullptr) {
        const long spare = Cores() / JobSlots(o, indices.size()) - 1;
        setenv("QUARVEL_HELPERS", std::to_string(std::max(0L, spare)).c_str(), 1);
    }
    // -q: the command's words reach the step as they are, whatever they hold.
    argv.emplace_back("-q");
    if (local) argv.emplace_back("exec");
    for (const std::string& w : StepCommand(o, table))
        argv.push_back(w);
    argv.emplace_back("--step");
    argv.emplace_back("{}");
    argv.emplace_back(":::");
    for (const int i : indices)
        argv.push_back(std::to_string(i));
    // GNU parallel ends when this runner ends, however it ends; its steps end with it.
    ForwardAsKill();
    ChildProcess child = ChildProcess::Start(argv, {"/dev/null", "", SIGKILL});
    if (!child.Started()) {
        std::fputs("quarvel-network: GNU parallel can not be started (Debian package parallel)\n", stderr);
        return;
    }
    WaitForwarding(child);
}

// The largest array index Slurm takes plus one (its MaxArraySize; 1001 unless the site
// changed it).
int MaxArraySize() {
    const std::string out = CurrentDir() + "/.quarvel-network-config." + std::to_string(getpid());
    int max = 1001;
    ChildProcess scontrol = ChildProcess::Start({"scontrol", "show", "config"}, {"/dev/null", out, 0});
    if (scontrol.Started() && scontrol.Wait() == 0) {
        StdioHandle f(std::fopen(out.c_str(), "r"));
        std::string line;
        bool tooLong = false;
        while (f && ReadBoundedLine(f.get(), line, 4096, tooLong)) {
            int value = 0;
            if (line.rfind("MaxArraySize", 0) == 0 && std::sscanf(line.c_str(), "MaxArraySize = %d", &value) == 1 &&
                value > 1)
                max = value;
        }
    }
    unlink(out.c_str());
    return max;
}

// The job id that `sbatch --parsable` printed first ("ID" or "ID;CLUSTER"), or empty.
std::string SubmittedJob(const std::string& said) {
    StdioHandle f(std::fopen(said.c_str(), "r"));
    std::string line;
    bool tooLong = false;
    while (f && ReadBoundedLine(f.get(), line, 4096, tooLong)) {
        const std::string id = line.substr(0, line.find(';'));
        if (!id.empty() && id.find_first_not_of("0123456789") == std::string::npos) return id;
    }
    return {};
}

// Submits the stations as job arrays of at most MaxArraySize - 1 tasks, one after another,
// and waits for each. An interruption cancels the array that runs and submits no more.
void RunSlurm(const RunOptions& o, const std::string& table, const std::vector<int>& indices) {
    // The batch script takes the command as its arguments: nothing reaches a shell as text.
    const std::string script = o.root + "/quarvel-network.sbatch";
    if (!WriteFileAtomically(script,
                             "#!/bin/sh\n"
                             "# One station of a quarvel-network table per array task.\n"
                             "exec \"$@\" --step \"$SLURM_ARRAY_TASK_ID\"\n")) {
        std::fprintf(stderr, "quarvel-network: %s can not be written\n", script.c_str());
        return;
    }
    const int chunk = std::max(1, MaxArraySize() - 1);
    const std::string said = table + ".sbatch";
    for (std::size_t first = 0; first < indices.size() && StopSignal() == 0;) {
        const int base = indices[first] - 1;
        std::vector<int> part;
        std::size_t next = first;
        while (next < indices.size() && indices[next] - base <= chunk)
            part.push_back(indices[next++]);
        first = next;
        std::string array = Join(part, ",", base);
        if (!o.maxRunning.empty()) array += "%" + o.maxRunning;
        std::vector<std::string> argv = {"sbatch", "--parsable", "--wait", "--job-name=quarvel-network",
                                         "--array=" + array, "--chdir=" + o.root,
                                         // relative to --chdir: a % in ROOT is never read as a pattern
                                         "--output=slurm-%A_%a.out", script};
        for (const std::string& w : StepCommand(o, table))
            argv.push_back(w);
        argv.emplace_back("--step-base");
        argv.push_back(std::to_string(base));
        ChildProcess child = ChildProcess::Start(argv, {"/dev/null", said, 0});
        if (!child.Started()) {
            std::fputs("quarvel-network: sbatch can not be started (Debian package slurm-client)\n", stderr);
            return;
        }
        ForwardTo(child.Pid());
        bool cancelled = false;
        const int status = child.Wait([&] {
            if (StopSignal() == 0 || cancelled) return;
            // sbatch has had the signal too; the array is cancelled here.
            cancelled = true;
            const std::string job = SubmittedJob(said);
            if (!job.empty()) RunProgram({"scancel", job});
            std::fprintf(stderr, "quarvel-network: interrupted; the job array %s is cancelled\n",
                         job.empty() ? "(not yet submitted)" : job.c_str());
        });
        ForwardTo(-1);
        // sbatch --wait ends with the highest exit status of the tasks: only an array that was
        // never submitted is sbatch's own failure.
        if (status != 0 && StopSignal() == 0 && SubmittedJob(said).empty()) {
            std::fprintf(stderr, "quarvel-network: sbatch failed (exit status %d):\n%s", status,
                         ReadSmallFile(said).c_str());
            unlink(said.c_str());
            return;
        }
        unlink(said.c_str());
    }
}

}  // namespace network
