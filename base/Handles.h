// Owning handles for files, directory streams and child processes.
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

// A file descriptor that is closed when the handle goes away.
class FileHandle {
public:
    FileHandle() = default;
    ~FileHandle() { Close(); }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    FileHandle(FileHandle&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    FileHandle& operator=(FileHandle&& o) noexcept;

    // Opens with open(2) flags. Opening never blocks on a FIFO: the open is made
    // non-blocking and anything but a regular file is refused (errno EINVAL).
    bool Open(const char* path, int flags, unsigned mode = 0664);
    // Takes over a descriptor opened elsewhere (mkstemp).
    void Adopt(int fd) {
        Close();
        fd_ = fd;
    }
    // Gives the descriptor up without closing it.
    int Release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void Close();
    bool IsOpen() const { return fd_ >= 0; }
    int Fd() const { return fd_; }
    // The file's size and modification time when Open opened it (from the status Open reads
    // anyway).
    std::int64_t OpenedSize() const { return openedSize_; }
    const struct timespec& OpenedMtime() const { return openedMtime_; }
    // The permission bits the file had when it was opened.
    unsigned OpenedMode() const { return openedMode_; }

    // Reads up to n bytes at the offset; returns the count read (short at the end), -1 on error.
    long long ReadAt(void* buf, std::size_t n, std::int64_t off) const;
    // Writes all n bytes at the offset unless an error stops it; returns the count written.
    long long WriteAt(const void* buf, std::size_t n, std::int64_t off) const;
    // Writes the two parts one after the other from the offset, with one call where it goes
    // whole; returns the count written.
    long long WriteAt(std::span<const char> first, std::span<const char> second, std::int64_t off) const;
    std::int64_t Size() const;
    bool Truncate(std::int64_t len) const;

private:
    int fd_ = -1;
    std::int64_t openedSize_ = -1;
    struct timespec openedMtime_ {};
    unsigned openedMode_ = 0;
};

struct DirCloser {
    void operator()(DIR* d) const {
        if (d) closedir(d);
    }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

struct StdioCloser {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};
using StdioHandle = std::unique_ptr<std::FILE, StdioCloser>;

// Opens a regular file for reading as a stream; null for anything else (a FIFO, a device such
// as /dev/zero: errno EINVAL), which is never read and never blocks the open.
StdioHandle OpenRegularFile(const std::string& path);
// "can not be opened (why)" or "is not a regular file", for the message about a failed open.
std::string OpenFailure();

// A started child process; the handle always waits for it.
class ChildProcess {
public:
    // Starts argv[0] (searched on PATH) with the argument vector, no shell involved.
    static ChildProcess Start(const std::vector<std::string>& argv);
    // Same, with standard input read from `in` and standard output and error written to
    // `out` (created or truncated); an empty path leaves the stream as it is.
    static ChildProcess Start(const std::vector<std::string>& argv, const std::string& in, const std::string& out);
    // How a child is started beyond its argument vector.
    struct Options {
        std::string in;             // standard input from this file; empty: inherited
        std::string out;            // standard output and error to this file; empty: inherited
        int parentDeathSignal = 0;  // on Linux: the signal the child gets when this process ends
    };
    static ChildProcess Start(const std::vector<std::string>& argv, const Options& options);
    ChildProcess() = default;
    ~ChildProcess() { Wait(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ChildProcess(ChildProcess&& o) noexcept : pid_(o.pid_), status_(o.status_), signal_(o.signal_) { o.pid_ = -1; }
    ChildProcess& operator=(ChildProcess&&) = delete;

    bool Started() const { return pid_ > 0 || status_ != -1; }
    // Waits and returns the exit status, or -1 when the child could not run or was killed.
    int Wait();
    // Same, calling `interrupted` each time a caught signal breaks the wait.
    int Wait(const std::function<void()>& interrupted);
    // After Wait: the signal that ended the child, or 0.
    int Signal() const { return signal_; }
    // The running child's process id, or -1.
    pid_t Pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int status_ = -1;
    int signal_ = 0;
};

// A file written beside its target under a unique temporary name and renamed into place when
// whole, so that no reader ever sees part of it; the temporary is removed when it is given up.
// Its mode is what creating the target would give (0666 less the umask).
class PendingFile {
public:
    explicit PendingFile(std::string path);
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    bool Ok() const { return file_.IsOpen(); }
    bool WriteAt(const void* data, std::size_t n, std::int64_t offset) const {
        return file_.WriteAt(data, n, offset) == static_cast<long long>(n);
    }
    // Gives the file the mode it is to have in place (that of the file it replaces).
    bool SetMode(unsigned mode) const;
    // True when the target exists with exactly the bytes written so far: committing would
    // change nothing, and giving the file up leaves the target as it is.
    bool MatchesTarget() const;
    // Closes and renames into place. With removeOldFirst an old target is unlinked before the
    // rename: the file system then need not force the new file out at once (its guard for files
    // replaced by rename), at the price of a moment with no target at all.
    bool Commit(bool removeOldFirst = false);

private:
    std::string path_;
    std::string tmp_;
    FileHandle file_;
    bool created_ = false;
    bool committed_ = false;
};

// An exclusive lock on a folder (flock on the folder itself, so nothing is added to it),
// held until the object goes. Two processes that take it on one folder run one after the other.
class FolderLock {
public:
    FolderLock() = default;
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    // Takes the lock if no other process holds it; false when the folder can not be opened
    // (errno set) or is held (Busy()).
    bool TryTake(const std::string& dir);
    // Waits until the lock is free and takes it; false when the folder can not be opened or
    // a signal ended the wait.
    bool Take(const std::string& dir);
    bool Busy() const { return busy_; }
    void Release();

private:
    bool Lock(const std::string& dir, bool wait);
    int fd_ = -1;
    bool busy_ = false;
};

// Whether a file name is that of a PendingFile's temporary: its target's name, ".part" and six
// letters or digits.
bool IsPendingName(const std::string& name);

// Writes the text to a temporary file beside `path` and renames it into place, so that a
// reader finds the old file or the whole new one; the temporary is removed on failure.
bool WriteFileAtomically(const std::string& path, const std::string& text);

// Starts the program and waits for it; returns its exit status or -1.
int RunProgram(const std::vector<std::string>& argv);

// The text of a small file (at most `limit` bytes of it), or empty.
std::string ReadSmallFile(const std::string& path, std::size_t limit = 65536);
