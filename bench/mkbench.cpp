// mkbench: writes the workloads of the speed benchmarks.
//   mkbench segy DIR DAYS EVENTS     hourly PASSCAL SEG-Y, 3 components, 100 Hz, 32-bit;
//                                    EVENTS ten-minute windows spread over the days
//   mkbench flat DIR DAYS EVENTS     a flat SAC archive of hourly 1 Hz files, 3 components;
//                                    EVENTS one-hour windows in the first two days
//   mkbench mseed FILE               one day of 100 Hz Steim-2 in 4096-byte records
//   mkbench sds DIR DAYS EVENTS      an SDS archive of 100 Hz Steim-2 day files, 3 channels;
//                                    EVENTS ten-minute windows spread over the days
//   mkbench segy DIR DAYS EVENTS gappy
//                                    the same with a gap an hour: each hourly file ends 10 s
//                                    early (the last word after `digitiser`, where both are given)
//   mkbench sdsyear DIR DAYS         DAYS SDS day files of 100 Hz digitiser Steim-2, 3 channels
//                                    (one day's records, their day changed from file to file)
//   mkbench sacyear DIR DAYS         hourly 100 Hz SAC files, 3 components, flat, and
//   mkbench segyyear DIR DAYS        the same as SEG-Y day folders: each file its header and
//                                    the room of its samples (sparse: nothing reads them)
//   mkbench cuts DIR TRACES NPTS     a network run's cuts: TRACES SAC traces of NPTS 100 Hz
//                                    digitiser counts, three components of a station an event,
//                                    ten stations an event, in DIR/STA/DAY/ as quarvel names them
//   mkbench psdday DIR               a channel-day of 100 Hz digitiser counts (SDS, Steim-2) with
//                                    its StationXML, and the samples raw (day.f32) for numpy
// The samples are white noise of ten counts, or with a last word `digitiser` what a 24-bit
// digitiser records at a quiet station (microseism of hundreds of counts, events far larger);
// the SDS and mini-SEED workloads print the bytes a sample their Steim-2 records take.
#include "base/UserTime.h"
#include "base/mystd.h"
#include "tests/support/Fixtures.h"

#include "tools/common/MSeedWriter.h"
#include "tools/common/StationXmlWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int kYear = 2004;
constexpr int kDay = 1;

std::vector<std::int32_t> Counts(std::size_t n, unsigned seed) {
    const std::vector<float> v = fx::Signal(n, 0.01, 0, 1e9, seed);
    return {v.begin(), v.end()};
}

// Samples as a 24-bit digitiser records a quiet station at 100 Hz: the microseism (a resonant
// filter of white noise at 0.16 Hz, some hundreds of counts), instrument noise of some tens of
// counts, and an event every few hours (1-3 Hz, up to 2^21 counts, a minute's decay), kept
// within 24 bits.
std::vector<std::int32_t> Digitiser(std::size_t n, unsigned seed) {
    std::vector<std::int32_t> v(n);
    unsigned x = seed * 2654435761U + 977U;
    const auto uniform = [&x] {
        x = x * 1664525U + 1013904223U;
        return static_cast<double>(x >> 8) / 16777216.0;
    };
    const auto gauss = [&] { return (uniform() + uniform() + uniform() + uniform() - 2.0) * 1.7320508; };
    const double r = 0.9995;
    const double w = 2.0 * M_PI * 0.16 / 100.0;
    double y1 = 0.0, y2 = 0.0;
    std::size_t nextEvent = static_cast<std::size_t>(uniform() * 360000.0);
    std::size_t onset = 0;
    double amplitude = 0.0, frequency = 1.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double y = 2.0 * r * std::cos(w) * y1 - r * r * y2 + gauss() * 0.2;
        y2 = y1;
        y1 = y;
        if (i == nextEvent) {
            onset = i;
            amplitude = std::pow(10.0, 3.5 + uniform() * 2.8);
            frequency = 1.0 + 2.0 * uniform();
            nextEvent = i + 360000 + static_cast<std::size_t>(uniform() * 720000.0);
        }
        double event = 0.0;
        const double t = static_cast<double>(i - onset) / 100.0;
        if (amplitude > 0.0 && t < 600.0)
            event = amplitude * std::exp(-t / 60.0) * std::sin(2.0 * M_PI * frequency * t);
        const double value = y + gauss() * 25.0 + event;
        v[i] = static_cast<std::int32_t>(std::clamp(std::round(value), -8388608.0, 8388607.0));
    }
    return v;
}

bool digitiser = false;  // the samples: white noise, or as a digitiser records them

std::vector<std::int32_t> Samples(std::size_t n, unsigned seed) {
    return digitiser ? Digitiser(n, seed) : Counts(n, seed);
}

