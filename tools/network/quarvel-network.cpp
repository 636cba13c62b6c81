// quarvel-network: runs quarvel for every station of a table, on GNU parallel or Slurm, each
// station in its own working folder, and sums up how each run ended.
#include "base/CommandLine.h"
#include "base/Handles.h"
#include "base/mystd.h"
#include "driver/Network.h"

#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using network::StationLine;

constexpr int kUsageStatus = cli::kUsageStatus;

const char* const kUsage =
    "Usage: quarvel-network [--jobs N] [--hosts FILE] [--slurm [--max-running M]] [--resume]\n"
    "                       --stations FILE --out ROOT TABLE\n"
    "Runs quarvel for every station of TABLE (lines: station format home events [stream]),\n"
    "each in its own folder ROOT/STATION/ with its traces in ROOT/STATION/sac/.\n"
    "\n"
    "  --jobs N          stations run at once by GNU parallel (default: the number of cores)\n"
    "  --hosts FILE      ssh hosts for GNU parallel (--sshloginfile); they share the file system\n"
    "  --slurm           submit the stations as a Slurm job array and wait for it\n"
    "  --max-running M   at most M array tasks at once (Slurm's %M throttle)\n"
    "  --resume          run again only the stations that did not complete\n"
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
    std::string stations;
    std::string root;
    std::string table;
    int step = 0;  // the internal per-station step: the station's 1-based index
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
    enum { kJobs = 1, kHosts, kSlurm, kMax, kResume, kStations, kOut, kStep };
    static const option kOptions[] = {
        {"jobs", required_argument, nullptr, kJobs},
        {"hosts", required_argument, nullptr, kHosts},
        {"slurm", no_argument, nullptr, kSlurm},
        {"max-running", required_argument, nullptr, kMax},
        {"resume", no_argument, nullptr, kResume},
        {"stations", required_argument, nullptr, kStations},
        {"out", required_argument, nullptr, kOut},
        {"step", required_argument, nullptr, kStep},
        {"help", no_argument, nullptr, cli::kHelp},
        {"version", no_argument, nullptr, cli::kVersion},
        {nullptr, 0, nullptr, 0},
    };
    opterr = 0;
    int c = 0;
    int number = 0;
    while ((c = getopt_long(argc, argv, ":", kOptions, nullptr)) != -1) {
        switch (c) {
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
            case kStations:
                o.stations = optarg;
                break;
            case kOut:
                o.root = optarg;
                break;
            case kStep:
                if (!PositiveNumber(optarg, o.step)) return Usage("--step needs a station index");
                break;
            default:
                return cli::Common(c, argv, "quarvel-network", kUsage);
        }
    }
    if (optind != argc - 1) return Usage(optind >= argc ? "the TABLE is missing" : "give exactly one TABLE");
    o.table = argv[optind];
    if (o.stations.empty()) return Usage("--stations FILE is needed");
    if (o.root.empty()) return Usage("--out ROOT is needed");
    if (!o.maxRunning.empty() && !o.slurm) return Usage("--max-running goes with --slurm");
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

