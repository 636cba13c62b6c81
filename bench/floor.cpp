// floor: the least work a cut of the SEG-Y benchmark archive can do, as the yardstick beside
// quarvel in bench/speed.sh. For each event of DIR/events.lst and each of the three components
// it opens every hourly file the window touches, reads its 240-byte header and the window's
// samples (one read each), converts them to floats in one loop and writes a 632-byte header and
// the samples with one write into a new file made with its final mode. It knows the archive's
// layout because mkbench wrote it (hourly files, 100 Hz, 32-bit samples in host order): no
// search, no header checks, no seams, no messages, no distance file.
//   usage: floor DIR OUT
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 100;              // samples a second
constexpr std::int64_t kHour = 360000;  // samples an hourly file holds
constexpr std::int64_t kHeader = 240;   // bytes of a trace header

bool ReadAll(int fd, void* buf, std::size_t n, off_t off) {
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

bool WriteAll(int fd, const void* buf, std::size_t n) {
    const auto* p = static_cast<const char*>(buf);
    while (n > 0) {
        const ssize_t r = write(fd, p, n);
        if (r <= 0) return false;
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: floor DIR OUT\n", stderr);
        return 2;
    }
    const std::string dir = argv[1];
    const std::string out = argv[2];
    std::FILE* list = std::fopen((dir + "/events.lst").c_str(), "r");
    if (list == nullptr) {
        std::perror("events.lst");
        return 1;
    }
    mkdir(out.c_str(), 0755);
    std::vector<float> trace;
    std::vector<std::int32_t> raw;
    char header[kHeader];
    char line[512];
    int failures = 0;
    while (std::fgets(line, sizeof line, list) != nullptr) {
        int year = 0, doy = 0, hour = 0, minute = 0, second = 0, minutes = 0;
        if (std::sscanf(line, "%d %d %d %d %d %d", &year, &doy, &hour, &minute, &second, &minutes) != 6) continue;
        // The window in samples from the first day's midnight, with one sample either side.
        const std::int64_t begin =
            ((static_cast<std::int64_t>(doy - 1) * 24 + hour) * 3600 + minute * 60 + second) * kRate - 1;
        const std::int64_t end = begin + static_cast<std::int64_t>(minutes) * 60 * kRate + 2;
        const std::string eventDir = out + "/" + std::to_string(doy);
        mkdir(eventDir.c_str(), 0755);
        for (const char c : {'1', '2', '3'}) {
            trace.assign(632 / sizeof(float), 0.0F);
            for (std::int64_t at = begin; at < end;) {
                const std::int64_t file = at / kHour;
                const std::int64_t first = at - file * kHour;
                const std::int64_t count = std::min(end - at, kHour - first);
                char name[256];
                std::snprintf(name, sizeof name, "%s/archive/R%03d.01/%02d.%03d.%02d.00.00.9017.%c", dir.c_str(),
                              static_cast<int>(file / 24) + 1, year % 100, static_cast<int>(file / 24) + 1,
                              static_cast<int>(file % 24), c);
                const int fd = open(name, O_RDONLY | O_CLOEXEC);
                raw.resize(static_cast<std::size_t>(count));
                const bool ok = fd >= 0 && ReadAll(fd, header, sizeof header, 0) &&
                                ReadAll(fd, raw.data(), raw.size() * 4, static_cast<off_t>(kHeader + 4 * first));
                if (fd >= 0) close(fd);
                if (!ok) {
                    ++failures;
                    break;
                }
                const std::size_t base = trace.size();
                trace.resize(base + raw.size());
                for (std::size_t i = 0; i < raw.size(); ++i)
                    trace[base + i] = static_cast<float>(static_cast<double>(raw[i]) * 0.5);
                at += count;
            }
            const std::string path = eventDir + "/" + std::to_string(hour * 100 + minute) + "." + c + ".sac";
            const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0755);
            if (fd < 0 || !WriteAll(fd, trace.data(), trace.size() * sizeof(float))) ++failures;
            if (fd >= 0) close(fd);
        }
    }
    std::fclose(list);
    if (failures > 0) std::fprintf(stderr, "floor: %d reads or writes failed\n", failures);
    return failures > 0 ? 1 : 0;
}
