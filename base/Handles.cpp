// Owning handles for files, directory streams and child processes.
#include "Handles.h"

#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <string_view>
#include <cerrno>
#include <cstring>
#include <csignal>
#include <cstdio>
#include <utility>
#include <vector>

extern char** environ;

// The source gives up its descriptor, so just one handle closes it. Without the test for
// self-assignment, Close would end the very descriptor that is to be kept.
FileHandle& FileHandle::operator=(FileHandle&& o) noexcept {
    if (this != &o) {
        Close();
        fd_ = o.fd_;
        o.fd_ = -1;
    }
    return *this;
}

// Whatever was open is closed first, so after a failure the handle is empty. O_NONBLOCK keeps the
// open from waiting on a FIFO with no writer, before the type is tested; O_CLOEXEC keeps the
// descriptor out of programs started later.
bool FileHandle::Open(const char* path, int flags, unsigned mode) {
    Close();
    int fd = -1;
    do {
        fd = ::open(path, flags | O_NONBLOCK | O_CLOEXEC, static_cast<mode_t>(mode));
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    struct stat st {};
    // Both flags must be present: O_CREAT alone may open an existing file, whose type and size
    // have to be asked for. The time comes from the clock here, which saves the fstat but need not
    // equal the file's own to the last digit.
    if ((flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL)) {
        // This open made the file: a regular one, empty.
        fd_ = fd;
        openedSize_ = 0;
        clock_gettime(CLOCK_REALTIME, &openedMtime_);
        return true;
    }
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        // Set after the close, which may change errno itself. OpenFailure turns this value into
        // "is not a regular file".
        errno = EINVAL;
        return false;
    }
    // O_NONBLOCK stays: on a regular file it changes nothing, and it saves two calls per open.
    fd_ = fd;
    openedSize_ = static_cast<std::int64_t>(st.st_size);
    openedMtime_ = st.st_mtim;
    openedMode_ = static_cast<unsigned>(st.st_mode & 07777);
    return true;
}

StdioHandle OpenRegularFile(const std::string& path) {
    FileHandle f;
    if (!f.Open(path.c_str(), O_RDONLY)) return nullptr;
    std::FILE* stream = fdopen(f.Fd(), "r");
    // The stream owns the descriptor only once fdopen has succeeded. Releasing it earlier would
    // leak it on failure, and not releasing it would close it twice.
    if (stream != nullptr) f.Release();
    return StdioHandle(stream);
}

// Reads errno, so it must be called right after the failed open, before another call can change
// it.
std::string OpenFailure() {
    if (errno == EINVAL) return "is not a regular file";
    return std::string("can not be opened (") + std::strerror(errno) + ")";
}

void FileHandle::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

// Returns fewer bytes than asked at the end of the file or when an error follows some data: 100
// bytes asked at offset 60 of an 80-byte file give 20. The answer is -1 only when nothing was
// read. pread leaves the file position alone.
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
    return WriteAt(std::span<const char>(static_cast<const char*>(buf), n), {}, off);
}

