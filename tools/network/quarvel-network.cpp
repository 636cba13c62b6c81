// quarvel-network: runs quarvel for every station of a table, on GNU parallel or Slurm, each
// station in its own working folder, and sums up how each run ended.
#include "base/CommandLine.h"
#include "base/Handles.h"
#include "base/Helper.h"
#include "base/mystd.h"
#include "base/Outcome.h"
#include "driver/Event.h"
#include "driver/Network.h"
#include "sources/Formats.h"

#include <fcntl.h>
#include <getopt.h>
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

namespace {

using network::StationLine;

constexpr int kUsageStatus = cli::kUsageStatus;
// A step that found its station locked by another run.
constexpr int kLockedStatus = 3;

const char* const kUsage =
    "Usage: quarvel-network [--jobs N] [--hosts FILE] [--slurm [--max-running M]] [--resume]\n"
    "                       [--wait-locked] [--inventory FILE.xml [--select LOC.BI]]\n"
    "                       [--process \"ARGS\"] [--gaps POLICY] [--max-gap SECONDS]\n"
    "                       [--min-coverage PERCENT] --stations FILE --out ROOT TABLE\n"
    "Runs quarvel for every station of TABLE (lines: station format home events [stream]\n"
    "or, for SDS, station sds root events channels),\n"
    "each in its own folder ROOT/STATION/ with its traces in ROOT/STATION/sac/.\n"
    "\n"
    "  --jobs N          stations run at once by GNU parallel (default: the number of cores)\n"
    "  --hosts FILE      ssh hosts for GNU parallel (--sshloginfile); they share the file system\n"
    "  --slurm           submit the stations as a Slurm job array and wait for it\n"
    "  --max-running M   at most M array tasks at once (Slurm's %M throttle)\n"
    "  --resume          run again only the stations that did not complete\n"
    "  --wait-locked     wait for a station that another run is writing, instead of\n"
    "                    reporting it as running elsewhere\n"
    "  --inventory FILE  stamp each station's traces from this StationXML after its cut\n"
    "  --select LOC.BI   the channel set to stamp from (quarvel-process --select)\n"
    "  --process \"ARGS\"  run quarvel-process ARGS on each station's traces after its cut\n"
    "  --gaps POLICY, --max-gap SECONDS, --min-coverage PERCENT\n"
    "                    what gaps become, handed to every quarvel (see quarvel(1))\n"
    "  --stations FILE   station list handed to every quarvel\n"
    "  --out ROOT        root folder of the stations' folders\n"
    "  --help, --version\n"
    "\n"
    "Exit status: 0 when every station completed, 1 when one did not, 2 for a bad command\n"
    "line or table.\n";

struct Options {
    std::string jobs;
    std::string hosts;
    bool slurm = false;
    std::string maxRunning;
    bool resume = false;
    bool waitLocked = false;
    std::string stations;
    std::string root;
    std::string table;
    int step = 0;                // the internal per-station step: the station's 1-based index,
    int stepBase = 0;            // counted from this one (Slurm arrays are submitted in chunks)
    std::vector<int> moreSteps;  // further stations of the same step, run after the first
    std::string inventory;       // StationXML the traces are stamped from
    std::string select;
    std::string process;                                    // quarvel-process arguments, split at blanks
    std::vector<std::pair<std::string, std::string>> gaps;  // quarvel's gap options, as given
    bool Processes() const { return !inventory.empty() || !process.empty(); }
};

int Usage(const std::string& why) { return cli::UsageError("quarvel-network", why, kUsage); }

bool PositiveNumber(const std::string& text, int& value) {
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || v < 1 || v > 100000) return false;
    value = static_cast<int>(v);
    return true;
}

