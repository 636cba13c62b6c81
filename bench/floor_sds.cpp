// floor_sds: the least work a cut of the SDS benchmark archive can do, as the yardstick beside
// quarvel in bench/speed.sh. For each event of DIR/events.lst and each of the three channels it
// opens the day file(s) the window touches, finds the record holding the window's start by
// halving (reading one record a step), reads the records the window needs with one read,
// decodes them with libmseed on this thread, keeps the samples from one before the window to
// one after it as floats and writes a 632-byte header and the samples with one write into a
// new file made with its final mode. It knows the archive's layout because mkbench wrote it
// (day files of 4096-byte records in time order, no gaps): no listing, no checks of the
// source codes, no seams, no messages, no distance file.
//   usage: floor_sds DIR OUT
#include "FloorIo.h"

#include <fcntl.h>
#include <libmseed.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kRecord = 4096;

// Appends to `trace` the samples of one day file that lie in [from, to] (microseconds).
bool CutDay(const std::string& path, hptime_t from, hptime_t to, std::vector<float>& trace, MSRecord*& msr,
            std::vector<char>& bytes) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return true;  // no file for that day
    struct stat st {};
    fstat(fd, &st);
    const std::int64_t records = st.st_size / kRecord;
    const auto startOf = [&](std::int64_t k) -> hptime_t {
        char one[kRecord];
        if (!ReadAll(fd, one, kRecord, static_cast<off_t>(k * kRecord)) ||
            msr_parse(one, kRecord, &msr, kRecord, 0, 0) != MS_NOERROR)
            return HPTERROR;
        return msr->starttime;
    };
    // The last record that begins by `from`.
    std::int64_t a = 0, b = records;
    while (b - a > 1) {
        const std::int64_t k = a + (b - a) / 2;
        if (startOf(k) <= from) {
            a = k;
        } else {
            b = k;
        }
    }
    bool ok = true;
    // Whole records from a on, enough for the window at the first record's pace, then more.
    for (std::int64_t k = a; k < records && ok;) {
        const std::int64_t n = std::min<std::int64_t>(records - k, k == a ? (to - from) / 40000000 + 2 : 4);
        bytes.resize(static_cast<std::size_t>(n * kRecord));
        ok = ReadAll(fd, bytes.data(), bytes.size(), static_cast<off_t>(k * kRecord));
        for (std::int64_t i = 0; ok && i < n; ++i) {
            ok = msr_parse(bytes.data() + i * kRecord, kRecord, &msr, kRecord, 1, 0) == MS_NOERROR;
            if (!ok || msr->starttime > to) {
                k = records;
                break;
            }
            const auto* s = static_cast<const std::int32_t*>(msr->datasamples);
            const double period = 1e6 / msr->samprate;
            const double start = static_cast<double>(msr->starttime);
            const auto j0 = std::max<std::int64_t>(
                0, static_cast<std::int64_t>(std::ceil((static_cast<double>(from) - start) / period)));
            const auto j1 = std::min<std::int64_t>(
                msr->numsamples, static_cast<std::int64_t>(std::floor((static_cast<double>(to) - start) / period)) + 1);
            for (std::int64_t j = j0; j < j1; ++j)
                trace.push_back(static_cast<float>(s[j]));
        }
        k += n;
    }
    close(fd);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: floor_sds DIR OUT\n", stderr);
        return 2;
    }
    const std::string dir = argv[1];
    const std::string out = argv[2];
    std::FILE* list = OpenEventList(dir, out);
    if (list == nullptr) return 1;
    std::vector<float> trace;
    std::vector<char> bytes;
    MSRecord* msr = nullptr;
    char line[512];
    int failures = 0;
    while (std::fgets(line, sizeof line, list) != nullptr) {
        int year = 0, doy = 0, hour = 0, minute = 0, second = 0, minutes = 0;
        if (std::sscanf(line, "%d %d %d %d %d %d", &year, &doy, &hour, &minute, &second, &minutes) != 6) continue;
        // One sample before the window to one after it, at 100 Hz.
        const hptime_t begin = ms_time2hptime(year, doy, hour, minute, second, 0) - 10000;
        const hptime_t end = begin + static_cast<hptime_t>(minutes) * 60000000 + 10000;
        const std::string eventDir = out + "/" + std::to_string(doy);
        mkdir(eventDir.c_str(), 0755);
        for (const char c : {'Z', 'N', 'E'}) {
            trace.assign(632 / sizeof(float), 0.0F);
            // The day before too where the window begins just after midnight: its last record
            // may reach past it.
            for (int d = hour == 0 && minute < 5 ? doy - 1 : doy;
                 d <= doy + (hour * 60 + minute + minutes >= 1440 ? 1 : 0); ++d) {
                if (d < 1) continue;
                char name[512];
                std::snprintf(name, sizeof name, "%s/archive/%d/XB/BNCH/HH%c.D/XB.BNCH.00.HH%c.D.%d.%03d", dir.c_str(),
                              year, c, c, year, d);
                if (!CutDay(name, begin, end, trace, msr, bytes)) ++failures;
            }
            const std::string path = eventDir + "/" + std::to_string(hour * 100 + minute) + "." + c + ".sac";
            const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0755);
            if (fd < 0 || !WriteAll(fd, trace.data(), trace.size() * sizeof(float))) ++failures;
            if (fd >= 0) close(fd);
        }
    }
    msr_free(&msr);
    std::fclose(list);
    if (failures > 0) std::fprintf(stderr, "floor_sds: %d reads, decodings or writes failed\n", failures);
    return failures > 0 ? 1 : 0;
}
