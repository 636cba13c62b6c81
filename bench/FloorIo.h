// Whole reads and writes for the bare cuts (floor.cpp, floor_sds.cpp).
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <string>

inline bool ReadAll(int fd, void* buf, std::size_t n, off_t off) {
    auto* p = static_cast<char*>(buf);
    while (n > 0) {
        const ssize_t r = pread(fd, p, n, off);
        if (r <= 0) return false;
        p += r;
        n -= static_cast<std::size_t>(r);
        off += r;
    }
    return true;
}

inline bool WriteAll(int fd, const void* buf, std::size_t n) {
    const auto* p = static_cast<const char*>(buf);
    while (n > 0) {
        const ssize_t r = write(fd, p, n);
        if (r <= 0) return false;
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

// DIR/events.lst opened, and the folder OUT made; nullptr (said) when the list is missing.
inline std::FILE* OpenEventList(const std::string& dir, const std::string& out) {
    std::FILE* list = std::fopen((dir + "/events.lst").c_str(), "r");
    if (list == nullptr) {
        std::perror("events.lst");
        return nullptr;
    }
    mkdir(out.c_str(), 0755);
    return list;
}
