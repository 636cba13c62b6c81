// The output side of a SAC trace the cutter writes.
#include "sources/TraceOutput.h"

#include "base/ByteOrder.h"
#include "sources/SacCodec.h"
#include "base/mystd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

bool TraceOutput::Open(const char* name, int flags, bool temporaryName, const std::string& dir) {
    FileHandle& file = t_.file;
    // The events of a day share their folder: it is looked at once, and again only when opening
    // in it fails.
    if (!dir.empty() && dir != knownDir_) MakeDirFor(dir);
    bool opened = false;
    pending_.clear();
    if (temporaryName) {
        // An output trace: an existing one is opened as it is; a new one is made under a
        // temporary name beside it and renamed when it is complete (Finish), so that a run
        // killed at any moment leaves no empty or half-written trace under its name. A
        // temporary left by a killed run is taken over.
        auto openOrMake = [&] {
            if (file.Open(name, O_RDWR, 0664)) return true;
            if (errno != ENOENT) return false;
            const std::string part = std::string(name) + kPartSuffix;
            // A new trace is made with the mode it ends with (0755), so no chmod is needed after.
            created_ = file.Open(part.c_str(), O_RDWR | O_CREAT | O_EXCL, kTraceMode) ||
                       (errno == EEXIST && file.Open(part.c_str(), O_RDWR | O_CREAT | O_TRUNC, kTraceMode));
            if (created_) pending_ = part;
            return created_;
        };
        opened = openOrMake();
        if (!opened && !dir.empty() && dir == knownDir_) {
            knownDir_.clear();
            MakeDirFor(dir);
            opened = openOrMake();
        }
    } else {
        // A new trace is made with the mode it ends with (0755), so no chmod is needed after.
        auto make = [&] {
            created_ = file.Open(name, flags | O_EXCL, kTraceMode);
            return created_ || (errno == EEXIST && file.Open(name, flags, 0664));
        };
        opened = make();
        if (!opened && !dir.empty() && dir == knownDir_) {
            knownDir_.clear();
            MakeDirFor(dir);
            opened = make();
        }
    }
    if (opened) knownDir_ = dir;
    return opened;
}

void TraceOutput::Reset() {
    created_ = false;
    writeFailed_ = false;
}

void TraceOutput::Fresh() {
    staged_.clear();
    stagedFrom_ = 0;
    unstaged_ = false;
}

bool TraceOutput::Flush() {
    if (!Staging()) return !writeFailed_;
    const bool ok = WriteStaged(true);
    unstaged_ = true;
    return ok && !writeFailed_;
}

bool TraceOutput::Finish(bool keep) {
    // A trace that lost samples to a failed write is kept with those that went whole.
    if (Staging() && keep && !WriteStaged(true)) keep = t_.head.i[sac::NPTS] > 0;
    staged_.clear();
    stagedFrom_ = 0;
    t_.file.Close();
    if (pending_.empty()) return keep;
    const std::string part = std::move(pending_);
    pending_.clear();
    if (keep && std::rename(part.c_str(), t_.name) == 0) return true;
    unlink(part.c_str());
    return false;
}

bool TraceOutput::WriteStaged(bool withHeader) {
    const std::int64_t off = sac::SampleOffset(static_cast<std::size_t>(stagedFrom_));
    const std::span<const char> samples(reinterpret_cast<const char*>(staged_.data()), staged_.size() * sizeof(float));
    // The cutter's traces are in the host's byte order.
    const SacHeader bytes = sac::InFileOrder(t_.head, false);
    const std::span<const char> header(reinterpret_cast<const char*>(&bytes), sac::kHeaderBytes);
    long long wrote = 0;
    std::int64_t whole = stagedFrom_;  // samples on disk
    if (withHeader && stagedFrom_ == 0) {
        wrote = t_.file.WriteAt(header, samples, 0);
        whole +=
            wrote > static_cast<long long>(header.size()) ? (wrote - static_cast<long long>(header.size())) / 4 : 0;
    } else {
        wrote = t_.file.WriteAt(samples.data(), samples.size(), off);
        whole += wrote / 4;
        if (withHeader && whole == stagedFrom_ + static_cast<std::int64_t>(staged_.size()) &&
            t_.file.WriteAt(header.data(), header.size(), 0) != static_cast<long long>(header.size()))
            whole = -1;
    }
    const bool ok = whole == stagedFrom_ + static_cast<std::int64_t>(staged_.size());
    stagedFrom_ += static_cast<std::int64_t>(staged_.size());
    staged_.clear();
    if (!ok) CutShort(std::max<std::int64_t>(whole, 0));
    return ok;
}