// Writes the two pieces as one run of bytes without joining them in memory. A failure shows only
// as a count below the total, never as -1, so the caller must compare the two.
long long FileHandle::WriteAt(std::span<const char> first, std::span<const char> second, std::int64_t off) const {
    if (fd_ < 0) return 0;
    std::size_t done = 0;
    const std::size_t total = first.size() + second.size();
    while (done < total) {
        iovec parts[2];
        int count = 0;
        // A short write may end in either piece. With pieces of 10 and 5 bytes and 12 written, the
        // next call sends the 3 bytes from offset 2 of the second. The const_casts are there
        // because iovec has no const form; pwritev only reads.
        if (done < first.size()) {
            parts[count++] = {const_cast<char*>(first.data() + done), first.size() - done};
            parts[count++] = {const_cast<char*>(second.data()), second.size()};
        } else {
            parts[count++] = {const_cast<char*>(second.data() + (done - first.size())), total - done};
        }
        const ssize_t r = ::pwritev(fd_, parts, count, static_cast<off_t>(off) + static_cast<off_t>(done));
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

ChildProcess ChildProcess::Start(const std::vector<std::string>& argv) { return Start(argv, Options{}); }

ChildProcess ChildProcess::Start(const std::vector<std::string>& argv, const std::string& in, const std::string& out) {
    return Start(argv, Options{in, out, 0});
}

namespace {

// posix_spawn: the plain case, as cheap as a vfork.
pid_t Spawn(char* const* args, const ChildProcess::Options& o) {
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return -1;
    bool ok = true;
    // The actions run in the child in the order they were added. Output is opened as 1 and then
    // copied to 2, so both streams share one file offset and do not overwrite each other.
    if (!o.in.empty()) ok = posix_spawn_file_actions_addopen(&actions, 0, o.in.c_str(), O_RDONLY, 0) == 0;
    if (ok && !o.out.empty())
        ok = posix_spawn_file_actions_addopen(&actions, 1, o.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0664) == 0 &&
             posix_spawn_file_actions_adddup2(&actions, 1, 2) == 0;
    pid_t pid = -1;
    if (!ok || posix_spawnp(&pid, args[0], &actions, nullptr, args, environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// fork and exec, for what posix_spawn cannot ask: to be ended with the parent. A pipe that
// closes on exec tells the parent whether the program started.
pid_t ForkExec(char* const* args, const ChildProcess::Options& o) {
    // A successful exec closes the child's write end and the parent reads end of file; a failure
    // sends the error number instead.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return -1;
    sigset_t all;
    sigset_t old;
    sigfillset(&all);
    // No handler of the parent's runs in the child between fork and exec.
    pthread_sigmask(SIG_SETMASK, &all, &old);
    // Taken before the fork, so that the child can compare it with getppid to see whether its
    // parent has gone.
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        // Exec would reset the handlers too, but a signal held back until now is delivered as soon
        // as the mask is restored below, which is before exec. Ignored signals stay ignored.
        for (int sig = 1; sig < NSIG; ++sig) {
            struct sigaction sa {};
            if (sigaction(sig, nullptr, &sa) == 0 && sa.sa_handler != SIG_IGN && sa.sa_handler != SIG_DFL) {
                sa.sa_handler = SIG_DFL;
                sigaction(sig, &sa, nullptr);
            }
        }
        // Linux ties the death signal to the thread that forked, not to the whole process: a child
        // started from a short-lived thread gets it when that thread ends.
        int err = 0;
        // The parent may have ended before the request was made: look again after it.
        if (prctl(PR_SET_PDEATHSIG, o.parentDeathSignal) != 0 || getppid() != parent) err = ESRCH;
        if (err == 0 && !o.in.empty()) {
            const int fd = ::open(o.in.c_str(), O_RDONLY);
            if (fd < 0 || dup2(fd, 0) < 0) err = errno != 0 ? errno : EIO;
            // The spare descriptor is closed so that the program does not inherit it; one that is
            // already the target is kept.
            if (fd > 0) ::close(fd);
        }
        if (err == 0 && !o.out.empty()) {
            const int fd = ::open(o.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0664);
            if (fd < 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0) err = errno != 0 ? errno : EIO;
            if (fd > 2) ::close(fd);
        }
        sigprocmask(SIG_SETMASK, &old, nullptr);
        if (err == 0) {
            execvp(args[0], args);
            err = errno;
        }
        [[maybe_unused]] const ssize_t w = ::write(report[1], &err, sizeof err);
        // _exit skips the exit handlers and the stdio buffers copied from the parent, which would
        // otherwise be run and flushed a second time.
        _exit(127);
    }
    // The parent's own write end is closed before the read, or the read would wait for ever. After
    // a failed fork no writer is left, so the read ends at once and -1 is returned.
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    ::close(report[1]);
    int err = 0;
    ssize_t got = 0;
    do {
        got = ::read(report[0], &err, sizeof err);
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);
    if (pid > 0 && got > 0) {
        // It never ran: reap it here.
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return -1;
    }
    return pid;
}

}  // namespace

ChildProcess ChildProcess::Start(const std::vector<std::string>& argv, const Options& options) {
    ChildProcess child;
    if (argv.empty()) return child;
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    // The pointers lead into the strings of `argv`, which must stay unchanged until the child has
    // started.
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::fflush(nullptr);  // what was printed before the child comes before what it prints
    const pid_t pid = options.parentDeathSignal != 0 ? ForkExec(args.data(), options) : Spawn(args.data(), options);
    if (pid > 0) child.pid_ = pid;
    return child;
}

int ChildProcess::Wait() { return Wait({}); }

// Reaps the child once; later calls return the stored status. The callback runs each time a signal
// breaks the wait, which then goes on. A child ended by a signal gives -1, with the signal's
// number in signal_.
int ChildProcess::Wait(const std::function<void()>& interrupted) {
    if (pid_ <= 0) return status_;
    int st = 0;
    pid_t r = -1;
    while ((r = waitpid(pid_, &st, 0)) < 0 && errno == EINTR) {
        if (interrupted) interrupted();
    }
    pid_ = -1;
    status_ = (r > 0 && WIFEXITED(st)) ? WEXITSTATUS(st) : -1;
    signal_ = (r > 0 && WIFSIGNALED(st)) ? WTERMSIG(st) : 0;
    return status_;
}

// The temporary file lies beside its target, so the later rename stays within one file system.
// tmp_ is built from path_, which must therefore be declared before it. mkostemp writes the final
// name into tmp_.
PendingFile::PendingFile(std::string path) : path_(std::move(path)), tmp_(path_ + ".partXXXXXX") {
    const int fd = mkostemp(tmp_.data(), O_CLOEXEC);
    if (fd < 0) return;
    created_ = true;
    file_.Adopt(fd);
    // The mask can only be read by setting it, hence the second call. mkostemp makes the file
    // private to its owner; this gives it the mode of an ordinary new file, 0644 for a mask of
    // 022.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
}

// A commit that failed, or was never asked for, leaves committed_ false, and the temporary file is
// removed here.
PendingFile::~PendingFile() {
    file_.Close();
    if (created_ && !committed_) unlink(tmp_.c_str());
}

bool PendingFile::SetMode(unsigned mode) const {
    return file_.IsOpen() && fchmod(file_.Fd(), static_cast<mode_t>(mode)) == 0;
}

// Answers false on any doubt, such as a missing target or a failed read. Sizes are compared first,
// then blocks of 262144 bytes: 600000 bytes take two full blocks and one of 75712. Two empty files
// match without a read.
bool PendingFile::MatchesTarget() const {
    if (!file_.IsOpen()) return false;
    FileHandle target;
    if (!target.Open(path_.c_str(), O_RDONLY)) return false;
    const std::int64_t size = file_.Size();
    if (size < 0 || target.OpenedSize() != size) return false;
    std::vector<char> a(1 << 18), b(1 << 18);
    for (std::int64_t at = 0; at < size;) {
        const auto n = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(a.size()), size - at));
        if (file_.ReadAt(a.data(), n, at) != static_cast<long long>(n) ||
            target.ReadAt(b.data(), n, at) != static_cast<long long>(n) || std::memcmp(a.data(), b.data(), n) != 0)
            return false;
        at += static_cast<std::int64_t>(n);
    }
    return true;
}

bool PendingFile::Commit(bool removeOldFirst) {
    if (!file_.IsOpen()) return false;
    // Closed before the rename because some file systems report a failed write only here; the old
    // file is then still in place. Release keeps the handle from closing the descriptor again.
    const bool closed = ::close(file_.Release()) == 0;
    if (!closed) return false;
    // With the old file removed first, there is a moment when the path names nothing; without
    // that, rename replaces it in one step.
    if (removeOldFirst) unlink(path_.c_str());
    committed_ = std::rename(tmp_.c_str(), path_.c_str()) == 0;
    return committed_;
}

FolderLock::~FolderLock() { Release(); }

void FolderLock::Release() {
    if (fd_ >= 0) ::close(fd_);  // closing the last descriptor releases the lock
    fd_ = -1;
}

// Gives up a lock already held before it tries the new one. The lock belongs to the open folder,
// and O_CLOEXEC keeps started programs from holding it on. A wait broken by a signal returns false
// with busy_ false.
bool FolderLock::Lock(const std::string& dir, bool wait) {
    Release();
    busy_ = false;
    fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) return false;
    if (::flock(fd_, LOCK_EX | (wait ? 0 : LOCK_NB)) == 0) return true;
    // errno is read before Release, whose close may change it. busy_ tells a folder locked
    // elsewhere from one that could not be opened or locked.
    busy_ = errno == EWOULDBLOCK;
    Release();
    return false;
}

bool FolderLock::TryTake(const std::string& dir) { return Lock(dir, false); }
bool FolderLock::Take(const std::string& dir) { return Lock(dir, true); }

bool IsPendingName(const std::string& name) {
    constexpr std::string_view kPart = ".part";
    // Asks for at least one character before ".part" and six after it: "a.partAb12Cd" has 12
    // characters, the fewest that pass, and its ".part" is found at 1.
    if (name.size() < kPart.size() + 7) return false;
    const std::size_t at = name.size() - 6 - kPart.size();
    if (name.compare(at, kPart.size(), kPart) != 0) return false;
    for (std::size_t i = at + kPart.size(); i < name.size(); ++i)
        if (!std::isalnum(static_cast<unsigned char>(name[i]))) return false;
    return true;
}

bool WriteFileAtomically(const std::string& path, const std::string& text) {
    PendingFile f(path);
    return f.Ok() && f.WriteAt(text.data(), text.size(), 0) && f.Commit();
}

int RunProgram(const std::vector<std::string>& argv) {
    ChildProcess child = ChildProcess::Start(argv);
    return child.Wait();
}

// A file that can not be opened gives the same empty text as an empty one. A longer file is cut at
// the limit: for 100000, the reads ask for 65536 and then 34464 bytes.
std::string ReadSmallFile(const std::string& path, std::size_t limit) {
    StdioHandle f(std::fopen(path.c_str(), "r"));
    std::string text;
    char buf[65536];
    std::size_t n = 0;
    while (f && text.size() < limit && (n = std::fread(buf, 1, std::min(sizeof buf, limit - text.size()), f.get())) > 0)
        text.append(buf, n);
    return text;
}
