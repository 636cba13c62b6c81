// Read-only mappings, and the SIGBUS guard for reading them.
#include "base/Mapped.h"

#include <sys/mman.h>

#include <csetjmp>
#include <csignal>
#include <mutex>

namespace {

struct Guard {
    const char* begin;
    const char* end;
    sigjmp_buf jump;
};

// The guard of this thread's read, if one is running. Read by the signal handler, which runs
// on the thread that faulted.
thread_local Guard* tActive = nullptr;
struct sigaction gPrevious {};

extern "C" void OnBusError(int /*sig*/, siginfo_t* info, void* /*context*/) {
    Guard* const g = tActive;
    const char* const at = static_cast<const char*>(info->si_addr);
    if (g != nullptr && at >= g->begin && at < g->end) siglongjmp(g->jump, 1);
    // Not a guarded read: the earlier action takes the signal again when the faulting
    // instruction runs again.
    sigaction(SIGBUS, &gPrevious, nullptr);
}

void InstallHandler() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction a {};
        a.sa_sigaction = OnBusError;
        a.sa_flags = SA_SIGINFO;
        sigemptyset(&a.sa_mask);
        sigaction(SIGBUS, &a, &gPrevious);
    });
}

}  // namespace

bool MappedFile::Map(int fd, std::int64_t size) {
    Unmap();
    if (size <= 0) return size == 0;
    // Pages are mapped as they are first read (a fault maps the pages around it too), which
    // measured cheaper than mapping them all at once even where every page is read.
    void* p = mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (p == MAP_FAILED) return false;
    data_ = static_cast<const char*>(p);
    size_ = static_cast<std::size_t>(size);
    return true;
}

void MappedFile::Unmap() {
    if (data_ != nullptr) munmap(const_cast<char*>(data_), size_);
    data_ = nullptr;
    size_ = 0;
}

bool ReadGuarded(const MappedFile& map, void (*read)(void* context), void* context) {
    InstallHandler();
    Guard g{map.Data(), map.Data() + map.Size(), {}};
    Guard* const outer = tActive;
    // The signal mask is saved and restored: the jump leaves the handler with SIGBUS blocked.
    if (sigsetjmp(g.jump, 1) != 0) {
        tActive = outer;
        return false;
    }
    tActive = &g;
    read(context);
    tActive = outer;
    return true;
}
