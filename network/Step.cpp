// The network runner's steps: one station cut by its quarvel, then stamped and processed.
#include "base/Handles.h"
#include "base/ArchiveFormat.h"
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

// read), before any station is cut; false, its one-line reason said, when it does not.
namespace {

// What a program run with --check says of its arguments: empty when it takes them, else its
// first line without the program's name.
std::string Refusal(const std::vector<std::string>& argv, const std::string& program) {
    char said[] = "/tmp/quarvel-network-check-XXXXXX";
    const int fd = mkstemp(said);
    if (fd < 0) return {};  // checked again when the program runs
    close(fd);
    ChildProcess child = ChildProcess::Start(argv, {"/dev/null", said, SIGTERM});
    const int status = child.Started() ? child.Wait() : 127;
    std::string text = ReadSmallFile(said, 1 << 16);
    unlink(said);
    if (status == 0) return {};
    text = text.substr(0, text.find('\n'));
    const std::string own = program + ": ";
    if (text.compare(0, own.size(), own) == 0) text.erase(0, own.size());
    if (text.empty()) text = status == 127 ? program + " can not be started" : program + " refuses them";
    return text;
}

}  // namespace

bool CheckProcessArguments(const RunOptions& o) {
    std::vector<std::string> words;
    std::string why;
    if (!network::SplitFields(o.process, words, why)) {
        std::fprintf(stderr, "quarvel-network: --process \"%s\": %s; nothing is run\n", o.process.c_str(), why.c_str());
        return false;
    }
    std::vector<std::string> argv = {ProcessPath(), "--check"};
    if (!o.inventory.empty()) argv.insert(argv.end(), {"--inventory", o.inventory});
    argv.insert(argv.end(), words.begin(), words.end());
    const std::string said = Refusal(argv, "quarvel-process");
    if (said.empty()) return true;
    std::fprintf(stderr, "quarvel-network: --process \"%s\": %s; nothing is run\n", o.process.c_str(), said.c_str());
    return false;
}

