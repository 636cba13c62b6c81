// Owning handles for files, directory streams and child processes.
#include "Handles.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

extern char** environ;

FileHandle& FileHandle::operator=(FileHandle&& o) noexcept {
    if (this != &o) {
        Close();
        fd_ = o.fd_;
        o.fd_ = -1;
    }
    return *this;
}

bool FileHandle::Open(const char* path, int flags, unsigned mode) {
    Close();
    int fd = -1;
    do {
        fd = ::open(path, flags | O_NONBLOCK | O_CLOEXEC, static_cast<mode_t>(mode));
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return false;
    }
    // O_NONBLOCK stays: on a regular file it changes nothing, and it saves two calls per open.
    fd_ = fd;
    return true;
}

void FileHandle::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

long long FileHandle::ReadAt(void* buf, std::size_t n, std::int64_t off) const {
    if (fd_ < 0) return -1;
    auto* p = static_cast<char*>(buf);
    std::size_t done = 0;
    while (done < n) {
        const ssize_t r = ::pread(fd_, p + done, n - done, static_cast<off_t>(off) + static_cast<off_t>(done));
        if (r < 0) {
            if (errno == EINTR) continue;
            return done > 0 ? static_cast<long long>(done) : -1;
        }
        if (r == 0) break;
        done += static_cast<std::size_t>(r);
    }
    return static_cast<long long>(done);
}

long long FileHandle::WriteAt(const void* buf, std::size_t n, std::int64_t off) const {
    if (fd_ < 0) return 0;
    const auto* p = static_cast<const char*>(buf);
    std::size_t done = 0;
    while (done < n) {
        const ssize_t r = ::pwrite(fd_, p + done, n - done, static_cast<off_t>(off) + static_cast<off_t>(done));
        if (r < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (r == 0) break;
        done += static_cast<std::size_t>(r);
    }
    return static_cast<long long>(done);
}

std::int64_t FileHandle::Size() const {
    struct stat st {};
    if (fd_ < 0 || fstat(fd_, &st) != 0) return -1;
    return static_cast<std::int64_t>(st.st_size);
}

bool FileHandle::Truncate(std::int64_t len) const { return fd_ >= 0 && ::ftruncate(fd_, static_cast<off_t>(len)) == 0; }

ChildProcess ChildProcess::Start(const std::vector<std::string>& argv) { return Start(argv, {}, {}); }

ChildProcess ChildProcess::Start(const std::vector<std::string>& argv, const std::string& in, const std::string& out) {
    ChildProcess child;
    if (argv.empty()) return child;
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::fflush(nullptr);  // what was printed before the child comes before what it prints
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!in.empty()) posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    if (!out.empty()) {
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0664);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) child.pid_ = pid;
    posix_spawn_file_actions_destroy(&actions);
    return child;
}

int ChildProcess::Wait() {
    if (pid_ <= 0) return status_;
    int st = 0;
    pid_t r = -1;
    do {
        r = waitpid(pid_, &st, 0);
    } while (r < 0 && errno == EINTR);
    pid_ = -1;
    status_ = (r > 0 && WIFEXITED(st)) ? WEXITSTATUS(st) : -1;
    signal_ = (r > 0 && WIFSIGNALED(st)) ? WTERMSIG(st) : 0;
    return status_;
}

int RunProgram(const std::vector<std::string>& argv) {
    ChildProcess child = ChildProcess::Start(argv);
    return child.Wait();
}
