// floor: the least work a cut of the SEG-Y benchmark archive can do, as the yardstick beside
// quarvel in bench/speed.sh. For each event of DIR/events.lst and each of the three components
// it opens every hourly file the window touches, reads its 240-byte header and the window's
// samples (one read each), converts them to floats in one loop and writes a 632-byte header and
// the samples with one write into a new file made with its final mode. It knows the archive's
// layout because mkbench wrote it (hourly files, 100 Hz, 32-bit samples in host order): no
// search, no header checks, no seams, no messages, no distance file.
// With --obliged it also does the least of what the cutting rules oblige quarvel to do beyond
// that, so that the two floors show what those rules cost on this machine: every archive file
// of the channel that begins in the three hours before the window and up to its end has its
// header read (once a run, a `stat` for later events, as a file may have changed), each day
// folder is listed once and looked at once an event, a trace is looked for before it is made,
// made under a temporary name and renamed when whole, and three `cp` programs copy the run's
// logs at the end.
//   usage: floor [--obliged] DIR OUT
#include <dirent.h>
#include "FloorIo.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 100;              // samples a second
constexpr std::int64_t kHour = 360000;  // samples an hourly file holds
constexpr std::int64_t kHeader = 240;   // bytes of a trace header

// What the obliged floor keeps of the archive: each day folder's files (name, start in
// samples from the first day's midnight), and which headers it has read.
struct Obliged {
    std::map<std::string, std::vector<std::pair<std::string, std::int64_t>>> listings;
    std::set<std::string> read;
    std::set<std::string> cut;  // the files of the trace being cut
};

// The files of day folder `day` (1-based) of channel c that begin in [from, to] (samples).
std::vector<std::string> Candidates(Obliged& o, const std::string& dir, int year, int day, char c, std::int64_t from,
                                    std::int64_t to) {
    char folder[512];
    std::snprintf(folder, sizeof folder, "%s/archive/R%03d.01/", dir.c_str(), day);
    std::vector<std::string> out;
    struct stat st {};
    if (lstat(folder, &st) != 0 || !S_ISDIR(st.st_mode)) return out;
    auto& listing = o.listings[folder];
    if (listing.empty()) {
        DIR* d = opendir(folder);
        while (dirent* e = d != nullptr ? readdir(d) : nullptr) {
            int yy = 0, doy = 0, hh = 0;
            if (std::sscanf(e->d_name, "%d.%d.%d", &yy, &doy, &hh) == 3)
                listing.emplace_back(folder + std::string(e->d_name),
                                     ((static_cast<std::int64_t>(doy) - 1) * 24 + hh) * kHour);
        }
        if (d != nullptr) closedir(d);
    }
    (void)year;
    for (const auto& [path, start] : listing)
        if (path.back() == c && start >= from && start <= to) out.push_back(path);
    return out;
}

void ReadHeaders(Obliged& o, const std::vector<std::string>& files) {
    char header[kHeader];
    for (const std::string& path : files) {
        struct stat st {};
        if (o.read.count(path) != 0) {
            if (o.cut.count(path) != 0) continue;  // read by this trace's cut
            stat(path.c_str(), &st);
            continue;
        }
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        fstat(fd, &st);
        ReadAll(fd, header, sizeof header, 0);
        close(fd);
        o.read.insert(path);
    }
}

void CopyLogs(const std::string& out) {
    std::vector<pid_t> running;
    for (const char* what : {"log", "err", "txt"}) {
        const std::string from = out + "/floor." + what;
        const std::string to = out + "/floor-copy." + what;
        if (FILE* f = std::fopen(from.c_str(), "w")) std::fclose(f);
        const char* args[] = {"cp", from.c_str(), to.c_str(), nullptr};
        pid_t pid = 0;
        if (posix_spawnp(&pid, "cp", nullptr, nullptr, const_cast<char* const*>(args), environ) == 0)
            running.push_back(pid);
    }
    for (const pid_t pid : running)
        waitpid(pid, nullptr, 0);
}

}  // namespace

int main(int argc, char** argv) {
    const bool obliged = argc == 4 && std::strcmp(argv[1], "--obliged") == 0;
    if (argc != 3 && !obliged) {
        std::fputs("usage: floor [--obliged] DIR OUT\n", stderr);
        return 2;
    }
    const std::string dir = argv[argc - 2];
    const std::string out = argv[argc - 1];
    Obliged o;
    std::FILE* list = OpenEventList(dir, out);
    if (list == nullptr) return 1;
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
            o.cut.clear();
            std::vector<std::string> candidates;
            if (obliged) {
                const std::int64_t from = begin + 1 - 3 * kHour;
                for (int day = static_cast<int>(std::max<std::int64_t>(from, 0) / (24 * kHour)) + 1;
                     day <= static_cast<int>(end / (24 * kHour)) + 1; ++day) {
                    const std::vector<std::string> some = Candidates(o, dir, year, day, c, from, end);
                    candidates.insert(candidates.end(), some.begin(), some.end());
                }
            }
            for (std::int64_t at = begin; at < end;) {
                const std::int64_t file = at / kHour;
                const std::int64_t first = at - file * kHour;
                const std::int64_t count = std::min(end - at, kHour - first);
                char name[256];
                std::snprintf(name, sizeof name, "%s/archive/R%03d.01/%02d.%03d.%02d.00.00.9017.%c", dir.c_str(),
                              static_cast<int>(file / 24) + 1, year % 100, static_cast<int>(file / 24) + 1,
                              static_cast<int>(file % 24), c);
                const int fd = open(name, O_RDONLY | O_CLOEXEC);
                if (obliged) {
                    o.read.insert(name);
                    o.cut.insert(name);
                }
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
            // The other files' headers: read once a run, looked at again by later events.
            ReadHeaders(o, candidates);
            const std::string path = eventDir + "/" + std::to_string(hour * 100 + minute) + "." + c + ".sac";
            if (obliged) {
                const int old = open(path.c_str(), O_RDWR | O_CLOEXEC);
                if (old >= 0) close(old);
            }
            const std::string made = obliged ? path + ".part" : path;
            const int fd = open(made.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0755);
            if (fd < 0 || !WriteAll(fd, trace.data(), trace.size() * sizeof(float))) ++failures;
            if (fd >= 0) close(fd);
            if (obliged && std::rename(made.c_str(), path.c_str()) != 0) ++failures;
        }
    }
    std::fclose(list);
    if (obliged) CopyLogs(out);
    if (failures > 0) std::fprintf(stderr, "floor: %d reads or writes failed\n", failures);
    return failures > 0 ? 1 : 0;
}