void SayBytesPerSample(std::int64_t bytes, std::int64_t samples) {
    std::printf("mkbench: the Steim-2 records hold %.3f bytes a sample (%s samples)\n",
                static_cast<double>(bytes) / static_cast<double>(samples), digitiser ? "digitiser" : "white-noise");
}

std::string Event(int day, int minuteOfDay, int minutes) {
    return Format("%d %d %d %d 0 %d 5.0 1.0 %d %d %d %d 30 30 120 33 40 200 5000 45 \"bench\"\n", kYear, day,
                  minuteOfDay / 60, minuteOfDay % 60, minutes, kYear, day, minuteOfDay / 60, minuteOfDay % 60);
}

// EVENTS ten-minute windows spread evenly over the days, and the station list.
int SpreadEvents(const std::string& dir, int days, int events) {
    std::string list;
    const int span = days * 1440 - 20;
    for (int e = 0; e < events; ++e) {
        const int m = 10 + static_cast<int>(static_cast<long long>(e) * span / events);
        list += Event(kDay + m / 1440, m % 1440, 10);
    }
    fx::WriteText(dir + "/events.lst", list);
    fx::WriteText(dir + "/vexa.stn", "XB BNCH 35.4 104.8 1843 bench\n");
    return 0;
}

bool gappy = false;
constexpr std::size_t kGapSamples = 1000;  // 10 s at the end of each hour

int Segy(const std::string& dir, int days, int events) {
    // White noise repeats one hour; the digitiser's day goes on.
    const std::vector<std::int32_t> day = digitiser ? Digitiser(24 * 360000, 7) : Counts(360000, 7);
    for (int d = 0; d < days; ++d) {
        const std::string dayDir = Format("%s/archive/R%03d.01/", dir.c_str(), kDay + d);
        fx::MakeDirs(dayDir);
        for (int h = 0; h < 24; ++h)
            for (const char c : std::string("123")) {
                fx::SegySpec s;
                s.year = kYear;
                s.day = kDay + d;
                s.hour = h;
                const std::size_t from = digitiser ? static_cast<std::size_t>(h) * 360000 : 0;
                s.samples.assign(day.begin() + static_cast<std::ptrdiff_t>(from),
                                 day.begin() + static_cast<std::ptrdiff_t>(from + 360000 - (gappy ? kGapSamples : 0)));
                fx::WriteSegy(dayDir + Format("%02d.%03d.%02d.00.00.9017.%c", kYear % 100, kDay + d, h, c), s);
            }
    }
    return SpreadEvents(dir, days, events);
}

int Flat(const std::string& dir, int days, int events) {
    fx::MakeDirs(dir + "/archive");
    const std::vector<float> hour = fx::Signal(3600, 1.0, 0, 1e9, 3);
    for (int d = 0; d < days; ++d)
        for (int h = 0; h < 24; ++h)
            for (const char c : std::string("ZNE")) {
                fx::SacSpec s;
                s.year = kYear;
                s.jday = kDay + d;
                s.hour = h;
                s.delta = 1.0F;
                s.samples = hour;
                fx::WriteSac(Format("%s/archive/%04d.%03d.%02d.00.00.BNCH.%c.sac", dir.c_str(), kYear, kDay + d, h, c),
                             s);
            }
    std::string list;
    for (int e = 0; e < events; ++e) {
        // Distinct origin minutes over the first two days, windows inside them.
        const int m = 5 + static_cast<int>(static_cast<long long>(e) * (2 * 1440 - 70) / events);
        list += Event(kDay + m / 1440, m % 1440, 60);
    }
    fx::WriteText(dir + "/events.lst", list);
    fx::WriteText(dir + "/vexa.stn", "XB BNCH 35.4 104.8 1843 bench\n");
    return 0;
}

int Sds(const std::string& dir, int days, int events) {
    std::int64_t bytes = 0;
    for (const char c : std::string("ZNE")) {
        // White noise is the same on every channel; the digitiser's channels differ.
        const std::vector<std::int32_t> day = Samples(8640000, digitiser ? 13 + static_cast<unsigned>(c) : 13);
        const std::string chan = std::string("HH") + c;
        const std::string chanDir = Format("%s/archive/%d/XB/BNCH/%s.D/", dir.c_str(), kYear, chan.c_str());
        fx::MakeDirs(chanDir);
        for (int d = 0; d < days; ++d) {
            std::vector<std::int32_t> samples = day;
            if (!samplefiles::WriteSteim2(chanDir + Format("XB.BNCH.00.%s.D.%d.%03d", chan.c_str(), kYear, kDay + d),
                                          {"XB", "BNCH", "00", chan}, ms_time2hptime(kYear, kDay + d, 0, 0, 0, 0),
                                          100.0, samples))
                return 1;
            struct stat st {};
            if (d == 0 &&
                stat((chanDir + Format("XB.BNCH.00.%s.D.%d.%03d", chan.c_str(), kYear, kDay)).c_str(), &st) == 0)
                bytes += st.st_size;
        }
    }
    SayBytesPerSample(bytes, 3 * 8640000);
    return SpreadEvents(dir, days, events);
}