float* TraceOutput::StageRoom(std::size_t n) {
    if (!Staging()) return nullptr;
    stagedRoom_ = staged_.size();
    staged_.resize(stagedRoom_ + n);
    return staged_.data() + stagedRoom_;
}

std::size_t TraceOutput::KeepStaged(std::size_t n) {
    staged_.resize(stagedRoom_ + n);
    return n;
}

void TraceOutput::ExpectSamples(double samples) {
    // A trace too long to hold goes to disk as it is cut, its header first.
    if (!Staging() || samples * sizeof(float) <= static_cast<double>(kMostStagedBytes)) return;
    if (WriteStaged(true)) unstaged_ = true;
}

void TraceOutput::CutShort(std::int64_t samplesOnDisk) {
    // As a failed append does: the trace ends with the whole samples on disk, its header says
    // so, and a later run completes it.
    ShowErrWarn(Format("\tError: writing %s failed (disk full?); it keeps the samples written so far!\n", t_.name));
    writeFailed_ = true;
    const auto n = static_cast<std::int32_t>(std::min<std::int64_t>(samplesOnDisk, t_.head.i[sac::NPTS]));
    t_.file.Truncate(static_cast<std::int64_t>(sac::kHeaderBytes) + 4LL * n);
    t_.head.i[sac::NPTS] = n;
    t_.npts = n;
    if (n > 0) {
        const double span = (static_cast<double>(n) - 1.0) * WideDelta(t_.head.f[sac::DELTA]);
        t_.head.f[sac::E] = static_cast<float>(static_cast<double>(t_.head.f[sac::B]) + span);
        t_.end = t_.begin + span;
    }
    const SacHeader bytes = sac::InFileOrder(t_.head, false);
    t_.file.WriteAt(&bytes, sac::kHeaderBytes, 0);
}

std::int64_t TraceOutput::OpenedFileSize() const {
    return t_.file.IsOpen() ? t_.file.Size() : sizeofFile(pending_.empty() ? t_.name : pending_.c_str());
}

bool TraceOutput::WriteHeader() {
    if (Staging()) return true;  // written with the samples when the trace is finished
    const SacHeader bytes = sac::InFileOrder(t_.head, false);
    const bool ok = t_.file.WriteAt(&bytes, sac::kHeaderBytes, 0) == static_cast<long long>(sac::kHeaderBytes);
    writeFailed_ = writeFailed_ || !ok;
    return ok;
}

void TraceOutput::MakeDirFor(const std::string& dir) {
    std::string tested = dir;  // isDir adds a trailing '/'
    if (!isDir(tested)) CreateDir(dir.c_str());
}

bool TraceOutput::HasFinalMode() const {
    static const mode_t mask = [] {
        const mode_t m = umask(0);
        umask(m);
        return m;
    }();
    return created_ && (kTraceMode & ~mask) == kTraceMode;
}

std::int64_t TraceOutput::WrittenSize() const {
    return writeFailed_ ? -1 : static_cast<std::int64_t>(sac::kHeaderBytes) + 4LL * t_.head.i[sac::NPTS];
}

bool TraceOutput::LastSample(float& value) const {
    const std::int64_t n = t_.head.i[sac::NPTS];
    if (n > stagedFrom_ && n - stagedFrom_ <= static_cast<std::int64_t>(staged_.size())) {
        value = staged_[static_cast<std::size_t>(n - 1 - stagedFrom_)];
        return true;
    }
    unsigned char word[4];
    if (n <= 0 || t_.file.ReadAt(word, sizeof word, static_cast<std::int64_t>(sac::kHeaderBytes) + 4 * (n - 1)) != 4)
        return false;
    value = byteorder::LoadF32(word, t_.local == 0);
    return true;
}

