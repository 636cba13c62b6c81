// Read-only mappings of whole files, and reading them safely while another program may cut
// the file short: a page past the new end raises SIGBUS, which the guard turns into a failed
// read instead of the end of the process.
#pragma once

#include <cstddef>
#include <cstdint>

class MappedFile {
public:
    MappedFile() = default;
    ~MappedFile() { Unmap(); }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    // Maps the first `size` bytes of the open file; false (errno set) when it can not.
    bool Map(int fd, std::int64_t size);
    void Unmap();
    const char* Data() const { return data_; }
    std::size_t Size() const { return size_; }

private:
    const char* data_ = nullptr;
    std::size_t size_ = 0;
};

// Calls read(context) and returns true, or false when reading the mapping raised SIGBUS (the
// file was cut short while it was read). `read` is left by a long jump then, so it must be a
// plain function that holds no objects with destructors while it reads the mapping, and what
// it leaves in `context` is then incomplete. Any other SIGBUS ends the process as before.
bool ReadGuarded(const MappedFile& map, void (*read)(void* context), void* context);