// A file of `header` bytes followed by the room of `samples` 4-byte samples that nothing
// writes (a hole in the file).
bool WriteSparse(const std::string& path, const void* header, std::size_t size, std::int64_t samples) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    const bool ok = ::write(fd, header, size) == static_cast<ssize_t>(size) &&
                    ::ftruncate(fd, static_cast<off_t>(size) + 4 * samples) == 0;
    return ::close(fd) == 0 && ok;
}

int Year(const std::string& dir, int days, bool segy) {
    for (int d = 0; d < days; ++d) {
        const std::string dayDir =
            segy ? Format("%s/archive/R%03d.01/", dir.c_str(), kDay + d) : Format("%s/archive/", dir.c_str());
        if (d == 0 || segy) fx::MakeDirs(dayDir);
        for (int h = 0; h < 24; ++h)
            for (const char c : std::string(segy ? "123" : "ZNE")) {
                if (segy) {
                    // The header WriteSegy writes for an hour, and the hour's room.
                    fx::SegySpec s;
                    s.year = kYear;
                    s.day = kDay + d;
                    s.hour = h;
                    s.samples.assign(1, 0);
                    s.sampleLengthOverride = 32767;
                    s.numSampsOverride = 360000;
                    const std::string path =
                        dayDir + Format("%02d.%03d.%02d.00.00.9017.%c", kYear % 100, kDay + d, h, c);
                    fx::WriteSegy(path, s);
                    if (::truncate(path.c_str(), 240 + 4 * 360000) != 0) return 1;
                    continue;
                }
                fx::SacSpec s;
                s.year = kYear;
                s.jday = kDay + d;
                s.hour = h;
                s.delta = 0.01F;
                s.nptsOverride = 360000;
                s.kstnm = "BNCH";
                const SacHeader head = fx::MakeSacHeader(s);
                if (!WriteSparse(dayDir + Format("%04d.%03d.%02d.00.00.BNCH.%c.sac", kYear, kDay + d, h, c), &head,
                                 sizeof head, 360000))
                    return 1;
            }
    }
    fx::WriteText(dir + "/vexa.stn", "XB BNCH 35.4 104.8 1843 bench\n");
    return 0;
}

void Keep(char* record, int length, void* to) {
    auto* bytes = static_cast<std::vector<char>*>(to);
    bytes->insert(bytes->end(), record, record + length);
}

int SdsYear(const std::string& dir, int days) {
    digitiser = true;
    std::int64_t bytes = 0;
    for (const char c : std::string("ZNE")) {
        std::vector<std::int32_t> day = Digitiser(8640000, 13 + static_cast<unsigned>(c));
        const std::string chan = std::string("HH") + c;
        // One day's records, packed once.
        std::vector<char> records;
        samplefiles::PackRecords({"XB", "BNCH", "00", chan}, ms_time2hptime(kYear, kDay, 0, 0, 0, 0), 100.0, day, Keep,
                                 &records);
        bytes += static_cast<std::int64_t>(records.size());
        const std::string chanDir = Format("%s/archive/%d/XB/BNCH/%s.D/", dir.c_str(), kYear, chan.c_str());
        fx::MakeDirs(chanDir);
        for (int d = 0; d < days; ++d) {
            // Each record's start day, big-endian at byte 22 of its header (the year stays).
            const int doy = kDay + d;
            for (std::size_t at = 0; at + 4096 <= records.size(); at += 4096) {
                records[at + 22] = static_cast<char>(doy >> 8);
                records[at + 23] = static_cast<char>(doy & 0xff);
            }
            std::FILE* f =
                std::fopen((chanDir + Format("XB.BNCH.00.%s.D.%d.%03d", chan.c_str(), kYear, doy)).c_str(), "wb");
            if (f == nullptr || std::fwrite(records.data(), 1, records.size(), f) != records.size()) return 1;
            if (std::fclose(f) != 0) return 1;
        }
    }
    SayBytesPerSample(bytes, 3 * 8640000);
    fx::WriteText(dir + "/vexa.stn", "XB BNCH 35.4 104.8 1843 bench\n");
    return 0;
}