std::size_t TraceOutput::ReadSamples(std::int64_t first, std::span<float> out) const {
    const std::int64_t n = std::min<std::int64_t>(t_.head.i[sac::NPTS] - first, static_cast<std::int64_t>(out.size()));
    if (first < 0 || n <= 0) return 0;
    std::size_t got = 0;
    // What lies on disk, then what is held.
    if (first < stagedFrom_) {
        const auto disk = static_cast<std::size_t>(std::min<std::int64_t>(n, stagedFrom_ - first));
        const long long bytes =
            t_.file.ReadAt(out.data(), disk * 4, static_cast<std::int64_t>(sac::kHeaderBytes) + 4 * first);
        if (bytes != static_cast<long long>(disk * 4)) return 0;
        if (t_.local == 0)
            for (std::size_t i = 0; i < disk; ++i)
                out[i] = byteorder::LoadF32(reinterpret_cast<const unsigned char*>(&out[i]), true);
        got = disk;
    }
    for (; got < static_cast<std::size_t>(n); ++got) {
        const std::int64_t at = first + static_cast<std::int64_t>(got) - stagedFrom_;
        if (at < 0 || at >= static_cast<std::int64_t>(staged_.size())) break;
        out[got] = staged_[static_cast<std::size_t>(at)];
    }
    return got;
}

bool TraceOutput::BeginChange() {
    if (created_ || !pending_.empty() || !t_.file.IsOpen()) return true;
    const std::string part = std::string(t_.name) + kPartSuffix;
    struct stat st {};
    FileHandle copy;
    bool ok = fstat(t_.file.Fd(), &st) == 0 &&
              copy.Open(part.c_str(), O_RDWR | O_CREAT | O_TRUNC, static_cast<unsigned>(st.st_mode & 07777));
    // The bytes the header counts, in large pieces (copy_file_range where the system has it).
    const std::int64_t size = static_cast<std::int64_t>(sac::kHeaderBytes) + 4LL * t_.head.i[sac::NPTS];
    std::vector<char> buf;
    for (std::int64_t at = 0; ok && at < size;) {
        loff_t in = at, out = at;
        const ssize_t n = copy_file_range(t_.file.Fd(), &in, copy.Fd(), &out, static_cast<std::size_t>(size - at), 0);
        if (n > 0) {
            at += n;
            continue;
        }
        if (n < 0 && errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) {
            ok = false;
            break;
        }
        buf.resize(std::size_t{1} << 20);
        const auto want =
            static_cast<std::size_t>(std::min<std::int64_t>(size - at, static_cast<std::int64_t>(buf.size())));
        ok = t_.file.ReadAt(buf.data(), want, at) == static_cast<long long>(want) &&
             copy.WriteAt(buf.data(), want, at) == static_cast<long long>(want);
        at += static_cast<std::int64_t>(want);
    }
    if (ok) fchmod(copy.Fd(), st.st_mode & 07777);  // as the trace was, whatever the umask
    if (!ok) {
        const int error = errno;
        copy.Close();
        unlink(part.c_str());
        ShowErrWarn(
            Format("\tError: %s can not be extended: its copy %s could not be written (%s); it is left as "
                   "it was!\n",
                   t_.name, part.c_str(), std::strerror(error)));
        writeFailed_ = true;
        return false;
    }
    t_.file = std::move(copy);
    pending_ = part;
    staged_.clear();
    stagedFrom_ = t_.head.i[sac::NPTS];
    unstaged_ = false;
    return true;
}

std::size_t TraceOutput::AppendSamples(std::span<const float> samples, std::int64_t first) {
    if (Staging()) {
        if (first == stagedFrom_ + static_cast<std::int64_t>(staged_.size())) {
            staged_.insert(staged_.end(), samples.begin(), samples.end());
            return samples.size();
        }
        // Written out of order: what is held goes to disk with its header first.
        if (!WriteStaged(true)) return 0;
        unstaged_ = true;
    }
    const std::int64_t off = static_cast<std::int64_t>(sac::kHeaderBytes) + 4 * first;
    const long long n = t_.file.WriteAt(samples.data(), samples.size_bytes(), off);
    const std::size_t whole = n > 0 ? static_cast<std::size_t>(n) / 4 : 0;
    // A write cut short (a full disk, a size limit) may leave part of a sample: cut the
    // file back to the whole samples, so that its size stays 632 + 4 x NPTS.
    if (whole < samples.size()) {
        t_.file.Truncate(off + 4 * static_cast<std::int64_t>(whole));
        writeFailed_ = true;
    }
    return whole;
}