// Parses the command line; -1 to go on, else the exit status.
int ParseOptions(int argc, char** argv, Options& o) {
    enum {
        kJobs = 1,
        kHosts,
        kSlurm,
        kMax,
        kResume,
        kWaitLocked,
        kStations,
        kOut,
        kStep,
        kStepBase,
        kInventory,
        kSelect,
        kProcess,
        kGaps,
        kMaxGap,
        kMinCoverage
    };
    static const option kOptions[] = {
        {"jobs", required_argument, nullptr, kJobs},
        {"hosts", required_argument, nullptr, kHosts},
        {"slurm", no_argument, nullptr, kSlurm},
        {"max-running", required_argument, nullptr, kMax},
        {"resume", no_argument, nullptr, kResume},
        {"wait-locked", no_argument, nullptr, kWaitLocked},
        {"stations", required_argument, nullptr, kStations},
        {"out", required_argument, nullptr, kOut},
        {"step", required_argument, nullptr, kStep},
        {"step-base", required_argument, nullptr, kStepBase},
        {"inventory", required_argument, nullptr, kInventory},
        {"select", required_argument, nullptr, kSelect},
        {"process", required_argument, nullptr, kProcess},
        {"gaps", required_argument, nullptr, kGaps},
        {"max-gap", required_argument, nullptr, kMaxGap},
        {"min-coverage", required_argument, nullptr, kMinCoverage},
        {"help", no_argument, nullptr, cli::kHelp},
        {"version", no_argument, nullptr, cli::kVersion},
        {nullptr, 0, nullptr, 0},
    };
    opterr = 0;
    int c = 0;
    int number = 0;
    int index = 0;
    GapPolicy policy;
    while ((c = getopt_long(argc, argv, ":", kOptions, &index)) != -1) {
        switch (c) {
            case kGaps:
            case kMaxGap:
            case kMinCoverage:
                // Refused here, before any station runs, as quarvel would refuse it.
                if (const std::string why = policy.Set(kOptions[index].name, optarg); !why.empty())
                    return cli::ValueError("quarvel-network", why);
                o.gaps.emplace_back(std::string("--") + kOptions[index].name, optarg);
                break;
            case kJobs:
                if (!PositiveNumber(optarg, number)) return Usage("--jobs needs a positive number");
                o.jobs = optarg;
                break;
            case kHosts:
                o.hosts = optarg;
                break;
            case kSlurm:
                o.slurm = true;
                break;
            case kMax:
                if (!PositiveNumber(optarg, number)) return Usage("--max-running needs a positive number");
                o.maxRunning = optarg;
                break;
            case kResume:
                o.resume = true;
                break;
            case kWaitLocked:
                o.waitLocked = true;
                break;
            case kStations:
                o.stations = optarg;
                break;
            case kOut:
                o.root = optarg;
                break;
            case kStep:
                if (!PositiveNumber(optarg, o.step)) return Usage("--step needs a station index");
                break;
            case kInventory:
                o.inventory = optarg;
                break;
            case kSelect:
                o.select = optarg;
                break;
            case kProcess:
                o.process = optarg;
                break;
            case kStepBase:
                if (std::strcmp(optarg, "0") != 0 && !PositiveNumber(optarg, o.stepBase))
                    return Usage("--step-base needs a station index");
                break;
            default:
                return cli::Common(c, argv, "quarvel-network", kUsage);
        }
    }
    if (optind >= argc) return Usage("the TABLE is missing");
    o.table = argv[optind];
    // A step may be given several stations, one after another: their indices follow the table.
    for (int a = optind + 1; a < argc; ++a) {
        int more = 0;
        if (o.step == 0) return Usage("give exactly one TABLE");
        if (!PositiveNumber(argv[a], more)) return Usage("--step needs station indices");
        o.moreSteps.push_back(more);
    }
    if (o.stations.empty()) return Usage("--stations FILE is needed");
    if (o.root.empty()) return Usage("--out ROOT is needed");
    if (!o.maxRunning.empty() && !o.slurm) return Usage("--max-running goes with --slurm");
    if (!o.select.empty() && o.inventory.empty()) return Usage("--select goes with --inventory");
    if (o.slurm && (!o.hosts.empty() || !o.jobs.empty()))
        return Usage("--jobs and --hosts are for GNU parallel, not --slurm");
    return -1;
}

std::string SelfPath() {
    std::vector<char> buf(PATH_MAX + 1);
    const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    if (n <= 0) return "quarvel-network";
    return std::string(buf.data(), static_cast<std::size_t>(n));
}

// The quarvel installed beside this program, else the first on PATH.
std::string QuarvelPath() {
    const std::string self = SelfPath();
    const std::string beside = network::DirName(self) + "/quarvel";
    if (self.find('/') != std::string::npos && access(beside.c_str(), X_OK) == 0) return beside;
    return "quarvel";
}