bool MakeDir(const std::string& path) {
    if (mkdir(path.c_str(), 0755) == 0 || errno == EEXIST) {
        struct stat st {};
        return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    return false;
}

bool WriteFileAtomically(const std::string& path, const std::string& text) {
    const std::string tmp = path + ".tmp";
    StdioHandle f(std::fopen(tmp.c_str(), "w"));
    if (!f) return false;
    const bool ok = std::fwrite(text.data(), 1, text.size(), f.get()) == text.size() && std::fflush(f.get()) == 0;
    f.reset();
    return ok && std::rename(tmp.c_str(), path.c_str()) == 0;
}

// One station: quarvel in ROOT/STATION/ with every answer on its command line.
int RunStep(const Options& o, const std::vector<StationLine>& table) {
    if (o.step > static_cast<int>(table.size())) {
        std::fprintf(stderr, "quarvel-network: the table has no station %d\n", o.step);
        return kUsageStatus;
    }
    const StationLine& s = table[static_cast<std::size_t>(o.step - 1)];
    const std::string dir = o.root + "/" + s.station;
    if (!MakeDir(o.root) || !MakeDir(dir) || chdir(dir.c_str()) != 0) {
        std::fprintf(stderr, "quarvel-network: the folder %s can not be made\n", dir.c_str());
        return 1;
    }
    unlink(network::kStatusFile);
    std::vector<std::string> argv = {QuarvelPath(), "--station", s.station, "--stations",  o.stations,
                                     "--format",    s.format,    "--home",  s.home,        "--out",
                                     dir + "/sac",  "--events",  s.events,  "--dist-root", dir};
    if (!s.stream.empty()) {
        argv.emplace_back("--stream");
        argv.push_back(s.stream);
    }
    // The converter quarvel starts for mini-SEED is the one installed beside it.
    if (argv[0].find('/') != std::string::npos) {
        const char* path = std::getenv("PATH");
        const std::string dirs = network::DirName(argv[0]) + ":" + (path != nullptr ? path : "/usr/bin:/bin");
        setenv("PATH", dirs.c_str(), 1);
    }
    // No question is left for the console: one that is asked ends the run at once.
    ChildProcess child = ChildProcess::Start(argv, "/dev/null", "console.log");
    if (!child.Started()) {
        std::fprintf(stderr, "quarvel-network: %s can not be started\n", argv[0].c_str());
        WriteFileAtomically(network::kStatusFile, "exit 127\n");
        return 1;
    }
    const int status = child.Wait();
    const std::string record =
        child.Signal() != 0 ? Format("signal %d\n", child.Signal()) : Format("exit %d\n", status);
    if (!WriteFileAtomically(network::kStatusFile, record))
        std::fprintf(stderr, "quarvel-network: the status of %s can not be written\n", s.station.c_str());
    std::printf("%s: %s", s.station.c_str(), record.c_str());
    return status == 1 ? 0 : 1;  // a killed child has no exit status
}

// The command that runs one station, without its index.
std::vector<std::string> StepCommand(const Options& o) {
    return {SelfPath(), "--stations", o.stations, "--out", o.root, o.table};
}

std::string Join(const std::vector<int>& indices, const char* sep) {
    std::string text;
    for (const int i : indices) {
        if (!text.empty()) text.append(sep);
        text.append(std::to_string(i));
    }
    return text;
}

void RunParallel(const Options& o, const std::vector<int>& indices) {
    std::vector<std::string> argv = {"parallel", "--jobs", o.jobs.empty() ? "100%" : o.jobs, "--joblog",
                                     o.root + "/parallel.joblog"};
    if (isatty(STDERR_FILENO)) argv.emplace_back("--bar");
    if (!o.hosts.empty()) {
        argv.emplace_back("--sshloginfile");
        argv.push_back(o.hosts);
    }
    // -q: the command's words reach the step as they are, whatever they hold.
    argv.emplace_back("-q");
    for (const std::string& w : StepCommand(o))
        argv.push_back(w);
    argv.emplace_back("--step");
    argv.emplace_back("{}");
    argv.emplace_back(":::");
    for (const int i : indices)
        argv.push_back(std::to_string(i));
    ChildProcess child = ChildProcess::Start(argv, "/dev/null", "");
    if (!child.Started()) {
        std::fputs("quarvel-network: GNU parallel can not be started (Debian package parallel)\n", stderr);
        return;
    }
    child.Wait();
}

void RunSlurm(const Options& o, const std::vector<int>& indices) {
    // The batch script takes the command as its arguments: nothing reaches a shell as text.
    const std::string script = o.root + "/quarvel-network.sbatch";
    if (!WriteFileAtomically(script,
                             "#!/bin/sh\n"
                             "# One station of a quarvel-network table per array task.\n"
                             "exec \"$@\" --step \"$SLURM_ARRAY_TASK_ID\"\n")) {
        std::fprintf(stderr, "quarvel-network: %s can not be written\n", script.c_str());
        return;
    }
    std::string array = Join(indices, ",");
    if (!o.maxRunning.empty()) array += "%" + o.maxRunning;
    std::vector<std::string> argv = {"sbatch", "--wait", "--job-name=quarvel-network", "--array=" + array,
                                     "--chdir=" + o.root,
                                     // relative to --chdir: a % in ROOT is never read as a pattern
                                     "--output=slurm-%A_%a.out", script};
    for (const std::string& w : StepCommand(o))
        argv.push_back(w);
    ChildProcess child = ChildProcess::Start(argv, "/dev/null", "");
    if (!child.Started()) {
        std::fputs("quarvel-network: sbatch can not be started (Debian package slurm-client)\n", stderr);
        return;
    }
    child.Wait();
}

std::string KindText(const network::Outcome& r) {
    switch (r.kind) {
        case network::Outcome::Complete:
            return "complete";
        case network::Outcome::Fatal:
            return "failed (an answer ended the run)";
        case network::Outcome::Crashed:
            return "failed (crashed: " + r.detail + ")";
        default:
            return "failed (not run)";
    }
}

int Summary(const Options& o, const std::vector<StationLine>& table) {
    std::size_t width = 7;
    for (const StationLine& s : table)
        width = std::max(width, s.station.size());
    std::printf("\n%-*s  %-34s %7s %7s %9s\n", static_cast<int>(width), "station", "result", "traces", "errors",
                "warnings");
    int complete = 0;
    for (const StationLine& s : table) {
        const network::Outcome r = network::ReadOutcome(o.root + "/" + s.station);
        const std::string kind = KindText(r);
        std::printf("%-*s  %-34s %7d %7d %9d\n", static_cast<int>(width), s.station.c_str(), kind.c_str(), r.traces,
                    r.errors, r.warnings);
        if (r.kind == network::Outcome::Complete) ++complete;
    }
    std::printf("%d of %zu stations complete; traces in %s/STATION/sac/, logs in %s/STATION/\n", complete, table.size(),
                o.root.c_str(), o.root.c_str());
    return complete == static_cast<int>(table.size()) ? 0 : 1;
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

    std::vector<StationLine> table;
    std::string error;
    if (!network::ReadTable(o.table, table, error)) {
        std::fprintf(stderr, "quarvel-network: %s; nothing is run\n", error.c_str());
        return kUsageStatus;
    }
    if (o.step > 0) return RunStep(o, table);

    if (!MakeDir(o.root)) {
        std::fprintf(stderr, "quarvel-network: the folder %s can not be made\n", o.root.c_str());
        return kUsageStatus;
    }
    std::vector<int> indices;
    for (std::size_t i = 0; i < table.size(); ++i) {
        const std::string dir = o.root + "/" + table[i].station;
        if (o.resume && network::ReadStatus(dir).kind == network::Outcome::Complete) continue;
        // A station that is run again starts without the record of its last run.
        unlink((dir + "/" + network::kStatusFile).c_str());
        indices.push_back(static_cast<int>(i + 1));
    }
    // The engines' own statuses say nothing the stations' records do not: the summary decides.
    if (indices.empty()) {
        std::puts("quarvel-network: every station has completed already");
    } else if (o.slurm) {
        RunSlurm(o, indices);
    } else {
        RunParallel(o, indices);
    }
    return Summary(o, table);
}