// One channel-day of 100 Hz digitiser counts as an SDS day file (Steim-2), its StationXML and
// station list, and the same samples as raw little-endian floats for the numpy side.
int PsdDay(const std::string& dir) {
    std::vector<std::int32_t> day = Digitiser(8640000, 49);
    std::vector<float> raw(day.begin(), day.end());
    const std::string chanDir = Format("%s/archive/%d/XB/BNCH/HHZ.D/", dir.c_str(), kYear);
    fx::MakeDirs(chanDir);
    if (!samplefiles::WriteSteim2(chanDir + Format("XB.BNCH.00.HHZ.D.%d.%03d", kYear, kDay),
                                  {"XB", "BNCH", "00", "HHZ"}, ms_time2hptime(kYear, kDay, 0, 0, 0, 0), 100.0, day))
        return 1;
    std::FILE* f = std::fopen((dir + "/day.f32").c_str(), "wb");
    if (f == nullptr || std::fwrite(raw.data(), sizeof(float), raw.size(), f) != raw.size()) return 1;
    if (std::fclose(f) != 0) return 1;
    samplefiles::XmlChannel ch;
    ch.net = "XB", ch.sta = "BNCH", ch.code = "HHZ";
    fx::WriteText(dir + "/inventory.xml", samplefiles::StationXmlText({ch}));
    fx::WriteText(dir + "/vexa.stn", "XB BNCH 35.4 104.8 1843 bench\n");
    return 0;
}

int MSeed(const std::string& path) {
    std::vector<std::int32_t> samples = Samples(8640000, 11);
    if (!samplefiles::WriteSteim2(path, {"XB", "BNCH", "00", "HHZ"}, ms_time2hptime(kYear, kDay, 0, 0, 0, 0), 100.0,
                                  samples))
        return 1;
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) SayBytesPerSample(st.st_size, 8640000);
    return 0;
}

}  // namespace

// Cut traces as a network run leaves them, with their events and stations in the headers.
int Cuts(const std::string& dir, int traces, int npts) {
    for (int k = 0; k < traces; ++k) {
        const int event = k / 30, station = k / 3 % 10, comp = k % 3;
        fx::SacSpec s;
        s.year = kYear;
        s.jday = 1 + event / 24;
        s.hour = event % 24;
        s.kstnm = Format("S%03d", station);
        s.knetwk = "XQ";
        s.kcmpnm = comp == 0 ? "Vertical" : comp == 1 ? "North" : "East";
        const std::vector<std::int32_t> c = Digitiser(static_cast<std::size_t>(npts), static_cast<unsigned>(k + 1));
        s.samples.assign(c.begin(), c.end());
        SacHeader h = fx::MakeSacHeader(s);
        h.f[sac::O] = 0.0F;
        h.f[sac::EVLA] = 38.3F;
        h.f[sac::EVLO] = 142.4F;
        h.f[sac::EVDP] = 24.0F;
        h.f[sac::STLA] = 35.0F + static_cast<float>(station);
        h.f[sac::STLO] = 104.0F;
        const std::string folder = Format("%s/S%03d/04%03d", dir.c_str(), station, s.jday);
        fx::MakeDirs(folder);
        fx::WriteSac(Format("%s/%04d.%03d.%02d.00.00.S%03d.%c.sac", folder.c_str(), kYear, s.jday, s.hour, station,
                            comp == 0   ? 'Z'
                            : comp == 1 ? 'N'
                                        : 'E'),
                     s, h);
    }
    return 0;
}

int main(int argc, char** argv) {
    if (argc > 3 && std::string(argv[argc - 1]) == "gappy") {
        gappy = true;
        --argc;
    }
    if (argc > 3 && std::string(argv[argc - 1]) == "digitiser") {
        digitiser = true;
        --argc;
    }
    const std::string what = argc > 2 ? argv[1] : "";
    if (what == "segy" && argc == 5) return Segy(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
    if (what == "flat" && argc == 5) return Flat(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
    if (what == "mseed" && argc == 3) return MSeed(argv[2]);
    if (what == "sds" && argc == 5) return Sds(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
    if (what == "sdsyear" && argc == 4) return SdsYear(argv[2], std::atoi(argv[3]));
    if (what == "sacyear" && argc == 4) return Year(argv[2], std::atoi(argv[3]), false);
    if (what == "segyyear" && argc == 4) return Year(argv[2], std::atoi(argv[3]), true);
    if (what == "cuts" && argc == 5) return Cuts(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
    if (what == "psdday" && argc == 3) return PsdDay(argv[2]);
    std::fputs(
        "usage: mkbench segy DIR DAYS EVENTS | flat DIR DAYS EVENTS | mseed FILE | sds DIR DAYS EVENTS "
        "[digitiser] [gappy] | sdsyear DIR DAYS | sacyear DIR DAYS | segyyear DIR DAYS | cuts DIR TRACES NPTS | psdday "
        "DIR\n",
        stderr);
    return 2;
}