// The station's traces through quarvel-process: stamped in place from the inventory, then the
// processing asked (which may write elsewhere with its own --out). Its console goes to
// process.log, how it ended to process.status.
int ProcessStation(const RunOptions& o, const StationLine& s, const std::string& dir) {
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
        const std::string log = ReadSmallFile(network::kProcessLogFile, 1 << 20);
        ChildProcess child = ChildProcess::Start(argv, {"/dev/null", network::kProcessLogFile, SIGTERM});
        if (!child.Started()) {
            std::fprintf(stderr, "quarvel-network: %s can not be started\n", argv[0].c_str());
            WriteFileAtomically(network::kProcessStatusFile, "exit 127\n");
            return 1;
        }
        status = WaitForwarding(child);
        if (!log.empty())
            WriteFileAtomically(network::kProcessLogFile, log + ReadSmallFile(network::kProcessLogFile, 1 << 20));
        sig = StopSignal() != 0 ? static_cast<int>(StopSignal()) : child.Signal();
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
namespace {

// The noise of the station's archive through quarvel-psd into DIR/psd, after its cut and
// processing (the cut's outcome does not matter to it): its console in psd.log, how it ended
// in psd.status. A run that ended well is not repeated by --resume.
int PsdStation(const RunOptions& o, const StationLine& s, const std::string& dir) {
    if (o.psd.empty()) return 0;
    if (o.resume && ReadSmallFile(network::kPsdStatusFile, 64) == "exit 0\n") return 0;
    std::vector<std::string> argv = {PsdPath(),   "--station", s.station,   "--stations", o.stations,
                                     "--format",  s.format,    "--home",    s.home,       "--inventory",
                                     o.inventory, "--out",     dir + "/psd"};
    if (!s.stream.empty()) {
        argv.emplace_back(FormatNumber(s.format) == formats::kSds ? "--channels" : "--stream");
        argv.push_back(s.stream);
    }
    std::vector<std::string> words;
    std::string why;
    network::SplitFields(o.psd, words, why);
    argv.insert(argv.end(), words.begin(), words.end());
    unlink(network::kPsdStatusFile);
    ChildProcess child = ChildProcess::Start(argv, {"/dev/null", network::kPsdLogFile, SIGTERM});
    if (!child.Started()) {
        std::fprintf(stderr, "quarvel-network: %s can not be started\n", argv[0].c_str());
        WriteFileAtomically(network::kPsdStatusFile, "exit 127\n");
        return 1;
    }
    const int status = WaitForwarding(child);
    const int sig = StopSignal() != 0 ? static_cast<int>(StopSignal()) : child.Signal();
    WriteFileAtomically(network::kPsdStatusFile, sig != 0 ? Format("signal %d\n", sig) : Format("exit %d\n", status));
    std::printf("%s: %s\n", s.station.c_str(),
                sig != 0      ? "noise stopped"
                : status == 0 ? "noise computed"
                              : "noise incomplete (see its psd.log)");
    return sig == 0 && status == 0 ? 0 : 1;
}

}  // namespace

int RunStation(const RunOptions& o, const std::vector<StationLine>& table, int step) {
    const long index = static_cast<long>(step) + o.stepBase;
    if (index > static_cast<long>(table.size())) {
        std::fprintf(stderr, "quarvel-network: the table has no station %ld\n", index);
        return kUsageStatus;
    }
    const StationLine& s = table[static_cast<std::size_t>(index - 1)];
    const std::string dir = o.root + "/" + s.station;
    if (!MakeDirs(o.root) || !MakeDirs(dir)) {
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
    lock.fd = network::LockStation(dir, o.waitLocked, StopFlag());
    if (lock.fd < 0) {
        if (errno == EWOULDBLOCK) {
            std::printf("%s: running elsewhere\n", s.station.c_str());
            return kLockedStatus;
        }
        if (StopSignal() != 0) return 1;  // stopped while waiting: the station is not touched
        std::fprintf(stderr, "quarvel-network: the lock of %s can not be taken: %s\n", dir.c_str(),
                     std::strerror(errno));
        return 1;
    }
    if (chdir(dir.c_str()) != 0) {
        std::fprintf(stderr, "quarvel-network: the folder %s can not be entered\n", dir.c_str());
        return 1;
    }
    // Still wanted? A stop that came with the lock leaves the station as the last run left it.
    if (StopSignal() != 0) return 1;
    // What the runner saw may have changed while this step waited for the lock.
    if (o.resume && network::ReadStatus(".").kind == network::Outcome::Complete) {
        int result = 0;
        if (o.Processes() && !network::ProcessDone(".")) {
            result = ProcessStation(o, s, dir);
        } else {
            std::printf("%s: complete already\n", s.station.c_str());
        }
        return PsdStation(o, s, dir) != 0 ? 1 : result;
    }
    unlink(network::kStatusFile);
    unlink(network::kProcessStatusFile);
    std::vector<std::string> argv = {QuarvelPath(), "--station", s.station, "--stations",  o.stations,
                                     "--format",    s.format,    "--home",  s.home,        "--out",
                                     dir + "/sac",  "--events",  s.events,  "--dist-root", dir};
    if (!s.stream.empty()) {
        argv.emplace_back(FormatNumber(s.format) == formats::kSds ? "--channels" : "--stream");
        argv.push_back(s.stream);
    }
    for (const auto& [option, value] : o.gaps)
        argv.insert(argv.end(), {option, value});
    // The converter quarvel starts for mini-SEED is the one installed beside it.
    if (argv[0].find('/') != std::string::npos) {
        const char* path = std::getenv("PATH");
        const std::string dirs = DirName(argv[0]) + ":" + (path != nullptr ? path : "/usr/bin:/bin");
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
    const int sig = StopSignal() != 0 ? static_cast<int>(StopSignal()) : child.Signal();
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
    if (StopSignal() == 0 && PsdStation(o, s, dir) != 0) result = 1;
    return result;
}

namespace {

// The arguments of quarvel-export that --export and --export-options make (the traces last).
bool ExportArguments(const RunOptions& o, std::vector<std::string>& argv, std::string& why) {
    std::vector<std::string> words;
    if (!network::SplitFields(o.exportOptions, words, why)) return false;
    argv = {ExportPath(), "--to", o.exportFormat, "--out", o.root + "/export/" + o.exportFormat};
    if (!o.inventory.empty()) argv.insert(argv.end(), {"--inventory", o.inventory});
    argv.insert(argv.end(), words.begin(), words.end());
    return true;
}

// Where a station's last traces lie: the processing's own --out folder, else the cut's sac/.
std::string LastTraces(const RunOptions& o, const std::string& dir) {
    std::vector<std::string> words;
    std::string why;
    network::SplitFields(o.process, words, why);
    for (std::size_t i = 0; i + 1 < words.size(); ++i)
        if (words[i] == "--out") return words[i + 1][0] == '/' ? words[i + 1] : dir + "/" + words[i + 1];
    return dir + "/sac";
}

}  // namespace

bool CheckExportArguments(const RunOptions& o) {
    std::vector<std::string> argv;
    std::string why;
    if (!ExportArguments(o, argv, why)) {
        std::fprintf(stderr, "quarvel-network: --export-options \"%s\": %s; nothing is run\n", o.exportOptions.c_str(),
                     why.c_str());
        return false;
    }
    argv.insert(argv.begin() + 1, "--check");
    argv.push_back(o.root);
    const std::string said = Refusal(argv, "quarvel-export");
    if (said.empty()) return true;
    std::fprintf(stderr, "quarvel-network: --export %s: %s; nothing is run\n", o.exportFormat.c_str(), said.c_str());
    return false;
}

bool CheckPsdArguments(const RunOptions& o) {
    std::vector<std::string> words;
    std::string why;
    if (!network::SplitFields(o.psd, words, why)) {
        std::fprintf(stderr, "quarvel-network: --psd \"%s\": %s; nothing is run\n", o.psd.c_str(), why.c_str());
        return false;
    }
    std::vector<std::string> argv = {PsdPath(), "--check"};
    argv.insert(argv.end(), words.begin(), words.end());
    const std::string said = Refusal(argv, "quarvel-psd");
    if (said.empty()) return true;
    std::fprintf(stderr, "quarvel-network: --psd \"%s\": %s; nothing is run\n", o.psd.c_str(), said.c_str());
    return false;
}

int ExportRun(const RunOptions& o, const std::vector<StationLine>& table) {
    std::vector<std::string> argv;
    std::string why;
    if (!ExportArguments(o, argv, why)) return kUsageStatus;
    for (const StationLine& s : table)
        argv.push_back(LastTraces(o, o.root + "/" + s.station));
    const std::string log = o.root + "/export.log";
    ChildProcess child = ChildProcess::Start(argv, {"/dev/null", log, SIGTERM});
    if (!child.Started()) {
        std::fprintf(stderr, "quarvel-network: %s can not be started\n", argv[0].c_str());
        return 1;
    }
    const int status = WaitForwarding(child);
    if (StopSignal() != 0 || child.Signal() != 0) {
        std::fprintf(stderr, "quarvel-network: the export was stopped (see %s)\n", log.c_str());
        return 1;
    }
    if (status != 0) {
        std::fprintf(stderr, "quarvel-network: the export as %s failed (see %s)\n", o.exportFormat.c_str(),
                     log.c_str());
        return 1;
    }
    std::printf("quarvel-network: exported as %s into %s/export/%s\n", o.exportFormat.c_str(), o.root.c_str(),
                o.exportFormat.c_str());
    return 0;
}

}  // namespace network
