// ms2sac: converts one mini-SEED file into one SAC file (header version 6, host byte order).
// Usage: ms2sac <input mini-SEED> <output SAC>
// The earliest contiguous segment of the first channel is written; whatever else the file
// holds (other channels, later segments after a gap) is named on standard error.
#include <libmseed.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "sources/Sac.h"

namespace {

struct GroupFree {
    void operator()(MSTraceGroup* g) const {
        if (g != nullptr) mst_freegroup(&g);
    }
};

std::string Source(const MSTrace* t) {
    return std::string(t->network) + "." + t->station + "." + t->location + "." + t->channel;
}

std::string TimeText(hptime_t t) {
    char buf[64];
    ms_hptime2isotimestr(t, buf, 1);
    return buf;
}

bool ToFloats(const MSTrace* t, std::vector<float>& out) {
    const auto n = static_cast<std::size_t>(t->numsamples);
    out.resize(n);
    switch (t->sampletype) {
        case 'i': {
            const auto* p = static_cast<const std::int32_t*>(t->datasamples);
            for (std::size_t i = 0; i < n; ++i)
                out[i] = static_cast<float>(p[i]);
            return true;
        }
        case 'f': {
            const auto* p = static_cast<const float*>(t->datasamples);
            std::copy(p, p + n, out.begin());
            return true;
        }
        case 'd': {
            const auto* p = static_cast<const double*>(t->datasamples);
            for (std::size_t i = 0; i < n; ++i)
                out[i] = static_cast<float>(p[i]);
            return true;
        }
        default:
            return false;
    }
}

// Writes to a temporary file beside the target and renames it into place when complete.
bool WriteSac(const std::string& path, const SacHeader& h, const std::vector<float>& samples) {
    std::string tmp = path + ".partXXXXXX";
    const int fd = mkstemp(tmp.data());
    if (fd < 0) return false;
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    FILE* f = fdopen(fd, "wb");
    if (f == nullptr) {
        close(fd);
        unlink(tmp.c_str());
        return false;
    }
    bool ok = std::fwrite(&h, sizeof h, 1, f) == 1;
    if (ok && !samples.empty()) ok = std::fwrite(samples.data(), sizeof(float), samples.size(), f) == samples.size();
    ok = (std::fflush(f) == 0) && ok;
    ok = (std::fclose(f) == 0) && ok;
    if (ok) {
        ok = std::rename(tmp.c_str(), path.c_str()) == 0;
    }
    if (!ok) unlink(tmp.c_str());
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: ms2sac <input mini-SEED file> <output SAC file>\n");
        return 1;
    }
    const char* in = argv[1];
    const std::string out = argv[2];

    // Records are read one by one so that a record that does not decode whole, or a file
    // that ends inside a record, is a failure and never a silently shorter trace.
    std::unique_ptr<MSTraceGroup, GroupFree> group(mst_initgroup(nullptr));
    MSFileParam* msfp = nullptr;
    MSRecord* msr = nullptr;
    off_t fpos = 0;
    off_t lastEnd = 0;
    int rc = MS_NOERROR;
    bool corrupt = false;
    while ((rc = ms_readmsr_r(&msfp, &msr, in, 0, &fpos, nullptr, 0, 1, 0)) == MS_NOERROR) {
        lastEnd = fpos + msr->reclen;
        if (msr->samplecnt > 0 && msr->numsamples != msr->samplecnt) {
            std::fprintf(stderr, "ms2sac: %s: the record at byte %lld decodes %lld of its %lld samples\n", in,
                         static_cast<long long>(fpos), static_cast<long long>(msr->numsamples),
                         static_cast<long long>(msr->samplecnt));
            corrupt = true;
            break;
        }
        if (msr->numsamples > 0) mst_addmsrtogroup(group.get(), msr, 0, -1.0, -1.0);
    }
    ms_readmsr_r(&msfp, &msr, nullptr, 0, nullptr, nullptr, 0, 0, 0);
    if (corrupt) return 2;
    if (rc != MS_ENDOFFILE) {
        std::fprintf(stderr, "ms2sac: %s: the record after byte %lld can not be read: %s\n", in,
                     static_cast<long long>(lastEnd), ms_errorstr(rc));
        return 2;
    }
    struct stat st {};
    if (stat(in, &st) == 0 && lastEnd != 0 && st.st_size > lastEnd) {
        std::fprintf(stderr, "ms2sac: %s: %lld bytes after the last whole record (a truncated record?)\n", in,
                     static_cast<long long>(st.st_size - lastEnd));
        return 2;
    }
    if (group->numtraces == 0 || group->traces == nullptr) {
        std::fprintf(stderr, "ms2sac: %s: no data records\n", in);
        return 2;
    }
    // Records out of time order come as several pieces of one trace: join them first.
    mst_groupheal(group.get(), -1.0, -1.0);
    mst_groupsort(group.get(), 0);