// quarvel-process beside this program, else the first on PATH.
std::string ProcessPath() {
    const std::string beside = network::DirName(SelfPath()) + "/quarvel-process";
    if (access(beside.c_str(), X_OK) == 0) return beside;
    return "quarvel-process";
}

bool MakeDir(const std::string& path) {
    if (mkdir(path.c_str(), 0755) == 0 || errno == EEXIST) {
        struct stat st {};
        return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    return false;
}

// The signal that asked this process to stop (TERM, INT or HUP), and the child it passes
// it on to.
volatile std::sig_atomic_t gSignal = 0;
volatile pid_t gChild = -1;
bool gForwardAsKill = false;  // the runner ends GNU parallel at once: its steps end with it

extern "C" void OnStopSignal(int sig) {
    gSignal = sig;
    const pid_t child = gChild;
    if (child > 0) kill(child, gForwardAsKill ? SIGKILL : sig);
}

void CatchStopSignals() {
    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // a wait is interrupted, so that the signal is seen
    for (const int sig : {SIGTERM, SIGINT, SIGHUP})
        sigaction(sig, &sa, nullptr);
}

// Waits for the child, passing on a stop signal that arrives meanwhile.
int WaitForwarding(ChildProcess& child) {
    gChild = child.Pid();
    if (gSignal != 0 && gChild > 0) kill(gChild, gForwardAsKill ? SIGKILL : static_cast<int>(gSignal));
    const int status = child.Wait();
    gChild = -1;
    return status;
}

// Asks quarvel-process whether it takes the --process arguments (with --check: no trace is
// read), before any station is cut; false, its one-line reason said, when it does not.
bool CheckProcessArguments(const Options& o) {
    std::vector<std::string> words;
    std::string why;
    if (!network::SplitFields(o.process, words, why)) {
        std::fprintf(stderr, "quarvel-network: --process \"%s\": %s; nothing is run\n", o.process.c_str(), why.c_str());
        return false;
    }
    std::vector<std::string> argv = {ProcessPath(), "--check"};
    if (!o.inventory.empty()) argv.insert(argv.end(), {"--inventory", o.inventory});
    argv.insert(argv.end(), words.begin(), words.end());
    char said[] = "/tmp/quarvel-network-check-XXXXXX";
    const int fd = mkstemp(said);
    if (fd < 0) return true;  // it is checked again when the first station is processed
    close(fd);
    ChildProcess child = ChildProcess::Start(argv, {"/dev/null", said, SIGTERM});
    const int status = child.Started() ? child.Wait() : 127;
    std::string text = network::ReadSmallFile(said, 1 << 16);
    unlink(said);
    if (status == 0) return true;
    text = text.substr(0, text.find('\n'));
    constexpr std::string_view kOwn = "quarvel-process: ";
    if (text.compare(0, kOwn.size(), kOwn) == 0) text.erase(0, kOwn.size());
    if (text.empty()) text = status == 127 ? "quarvel-process can not be started" : "quarvel-process refuses them";
    std::fprintf(stderr, "quarvel-network: --process \"%s\": %s; nothing is run\n", o.process.c_str(), text.c_str());
    return false;
}

// The station's traces through quarvel-process: stamped in place from the inventory, then the
// processing asked (which may write elsewhere with its own --out). Its console goes to
// process.log, how it ended to process.status.
int ProcessStation(const Options& o, const StationLine& s, const std::string& dir) {
    std::vector<std::string> stamp = {ProcessPath()};
    if (!o.inventory.empty()) {
        stamp.insert(stamp.end(), {"--inventory", o.inventory});
        if (!o.select.empty()) stamp.insert(stamp.end(), {"--select", o.select});
    }
    std::vector<std::vector<std::string>> steps;
    if (!o.inventory.empty()) steps.push_back(stamp);
    if (!o.process.empty()) {
        std::vector<std::string> words;
        std::string why;
        network::SplitFields(o.process, words, why);
        std::vector<std::string> argv = stamp;
        argv.insert(argv.end(), words.begin(), words.end());
        steps.push_back(argv);
    }
    unlink(network::kProcessStatusFile);
    unlink(network::kProcessLogFile);
    std::string record = "exit 0\n";
    int sig = 0, status = 0;
    for (std::vector<std::string>& argv : steps) {
        argv.push_back(dir + "/sac");
        // Both steps' consoles in one log: the second appends.
        const std::string log = network::ReadSmallFile(network::kProcessLogFile, 1 << 20);
        ChildProcess child = ChildProcess::Start(argv, {"/dev/null", network::kProcessLogFile, SIGTERM});
        if (!child.Started()) {
            std::fprintf(stderr, "quarvel-network: %s can not be started\n", argv[0].c_str());
            WriteFileAtomically(network::kProcessStatusFile, "exit 127\n");
            return 1;
        }
        status = WaitForwarding(child);
        if (!log.empty())
            WriteFileAtomically(network::kProcessLogFile,
                                log + network::ReadSmallFile(network::kProcessLogFile, 1 << 20));
        sig = gSignal != 0 ? static_cast<int>(gSignal) : child.Signal();
        record = sig != 0 ? Format("signal %d\n", sig) : Format("exit %d\n", status);
        if (sig != 0 || status != 0) break;
    }
    if (!WriteFileAtomically(network::kProcessStatusFile, record))
        std::fprintf(stderr, "quarvel-network: the processing status of %s can not be written\n", s.station.c_str());
    std::printf("%s: %s\n", s.station.c_str(),
                sig != 0      ? "processing stopped"
                : status == 0 ? "processed"
                              : "processing failed (see its process.log)");
    return sig == 0 && status == 0 ? 0 : 1;
}

// One station: quarvel in ROOT/STATION/ with every answer on its command line.
int RunStation(const Options& o, const std::vector<StationLine>& table, int step) {
    const long index = static_cast<long>(step) + o.stepBase;
    if (index > static_cast<long>(table.size())) {
        std::fprintf(stderr, "quarvel-network: the table has no station %ld\n", index);
        return kUsageStatus;
    }
    const StationLine& s = table[static_cast<std::size_t>(index - 1)];
    const std::string dir = o.root + "/" + s.station;
    if (!MakeDir(o.root) || !MakeDir(dir)) {
        std::fprintf(stderr, "quarvel-network: the folder %s can not be made\n", dir.c_str());
        return 1;
    }
    // One writer per station folder, for the whole run of its quarvel; released on every way
    // out, so that the next station of the step (and its quarvel) never holds it.
    struct Held {
        int fd = -1;
        ~Held() {
            if (fd >= 0) close(fd);
        }
    } lock;
    lock.fd = network::LockStation(dir, o.waitLocked, &gSignal);
    if (lock.fd < 0) {
        if (errno == EWOULDBLOCK) {
            std::printf("%s: running elsewhere\n", s.station.c_str());
            return kLockedStatus;
        }
        if (gSignal != 0) return 1;  // stopped while waiting: the station is not touched
        std::fprintf(stderr, "quarvel-network: the lock of %s can not be taken: %s\n", dir.c_str(),
                     std::strerror(errno));
        return 1;
    }
    if (chdir(dir.c_str()) != 0) {
        std::fprintf(stderr, "quarvel-network: the folder %s can not be entered\n", dir.c_str());
        return 1;
    }
    // Still wanted? A stop that came with the lock leaves the station as the last run left it.
    if (gSignal != 0) return 1;
    // What the runner saw may have changed while this step waited for the lock.
    if (o.resume && network::ReadStatus(".").kind == network::Outcome::Complete) {
        if (o.Processes() && !network::ProcessDone(".")) return ProcessStation(o, s, dir);
        std::printf("%s: complete already\n", s.station.c_str());
        return 0;
    }
    unlink(network::kStatusFile);
    unlink(network::kProcessStatusFile);
    std::vector<std::string> argv = {QuarvelPath(), "--station", s.station, "--stations",  o.stations,
                                     "--format",    s.format,    "--home",  s.home,        "--out",
                                     dir + "/sac",  "--events",  s.events,  "--dist-root", dir};
    if (!s.stream.empty()) {
        argv.emplace_back(FormatNumber(s.format) == 6 ? "--channels" : "--stream");
        argv.push_back(s.stream);
    }
    for (const auto& [option, value] : o.gaps)
        argv.insert(argv.end(), {option, value});
    // The converter quarvel starts for mini-SEED is the one installed beside it.
    if (argv[0].find('/') != std::string::npos) {
        const char* path = std::getenv("PATH");
        const std::string dirs = network::DirName(argv[0]) + ":" + (path != nullptr ? path : "/usr/bin:/bin");
        setenv("PATH", dirs.c_str(), 1);
    }
    // No question is left for the console: one that is asked ends the run at once. quarvel
    // ends with this step, and holds the station's lock while it lives.
    ChildProcess child = ChildProcess::Start(argv, {"/dev/null", "console.log", SIGTERM});
    if (!child.Started()) {
        std::fprintf(stderr, "quarvel-network: %s can not be started\n", argv[0].c_str());
        WriteFileAtomically(network::kStatusFile, "exit 127\n");
        return 1;
    }
    const int status = WaitForwarding(child);
    const int sig = gSignal != 0 ? static_cast<int>(gSignal) : child.Signal();
    const std::string record = sig != 0 ? Format("signal %d\n", sig) : Format("exit %d\n", status);
    if (!WriteFileAtomically(network::kStatusFile, record))
        std::fprintf(stderr, "quarvel-network: the status of %s can not be written\n", s.station.c_str());
    // Progress in words: complete (quarvel went through the list), stopped (a signal), failed.
    std::printf("%s: %s\n", s.station.c_str(),
                sig != 0      ? "stopped"
                : status == 1 ? "complete"
                              : "failed (see its console.log)");
    int result = sig == 0 && status == 1 ? 0 : 1;
    if (result == 0 && o.Processes()) result = ProcessStation(o, s, dir);
    return result;
}

long Cores() { return static_cast<long>(HelperThreads::UsableCores()); }

// This run's job slots: --jobs N, N%, or one per core.
long JobSlots(const Options& o, std::size_t stations) {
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
int RunStep(const Options& o, const std::vector<StationLine>& table) {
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
        if (gSignal != 0) break;
    }
    return status;
}

// The command that runs one station of the run's table copy, without its index.
std::vector<std::string> StepCommand(const Options& o, const std::string& table) {
    std::vector<std::string> argv = {SelfPath(), "--stations", o.stations, "--out", o.root};
    // A step on another host sets its stations' helper threads from its own cores and the job
    // slots GNU parallel gives that host: --jobs N of them, or one per core, which leaves no
    // core for helpers (on this host the runner sets them, below).
    if (!o.hosts.empty() && !o.jobs.empty()) argv.insert(argv.end(), {"--jobs", o.jobs});
    if (!o.hosts.empty() && o.jobs.empty()) argv.insert(argv.begin(), {"env", "QUARVEL_HELPERS=0"});
    if (o.resume) argv.emplace_back("--resume");
    if (o.waitLocked) argv.emplace_back("--wait-locked");
    for (const auto& [option, value] : {std::pair{"--inventory", &o.inventory}, std::pair{"--select", &o.select},
                                        std::pair{"--process", &o.process}}) {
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
std::size_t StationsPerJob(const Options& o, std::size_t stations) {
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
std::string SshLoginFile(const Options& o) {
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

void RunParallel(const Options& o, const std::string& table, const std::vector<int>& indices) {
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
    gForwardAsKill = true;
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
    const std::string out = network::CurrentDir() + "/.quarvel-network-config." + std::to_string(getpid());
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
void RunSlurm(const Options& o, const std::string& table, const std::vector<int>& indices) {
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
    for (std::size_t first = 0; first < indices.size() && gSignal == 0;) {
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
        gChild = child.Pid();
        bool cancelled = false;
        const int status = child.Wait([&] {
            if (gSignal == 0 || cancelled) return;
            // sbatch has had the signal too; the array is cancelled here.
            cancelled = true;
            const std::string job = SubmittedJob(said);
            if (!job.empty()) RunProgram({"scancel", job});
            std::fprintf(stderr, "quarvel-network: interrupted; the job array %s is cancelled\n",
                         job.empty() ? "(not yet submitted)" : job.c_str());
        });
        gChild = -1;
        // sbatch --wait ends with the highest exit status of the tasks: only an array that was
        // never submitted is sbatch's own failure.
        if (status != 0 && gSignal == 0 && SubmittedJob(said).empty()) {
            std::fprintf(stderr, "quarvel-network: sbatch failed (exit status %d):\n%s", status,
                         network::ReadSmallFile(said).c_str());
            unlink(said.c_str());
            return;
        }
        unlink(said.c_str());
    }
}

std::string KindText(const network::Outcome& r) {
    switch (r.kind) {
        case network::Outcome::Complete:
            return "complete";
        case network::Outcome::Fatal:
            return "failed (an answer ended the run)";
        case network::Outcome::Crashed:
            return "failed (crashed: " + r.detail + ")";
        case network::Outcome::Interrupted:
            return "failed (stopped by " + r.detail + ")";
        case network::Outcome::Elsewhere:
            return "running elsewhere";
        default:
            return "failed (not run)";
    }
}

// The message that ended a station's quarvel: its last line on the console.
std::string LastConsoleLine(const std::string& dir) {
    FileHandle f;
    if (!f.Open((dir + "/console.log").c_str(), O_RDONLY)) return {};
    const std::int64_t size = f.Size();
    std::string tail(static_cast<std::size_t>(std::min<std::int64_t>(std::max<std::int64_t>(size, 0), 4096)), '\0');
    const long long got = f.ReadAt(tail.data(), tail.size(), size - static_cast<std::int64_t>(tail.size()));
    tail.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    while (!tail.empty() && std::isspace(static_cast<unsigned char>(tail.back())))
        tail.pop_back();
    std::string line = tail.substr(tail.find_last_of('\n') == std::string::npos ? 0 : tail.find_last_of('\n') + 1);
    // The console's prompts end without a line feed: the message follows the last of them.
    if (const auto colon = line.rfind(':');
        colon != std::string::npos && line.find("Error", colon) != std::string::npos)
        line = line.substr(line.find("Error", colon));
    return Stripped(line);
}

// Why a station did not complete, for the line under the table; empty when it did.
std::string Reason(const network::Outcome& r, const std::string& dir) {
    switch (r.kind) {
        case network::Outcome::Complete:
            return {};
        case network::Outcome::Fatal: {
            const std::string said = LastConsoleLine(dir);
            return said.empty() ? "quarvel ended at an answer it could not use (see " + dir + "/console.log)" : said;
        }
        case network::Outcome::Crashed:
            return "quarvel crashed (" + r.detail + "); its console is in " + dir + "/console.log";
        case network::Outcome::Interrupted:
            return "killed or interrupted (" + r.detail + "); --resume goes on from where it stopped";
        case network::Outcome::Elsewhere:
            return "another run holds this station's lock";
        default:
            return "not run";
    }
}

// What became of a window's trace: whole, filled (gaps filled inside it), dropped (under the
// minimum coverage) or none.
const char* TraceState(const network::Outcome& r, const outcome::Window& w) {
    for (const outcome::Dropped& d : r.dropped)
        if (d.event == w.event && d.component == w.component) return "dropped";
    if (w.cut <= 0 && w.pieces == 0) return "none";
    return w.filled > 0 ? "filled" : "whole";
}

// One line per station, event and component: what the coverage chart draws.
void WriteCoverage(const Options& o, const std::vector<StationLine>& table,
                   const std::vector<network::Outcome>& outcomes) {
    std::string text = "# station\tevent\tcomponent\tasked_s\tcut_s\tsegments\tresult\tfilled_s\ttrace\n";
    for (std::size_t i = 0; i < table.size(); ++i) {
        const network::Outcome& r = outcomes[i];
        const char* result = r.kind == network::Outcome::Complete ? "complete" : "failed";
        for (const outcome::Window& w : r.windows)
            text += Format("%s\t%s\t%c\t%.3f\t%.3f\t%d\t%s\t%.3f\t%s\n", table[i].station.c_str(), w.event.c_str(),
                           w.component, w.asked, w.cut, w.pieces, result, w.filled, TraceState(r, w));
        if (r.windows.empty() && r.kind != network::Outcome::Complete)
            text += Format("%s\t-\t-\t0\t0\t0\tfailed\t0\tnone\n", table[i].station.c_str());
    }
    const std::string path = o.root + "/coverage.tsv";
    if (!WriteFileAtomically(path, text))
        std::fprintf(stderr, "quarvel-network: %s can not be written\n", path.c_str());
}

int Summary(const Options& o, const std::vector<StationLine>& table) {
    std::size_t width = 7;
    for (const StationLine& s : table)
        width = std::max(width, s.station.size());
    std::printf("\n%-*s  %-34s %7s %7s %9s\n", static_cast<int>(width), "station", "result", "traces", "errors",
                "warnings");
    int complete = 0;
    std::string notes;
    std::vector<network::Outcome> outcomes;
    for (const StationLine& s : table) {
        const std::string dir = o.root + "/" + s.station;
        network::Outcome r;
        if (network::StationLocked(dir)) {
            r.kind = network::Outcome::Elsewhere;
        } else {
            r = network::ReadOutcome(dir);
        }
        // A station whose traces could not be processed is not complete.
        const bool unprocessed = r.kind == network::Outcome::Complete && o.Processes() && !network::ProcessDone(dir);
        const std::string kind = unprocessed ? "failed (processing)" : KindText(r);
        std::printf("%-*s  %-34s %7d %7d %9d\n", static_cast<int>(width), s.station.c_str(), kind.c_str(), r.traces,
                    r.errors, r.warnings);
        if (r.kind == network::Outcome::Complete && !unprocessed) ++complete;
        if (unprocessed) notes += Format("%s: %s\n", s.station.c_str(), network::ProcessProblem(dir).c_str());
        if (const std::string why = Reason(r, dir); !why.empty())
            notes += Format("%s: %s\n", s.station.c_str(), why.c_str());
        outcome::Record record;
        record.windows = r.windows;
        record.dropped = r.dropped;
        if (const outcome::Empty e = outcome::EmptyEvents(record);
            r.kind == network::Outcome::Complete && e.noTrace > 0)
            notes += Format("%s: %s\n", s.station.c_str(), outcome::EmptyText(e).c_str());
        int filled = 0;
        double seconds = 0;
        for (const outcome::Window& w : r.windows)
            if (w.filled > 0) {
                ++filled;
                seconds += w.filled;
            }
        if (filled > 0 || !r.dropped.empty())
            notes += Format("%s: %d trace%s with gaps filled (%.3f s in all), %zu dropped under the minimum coverage\n",
                            s.station.c_str(), filled, filled == 1 ? "" : "s", seconds, r.dropped.size());
        if (!r.unusable.empty())
            notes += Format("%s: %zu archive file%s could not be used (listed in %s/%s)\n", s.station.c_str(),
                            r.unusable.size(), r.unusable.size() == 1 ? "" : "s", dir.c_str(), outcome::kFile);
        outcomes.push_back(std::move(r));
    }
    WriteCoverage(o, table, outcomes);
    std::fputs(notes.c_str(), stdout);
    std::printf(
        "%d of %zu stations complete; traces in %s/STATION/sac/, logs in %s/STATION/, coverage in "
        "%s/coverage.tsv\n",
        complete, table.size(), o.root.c_str(), o.root.c_str(), o.root.c_str());
    return complete == static_cast<int>(table.size()) ? 0 : 1;
}

// After an interruption the steps stop their quarvel and record it: wait a little for them.
void WaitForSteps(const Options& o, const std::vector<StationLine>& table, const std::vector<int>& indices) {
    for (int tries = 0; tries < 100; ++tries) {
        bool busy = false;
        for (const int i : indices)
            busy = busy || network::StationLocked(o.root + "/" + table[static_cast<std::size_t>(i - 1)].station);
        if (!busy) return;
        usleep(100000);
    }
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (const int status = ParseOptions(argc, argv, o); status >= 0) return status;
    // Every path a step sees is absolute: steps run in their own folders, perhaps on other hosts.
    const std::string cwd = network::CurrentDir();
    o.table = network::Absolute(o.table, cwd);
    o.stations = network::Absolute(o.stations, cwd);
    o.root = network::Absolute(o.root, cwd);
    while (o.root.size() > 1 && o.root.back() == '/')
        o.root.pop_back();
    if (!o.hosts.empty()) o.hosts = network::Absolute(o.hosts, cwd);
    if (!o.inventory.empty()) o.inventory = network::Absolute(o.inventory, cwd);

    std::vector<StationLine> table;
    std::string error;
    if (!network::ReadTable(o.table, table, error)) {
        std::fprintf(stderr, "quarvel-network: %s; nothing is run\n", error.c_str());
        return kUsageStatus;
    }
    if (o.step > 0) return RunStep(o, table);
    if (!o.process.empty() && !CheckProcessArguments(o)) return kUsageStatus;

    if (!MakeDir(o.root)) {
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
    if (gSignal != 0) {
        std::fprintf(stderr, "quarvel-network: stopped by signal %d\n", static_cast<int>(gSignal));
        WaitForSteps(o, table, indices);
    }
    const int status = Summary(o, table);
    return gSignal != 0 ? 1 : status;
}
