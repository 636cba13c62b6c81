// Scratch directories, readers of what a run wrote and child processes for the tests.
#include "tests/support/Fixtures.h"

#include "base/mystd.h"

#include "base/ByteOrder.h"
#include "sources/Sac.h"
#include "sources/Segy.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fx {

SacFile ReadSac(const std::string& path) {
    SacFile f;
    std::ifstream in(path, std::ios::binary);
    // A header cut short, or a negative NPTS below, returns with ok still false. NPTS of 0 reads
    // no sample bytes and counts as a good file.
    if (!in.read(reinterpret_cast<char*>(&f.head), sizeof f.head)) return f;
    const std::int32_t n = f.head.i[sac::NPTS];
    if (n < 0) return f;
    f.samples.resize(static_cast<std::size_t>(n));
    // Four bytes per sample, so NPTS 1201 asks for 4804 bytes. A shorter file fails the stream and
    // clears ok though samples keeps its full size; bytes beyond NPTS go unnoticed.
    in.read(reinterpret_cast<char*>(f.samples.data()), static_cast<std::streamsize>(4 * f.samples.size()));
    f.ok = static_cast<bool>(in);
    return f;
}

// A file that can not be opened gives the same empty string as an empty one.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Recurses with `dir` fixed and `rel` growing, so keys stay relative to the first folder. A folder
// that can not be opened adds nothing.
std::map<std::string, std::string> ReadTree(const std::string& dir, const std::string& rel) {
    std::map<std::string, std::string> out;
    DIR* d = opendir((dir + "/" + rel).c_str());
    if (d == nullptr) return out;
    while (dirent* e = readdir(d)) {
        const std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        // The runs' records of the traces beside them (their gaps, their processing) are no
        // traces; tests that need them read them.
        if (n == "slice.records" || n == "quarvel.history") continue;
        const std::string r = rel.empty() ? n : rel + "/" + n;
        struct stat st {};
        // Some file systems leave d_type unknown; only then is stat asked.
        const bool folder = e->d_type == DT_DIR ||
                            (e->d_type == DT_UNKNOWN && stat((dir + "/" + r).c_str(), &st) == 0 && S_ISDIR(st.st_mode));
        if (folder) {
            out.merge(ReadTree(dir, r));
        } else {
            out[r] = ReadText(dir + "/" + r);
        }
    }
    closedir(d);
    return out;
}

bool Exists(const std::string& path) {
    struct stat st {};
    // lstat does not follow links, so a dangling link exists here.
    return lstat(path.c_str(), &st) == 0;
}

unsigned ModeOf(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return 0;
    // Keeps the set-id and sticky bits along with the permissions; 0 also stands for a path that
    // stat can not reach.
    return static_cast<unsigned>(st.st_mode & 07777);
}

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "quarvel-XXXXXX").string();
    // mkdtemp replaces the X's in place. On failure path_ stays empty, and the destructor then
    // removes nothing.
    if (char* p = mkdtemp(tmpl.data())) path_ = p;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

namespace {

// Output goes to files, not pipes, so the child can not block on a full pipe while the parent just
// waits. The file names differ only by process id, so calls within one process must not overlap.
RunResult RunCapturing(const std::vector<std::string>& argv, const std::string& cwd, const std::string& input,
                       const std::vector<std::string>& env, bool separateErr) {
    RunResult r;
    const std::string stem =
        (std::filesystem::temp_directory_path() / ("quarvel-run-" + std::to_string(getpid()))).string();
    const std::string inPath = stem + ".in";
    const std::string outPath = stem + ".out";
    const std::string errPath = stem + ".err";
    WriteText(inPath, input);
    const pid_t pid = fork();
    if (pid == 0) {
        // _exit leaves the stdio buffers and exit handlers copied from the parent alone. 126 means
        // the setup failed, 127 that the program could not be started.
        if (chdir(cwd.c_str()) != 0) _exit(126);
        const int in = open(inPath.c_str(), O_RDONLY);
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Sharing one descriptor shares its file offset, so the two streams follow each other
        // instead of overwriting.
        const int err = separateErr ? open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644) : out;
        if (in < 0 || out < 0 || err < 0) _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        // putenv keeps the pointer itself; the strings in `env` last until exec replaces the
        // process.
        for (const auto& e : env)
            putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    // A child ended by a signal gives -1, unlike Background::Wait.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.out = ReadText(outPath);
    unlink(inPath.c_str());
    unlink(outPath.c_str());
    if (separateErr) {
        r.err = ReadText(errPath);
        unlink(errPath.c_str());
    }
    return r;
}

}  // namespace

RunResult Run(const std::vector<std::string>& argv, const std::string& cwd, const std::string& input,
              const std::vector<std::string>& env) {
    return RunCapturing(argv, cwd, input, env, false);
}

RunResult RunSeparate(const std::vector<std::string>& argv, const std::string& cwd, const std::string& input,
                      const std::vector<std::string>& env) {
    return RunCapturing(argv, cwd, input, env, true);
}

int CountOf(const std::string& text, const std::string& part) {
    int n = 0;
    // Stepping by one counts overlapping matches: "aa" stands twice in "aaa".
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

std::string TenMinuteEvents(int hours, int minutes) {
    std::string events;
    // Six events an hour, so 12 hours give 72 lines. Each window opens 1.5 s before its origin.
    for (int h = 0; h < hours; ++h)
        for (int m = 0; m < 60; m += 10)
            events += Format(
                "2004 123 %02d %02d 0.0 %d 6.1 1.0 2004 123 %02d %02d 1.50 38.32 142.37 24.0 47.1 231.9 "
                "5271.0 47.40 \"Quake\" P 518.20\n",
                h, m, minutes, h, m);
    return events;
}

bool InCi() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string(ci) == "true";
}

Background::Background(const std::vector<std::string>& argv, const std::string& cwd, const std::string& out) {
    pid_ = fork();
    if (pid_ == 0) {
        if (chdir(cwd.c_str()) != 0) _exit(126);
        const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int null = open("/dev/null", O_RDONLY);
        if (fd < 0 || null < 0 || dup2(null, 0) < 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0) _exit(126);
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        // execv does not search PATH, so argv[0] must be a path; a relative one is resolved after
        // the chdir to `cwd`.
        execv(args[0], args.data());
        _exit(127);
    }
}

Background::~Background() {
    // Wait sets pid_ to -1 once the child is reaped, and kill with -1 would signal every process
    // it may reach.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        Wait();
    }
}

int Background::Wait() {
    int st = 0;
    if (pid_ <= 0 || waitpid(pid_, &st, 0) != pid_) return -1;
    pid_ = -1;
    // A child ended by SIGKILL gives 128 + 9 = 137. A second call returns -1.
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

long long ProcessIo(const std::string& key) {
    std::ifstream io("/proc/self/io");
    std::string word;
    long long value = 0;
    // Reads name and number pairs; the key must include its colon to match.
    while (io >> word >> value)
        if (word == key) return value;
    return -1;
}

}  // namespace fx