    const MSTrace* chosen = group->traces;  // sorted by source name, then start time
    for (const MSTrace* t = group->traces; t != nullptr; t = t->next) {
        if (t == chosen) continue;
        if (Source(t) != Source(chosen)) {
            std::fprintf(stderr, "ms2sac: %s: left out %s (%lld samples from %s): another channel\n", in,
                         Source(t).c_str(), static_cast<long long>(t->numsamples), TimeText(t->starttime).c_str());
        } else {
            std::fprintf(stderr, "ms2sac: %s: left out %lld samples of %s from %s: after a gap or overlap\n", in,
                         static_cast<long long>(t->numsamples), Source(t).c_str(), TimeText(t->starttime).c_str());
        }
    }

    std::vector<float> samples;
    if (!ToFloats(chosen, samples) || samples.empty() || !(chosen->samprate > 0.0)) {
        std::fprintf(stderr, "ms2sac: %s: %s holds no waveform samples\n", in, Source(chosen).c_str());
        return 2;
    }

    // The reference time is the first sample's time cut to the millisecond; B holds the
    // rest, so the first sample's time is kept exactly.
    const hptime_t t0 = chosen->starttime;
    std::int64_t sec = t0 / HPTMODULUS;
    std::int64_t usec = t0 % HPTMODULUS;
    if (usec < 0) {
        usec += HPTMODULUS;
        sec -= 1;
    }
    const auto tt = static_cast<time_t>(sec);
    struct tm cal {};
    gmtime_r(&tt, &cal);

    SacHeader h = SacFreshHeader();
    const double delta = 1.0 / chosen->samprate;
    h.f[sac::DELTA] = static_cast<float>(delta);
    h.f[sac::B] = static_cast<float>(static_cast<double>(usec % 1000) * 1e-6);
    h.f[sac::E] =
        static_cast<float>(static_cast<double>(h.f[sac::B]) + static_cast<double>(samples.size() - 1) * delta);
    h.i[sac::NZYEAR] = cal.tm_year + 1900;
    h.i[sac::NZJDAY] = cal.tm_yday + 1;
    h.i[sac::NZHOUR] = cal.tm_hour;
    h.i[sac::NZMIN] = cal.tm_min;
    h.i[sac::NZSEC] = cal.tm_sec;
    h.i[sac::NZMSEC] = static_cast<std::int32_t>(usec / 1000);
    h.i[sac::NPTS] = static_cast<std::int32_t>(samples.size());
    CSac::SetHeadChars(h.k + sac::KSTNM.offset, chosen->station, 8);
    CSac::SetHeadChars(h.k + sac::KNETWK.offset, chosen->network, 8);
    CSac::SetHeadChars(h.k + sac::KHOLE.offset, chosen->location, 8);
    CSac::SetHeadChars(h.k + sac::KCMPNM.offset, chosen->channel, 8);

    if (!WriteSac(out, h, samples)) {
        std::fprintf(stderr, "ms2sac: %s can not be written\n", out.c_str());
        return 3;
    }
    return 0;
}
