// timeit: runs a command several times (after one run to warm the caches) and prints the best
// wall time in seconds and the largest peak resident memory in KiB.
//   timeit [-n RUNS] [--no-warmup] [-C DIR] [--before CMD ARGS... ;] -- COMMAND ARGS...
// --before runs a preparing command (untimed) ahead of every run, e.g. removing old outputs.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Outcome {
    double seconds = 0;
    long maxRssKb = 0;
    int status = -1;
};

Outcome RunOnce(const std::vector<std::string>& argv, const std::string& dir) {
    Outcome o;
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(126);
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        if (std::freopen("/dev/null", "w", stdout) == nullptr || std::freopen("/dev/null", "w", stderr) == nullptr)
            _exit(126);
        execvp(args[0], args.data());
        _exit(127);
    }
    int st = 0;
    rusage ru{};
    if (pid < 0 || wait4(pid, &st, 0, &ru) < 0) return o;
    o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    o.maxRssKb = ru.ru_maxrss;
    o.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 3;
    bool warmup = true;
    std::string dir;
    std::vector<std::string> before;
    std::vector<std::string> command;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-n" && i + 1 < argc) {
            runs = std::atoi(argv[++i]);
        } else if (a == "--no-warmup") {
            warmup = false;
        } else if (a == "-C" && i + 1 < argc) {
            dir = argv[++i];
        } else if (a == "--before") {
            while (++i < argc && std::strcmp(argv[i], ";") != 0)
                before.emplace_back(argv[i]);
        } else if (a == "--") {
            ++i;
            break;
        }
    }
    for (; i < argc; ++i)
        command.emplace_back(argv[i]);
    if (command.empty() || runs < 1) {
        std::fputs("usage: timeit [-n RUNS] [--no-warmup] [-C DIR] [--before CMD ARGS... ;] -- COMMAND ARGS...\n",
                   stderr);
        return 2;
    }
    double best = 0;
    long rss = 0;
    for (int r = warmup ? 0 : 1; r <= runs; ++r) {
        if (!before.empty()) RunOnce(before, dir);
        const Outcome o = RunOnce(command, dir);
        if (o.status < 0) {
            std::fprintf(stderr, "timeit: %s did not run to its end\n", command[0].c_str());
            return 1;
        }
        if (r == 0) continue;  // warms the caches
        if (r == 1 || o.seconds < best) best = o.seconds;
        if (o.maxRssKb > rss) rss = o.maxRssKb;
    }
    std::printf("%.4f %ld\n", best, rss);
    return 0;
}
