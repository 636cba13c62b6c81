// SDS archives: the same samples cut from SDS day files and from an hourly SAC archive give
// the same traces, byte for byte; decoys are never read; damaged files are named once.
#include "tests/support/Quarvel.h"
#include "sources/Sds.h"

#include <gtest/gtest.h>
#include <dirent.h>
#include <libmseed.h>

#include <cmath>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

namespace {

using fx::QuarvelRun;

constexpr int kYear = 2004;
constexpr int kDay = 123;
constexpr double kRate = 20.0;
constexpr int kPerHour = 3600 * 20;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

int Count(const std::string& text, const std::string& part) { return fx::CountOf(text, part); }

// Records packed from one stretch of samples, each kept with its start time.
struct Packed {
    std::vector<std::pair<hptime_t, std::string>> records;
};

void Collect(char* record, int length, void* to) {
    auto* p = static_cast<Packed*>(to);
    MSRecord* m = nullptr;
    if (msr_parse(record, length, &m, length, 0, 0) == MS_NOERROR)
        p->records.emplace_back(m->starttime, std::string(record, static_cast<std::size_t>(length)));
    msr_free(&m);
}

// Packs samples starting at `start` into records of the given encoding (512 bytes unless told).
Packed Pack(const std::string& loc, const std::string& chan, hptime_t start, double rate,
            std::vector<std::int32_t> ints, std::vector<float> floats = {}, const std::string& sta = "QRV9",
            int reclen = 512) {
    Packed out;
    MSRecord* msr = msr_init(nullptr);
    std::snprintf(msr->network, sizeof msr->network, "XQ");
    std::snprintf(msr->station, sizeof msr->station, "%s", sta.c_str());
    std::snprintf(msr->location, sizeof msr->location, "%s", loc.c_str());
    std::snprintf(msr->channel, sizeof msr->channel, "%s", chan.c_str());
    msr->dataquality = 'D';
    msr->starttime = start;
    msr->samprate = rate;
    msr->reclen = reclen;
    msr->byteorder = 1;
    if (floats.empty()) {
        msr->encoding = DE_STEIM2;
        msr->datasamples = ints.data();
        msr->numsamples = static_cast<int64_t>(ints.size());
        msr->sampletype = 'i';
    } else {
        msr->encoding = DE_FLOAT32;
        msr->datasamples = floats.data();
        msr->numsamples = static_cast<int64_t>(floats.size());
        msr->sampletype = 'f';
    }
    int64_t packed = 0;
    msr_pack(msr, Collect, &out, &packed, 1, 0);
    msr->datasamples = nullptr;
    msr_free(&msr);
    return out;
}

hptime_t At(int day, int hour, int minute, double sec) {
    return ms_time2hptime(kYear, day, hour, minute, 0, 0) + static_cast<hptime_t>(std::llround(sec * 1e6));
}

// Appends each record to the day file of the day it starts in.
void WriteDays(const std::string& root, const std::string& loc, const std::string& chan, const Packed& p,
               const std::string& sta = "QRV9") {
    for (const auto& [start, bytes] : p.records) {
        BTime bt{};
        ms_hptime2btime(start, &bt);
        const std::string dir = root + "/" + std::to_string(kYear) + "/XQ/" + sta + "/" + chan + ".D/";
        fx::MakeDirs(dir);
        char name[96];
        std::snprintf(name, sizeof name, "XQ.%s.%s.%s.D.%d.%03d", sta.c_str(), loc.c_str(), chan.c_str(), bt.year,
                      bt.day);
        std::FILE* f = std::fopen((dir + name).c_str(), "ab");
        ASSERT_NE(f, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
}

std::int32_t Wave(std::int64_t i, int c) {
    const double t = static_cast<double>(i) / kRate;
    return static_cast<std::int32_t>(std::lround(800.0 * std::sin(0.07 * t + c) + 50.0 * std::sin(3.1 * t) +
                                                 static_cast<double>((i * 7919 + c * 104729) % 61) - 30.0));
}

// An hour of component 0's wave.
std::vector<std::int32_t> HourOfWave() {
    std::vector<std::int32_t> ints;
    for (std::int64_t i = 0; i < kPerHour; ++i)
        ints.push_back(Wave(i, 0));
    return ints;
}

// Writes the event and station lists beside both archives and cuts them: format 6 with the
// SDS channels, format 2 from the hourly SAC files.
void CutBoth(const QuarvelRun& sds, const QuarvelRun& sac, const std::string& events, const std::string& stations,
             const std::string& station, const std::string& channels) {
    for (const QuarvelRun* q : {&sds, &sac}) {
        fx::WriteText(*q / "e.lst", events);
        fx::WriteText(*q / "vexa.stn", stations);
    }
    const fx::RunResult a = sds.Run({station, "", "6", channels + ", sds", "out", "e.lst", "root"});
    const fx::RunResult b = sac.Run({station, "", "2", "sac", "out", "e.lst", "root"});
    EXPECT_EQ(a.status, 1) << a.out;
    EXPECT_EQ(b.status, 1) << b.out;
}

// A window that begins on the hour: from SDS the sample before it too, then the same samples.
void ExpectTheSampleBeforeTheHour(const QuarvelRun& sds, const QuarvelRun& sac, const std::string& prefix,
                                  const std::string& cmps) {
    for (const char c : cmps) {
        const std::string name = prefix + c + ".sac";
        const fx::SacFile onHour = fx::ReadSac(sds / name);
        const fx::SacFile hourly = fx::ReadSac(sac / name);
        ASSERT_TRUE(onHour.ok && hourly.ok) << name;
        ASSERT_EQ(onHour.samples.size(), hourly.samples.size() + 1) << name;
        EXPECT_TRUE(std::equal(hourly.samples.begin(), hourly.samples.end(), onHour.samples.begin() + 1)) << name;
    }
}

const char* const kStations = "XQ QRV9 35.0 105.0 1500.0 SDS test\n";

// Writes the station list and these events beside the archive and cuts the BH channels.
fx::RunResult CutSds(const QuarvelRun& q, const std::string& events) {
    fx::WriteText(q / "vexa.stn", kStations);
    fx::WriteText(q / "e.lst", events);
    return q.Run({"QRV9", "", "6", "BH, sds", "out", "e.lst", "root"});
}

// Two days of three components at 20 Hz with a 30 s gap at 13:00 of the first day, as SDS
// day files (records cross midnight) with decoys beside them, and as hourly SAC files.
TEST(SdsArchive, CutsAsTheSameSamplesInAnHourlySacArchive) {
    QuarvelRun sds;
    QuarvelRun sac;
    const std::int64_t total = 2 * 24 * std::int64_t{kPerHour};
    const std::int64_t gapFrom = 13 * std::int64_t{kPerHour};
    const std::int64_t gapTo = gapFrom + 30 * 20;
    const char cmps[] = {'Z', 'N', 'E'};
    for (int c = 0; c < 3; ++c) {
        const std::string chan = std::string("BH") + cmps[c];
        std::vector<std::int32_t> before;
        std::vector<std::int32_t> after;
        for (std::int64_t i = 0; i < total; ++i)
            (i < gapFrom ? before : after).push_back(Wave(i, c));
        after.erase(after.begin(), after.begin() + (gapTo - gapFrom));
        WriteDays(sds / "sds", "00", chan, Pack("00", chan, At(kDay, 0, 0, 0), kRate, before));
        WriteDays(sds / "sds", "00", chan, Pack("00", chan, At(kDay, 13, 0, 30), kRate, after));
        // Decoys: another location of the same channels, and another band at this location.
        std::vector<std::int32_t> noise(std::size_t{kPerHour} * 30, 999999);
        WriteDays(sds / "sds", "10", chan, Pack("10", chan, At(kDay, 0, 0, 0), kRate, noise));
        WriteDays(sds / "sds", "00", "HH" + std::string(1, cmps[c]),
                  Pack("00", "HH" + std::string(1, cmps[c]), At(kDay, 0, 0, 0), kRate, noise));
        // The same samples, an hour a file.
        for (int h = 0; h < 48; ++h) {
            fx::SacSpec s;
            s.jday = kDay + h / 24;
            s.hour = h % 24;
            s.delta = static_cast<float>(1.0 / kRate);
            s.kstnm = "QRV9";
            s.kcmpnm = chan;
            std::int64_t from = std::int64_t{h} * kPerHour;
            if (from == gapFrom) {
                from = gapTo;
                s.second = 30;
            }
            for (std::int64_t i = from; i < std::int64_t{h + 1} * kPerHour; ++i)
                s.samples.push_back(static_cast<float>(Wave(i, c)));
            char name[64];
            std::snprintf(name, sizeof name, "%04d.%03d.%02d.00.%02d.QRV9.%c.sac", kYear, s.jday, s.hour, s.second,
                          cmps[c]);
            fx::MakeDirs(sac / "sac");
            fx::WriteSac(sac / ("sac/" + std::string(name)), s);
        }
    }
    // Inside a day (late in it: its segment began hours earlier), across midnight, across the gap.
    const std::string events =
        "2004 123 20 10 0.0 5 6.1 1.0 2004 123 20 00 0.00 38.3 142.4 24.0 47.1 231.9 5271.0 47.40 \"a\" P 518.20\n"
        "2004 123 23 58 0.0 4 6.1 1.0 2004 123 23 50 0.00 38.3 142.4 24.0 47.1 231.9 5271.0 47.40 \"b\"\n"
        "2004 123 12 59 0.0 2 6.1 1.0 2004 123 12 50 0.00 38.3 142.4 24.0 47.1 231.9 5271.0 47.40 \"c\"\n"
        // Long windows, decoded on two threads where the machine has two cores: inside a day,
        // across the gap, across midnight.
        "2004 124 5 3 0.0 30 6.1 1.0 2004 124 4 50 0.00 38.3 142.4 24.0 47.1 231.9 5271.0 47.40 \"d\"\n"
        "2004 123 12 45 0.0 30 6.1 1.0 2004 123 12 40 0.00 38.3 142.4 24.0 47.1 231.9 5271.0 47.40 \"e\"\n"
        "2004 123 23 40 0.0 40 6.1 1.0 2004 123 23 30 0.00 38.3 142.4 24.0 47.1 231.9 5271.0 47.40 \"f\"\n"
        // On the hour: the sample before it is in the hourly file before, which is not opened.
        "2004 124 8 0 0.0 10 6.1 1.0 2004 124 7 50 0.00 38.3 142.4 24.0 47.1 231.9 5271.0 47.40 \"g\"\n";
    CutBoth(sds, sac, events, kStations, "QRV9", "00.BH");
    const auto got = fx::ReadTree(sds / "out");
    // Decoded on the main thread alone, or with three helpers taking the records between them:
    // the same traces.
    for (const char* helpers : {"0", "3"}) {
        const std::string out = std::string("out") + helpers;
        const fx::RunResult h = sds.Run({"QRV9", "", "6", "00.BH, sds", out, "e.lst", "root" + std::string(helpers)},
                                        {std::string("QUARVEL_HELPERS=") + helpers});
        EXPECT_EQ(h.status, 1) << h.out;
        EXPECT_TRUE(fx::ReadTree(sds / out) == got) << helpers << " helpers";
    }
    const auto want = fx::ReadTree(sac / "out");
    EXPECT_EQ(want.size(), 21U);
    ASSERT_EQ(got.size(), want.size());
    for (const auto& [name, bytes] : want) {
        if (name.find("2004.124.07.50.00") == std::string::npos) {
            EXPECT_TRUE(got.count(name) == 1 && got.at(name) == bytes) << name;
        }
    }
    ExpectTheSampleBeforeTheHour(sds, sac, "out/04124/2004.124.07.50.00.QRV9.", std::string(cmps, 3));
    EXPECT_EQ(fx::ReadText(sds / "root/DIST-files/e.dist"), fx::ReadText(sac / "root/DIST-files/e.dist"));
    EXPECT_FALSE(Has(sds.Log(), "Error")) << sds.Log();
    // The window across midnight holds four whole minutes; the one across the gap has its hole.
    const fx::SacFile mid = fx::ReadSac(sds / "out/04123/2004.123.23.50.00.QRV9.Z.sac");
    ASSERT_TRUE(mid.ok);
    EXPECT_EQ(mid.head.i[sac::NPTS], 4 * 60 * 20 + 2);  // the window and the sample after its end
}

TEST(SdsArchive, FloatRecordsAndDamagedFiles) {
    QuarvelRun q;
    // Z: float samples. N: a day file cut inside a record. E: not mini-SEED at all.
    std::vector<float> floats;
    for (int i = 0; i < kPerHour; ++i)
        floats.push_back(static_cast<float>(i % 100) * 0.25F - 3.5F);
    WriteDays(q / "sds", "", "BHZ", Pack("", "BHZ", At(kDay, 10, 0, 0), kRate, {}, floats));
    std::vector<std::int32_t> ints(kPerHour, 5);
    WriteDays(q / "sds", "", "BHN", Pack("", "BHN", At(kDay, 10, 0, 0), kRate, ints));
    const std::string n = q / "sds/2004/XQ/QRV9/BHN.D/XQ.QRV9..BHN.D.2004.123";
    const std::string whole = fx::ReadText(n);
    fx::WriteText(n, whole.substr(0, whole.size() / 2 + 100));
    fx::MakeDirs(q / "sds/2004/XQ/QRV9/BHE.D");
    const std::string e = q / "sds/2004/XQ/QRV9/BHE.D/XQ.QRV9..BHE.D.2004.123";
    fx::WriteText(e, std::string(5000, 'x'));
    // 1: a record of another station inside the file; 2: the rate changes inside a segment.
    Packed other = Pack("", "BH1", At(kDay, 10, 0, 0), kRate, ints, {}, "QRV8");
    Packed first = Pack("", "BH1", At(kDay, 10, 0, 0), kRate, std::vector<std::int32_t>(kPerHour / 2, 1));
    first.records.insert(first.records.begin() + 1, other.records[0]);
    WriteDays(q / "sds", "", "BH1", first);
    const hptime_t half = At(kDay, 10, 30, 0);
    WriteDays(q / "sds", "", "BH1", Pack("", "BH1", half, 40.0, std::vector<std::int32_t>(4000, 2)));

    const fx::RunResult r =
        CutSds(q,
               "2004 123 10 20 0.0 20 6.1 1.0 2004 123 10 20 0.00 38.3 142.4 24.0 47.1 231.9 5271.0 47.40 \"a\"\n"
               "2004 123 10 20 0.0 20 6.1 1.0 2004 123 10 20 1.00 38.3 142.4 24.0 47.1 231.9 5271.0 47.40 \"b\"\n");
    EXPECT_EQ(r.status, 1) << r.out;
    const std::string log = q.Log();
    // Each damaged file is named once (a day file is read once a run while it is unchanged).
    const std::string dir = "sds/2004/XQ/QRV9/";
    EXPECT_EQ(Count(log, dir + "BHN.D/XQ.QRV9..BHN.D.2004.123 holds no whole mini-SEED record at byte"), 1) << log;
    EXPECT_EQ(Count(log, dir + "BHE.D/XQ.QRV9..BHE.D.2004.123 holds no whole mini-SEED record at byte 0 (not "
                               "mini-SEED)"),
              1)
        << log;
    EXPECT_EQ(Count(log, dir + "BH1.D/XQ.QRV9..BH1.D.2004.123 holds a record of XQ.QRV8..BH1"), 1) << log;
    EXPECT_EQ(Count(log, "the sample rate changes inside " + dir + "BH1.D/XQ.QRV9..BH1.D.2004.123"), 1) << log;

    const fx::SacFile z = fx::ReadSac(q / "out/04123/2004.123.10.20.00.QRV9.Z.sac");
    ASSERT_TRUE(z.ok);
    ASSERT_EQ(z.head.i[sac::NPTS], 20 * 60 * 20 + 2);
    // The cut begins one sample before the window, as from every archive.
    for (std::size_t i = 0; i < z.samples.size(); ++i)
        ASSERT_EQ(z.samples[i], floats[i + 20 * 60 * 20 - 1]) << i;
    // What the truncated file holds before the cut is still cut.
    const fx::SacFile nn = fx::ReadSac(q / "out/04123/2004.123.10.20.00.QRV9.N.sac");
    ASSERT_TRUE(nn.ok);
    EXPECT_GT(nn.head.i[sac::NPTS], 0);
    EXPECT_EQ(nn.samples.front(), 5.0F);
    EXPECT_FALSE(fx::Exists(q / "out/04123/2004.123.10.20.00.QRV9.E.sac"));
    // Component 1 is cut up to the rate change: the 40 Hz samples are not joined to it.
    const fx::SacFile one = fx::ReadSac(q / "out/04123/2004.123.10.20.00.QRV9.1.sac");
    ASSERT_TRUE(one.ok);
    EXPECT_FLOAT_EQ(one.head.f[sac::DELTA], 0.05F);
    EXPECT_EQ(one.samples.back(), 1.0F);
}

// A record that does not decode ends the segment there, however many threads decode the window.
TEST(SdsArchive, ARecordThatDoesNotDecodeEndsTheCutThere) {
    QuarvelRun q;
    const std::vector<std::int32_t> ints = HourOfWave();
    Packed p = Pack("", "BHZ", At(kDay, 10, 0, 0), kRate, ints);
    // The first record to begin after 10:30 gets an encoding no reader knows.
    std::size_t bad = 0;
    while (p.records[bad].first < At(kDay, 10, 30, 0))
        ++bad;
    std::string& rec = p.records[bad].second;
    const std::size_t b1000 = (static_cast<unsigned char>(rec[46]) << 8) | static_cast<unsigned char>(rec[47]);
    rec[b1000 + 4] = 99;
    WriteDays(q / "sds", "", "BHZ", p);
    const fx::RunResult r =
        CutSds(q, "2004 123 10 20 0.0 20 6.1 1.0 2004 123 10 20 0.00 38.3 142.4 24.0 47.1 231.9 5271.0 47.40 \"a\"\n");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(Count(q.Log(), "\tError: the record at byte " + std::to_string(bad * 512) +
                                 " of sds/2004/XQ/QRV9/BHZ.D/XQ.QRV9..BHZ.D.2004.123 does not decode; the segment "
                                 "ends there!"),
              1)
        << q.Log();
    // The cut begins one sample before 10:20 and ends with the last sample before the record.
    const std::int64_t first = 20 * 60 * 20 - 1;
    const std::int64_t end = (p.records[bad].first - At(kDay, 10, 0, 0)) * 20 / 1000000;
    const fx::SacFile z = fx::ReadSac(q / "out/04123/2004.123.10.20.00.QRV9.Z.sac");
    ASSERT_TRUE(z.ok);
    ASSERT_EQ(z.head.i[sac::NPTS], end - first);
    for (std::size_t i = 0; i < z.samples.size(); ++i)
        ASSERT_EQ(z.samples[i], static_cast<float>(ints[static_cast<std::size_t>(first) + i])) << i;
}

TEST(SdsArchive, ASelectionWithoutChannelsIsReportedOnce) {
    QuarvelRun q;
    WriteDays(q / "sds", "00", "BHZ", Pack("00", "BHZ", At(kDay, 10, 0, 0), kRate, std::vector<std::int32_t>(100, 1)));
    fx::WriteText(q / "vexa.stn", kStations);
    fx::WriteText(q / "e.lst",
                  "2004 123 10 0 0.0 1 6.1 1.0 2004 123 10 0 0.00 38.3 142.4 24.0 47.1 231.9 5271.0 47.40 \"a\"\n"
                  "2004 123 10 5 0.0 1 6.1 1.0 2004 123 10 5 0.00 38.3 142.4 24.0 47.1 231.9 5271.0 47.40 \"b\"\n");
    const fx::RunResult r = q.Run({"QRV9", "", "6", "10.BH, sds", "out", "e.lst", "root"});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(Count(q.Log(), "\tWarning: no channel 10.BH? of XQ.QRV9 was found in the SDS archive"), 1) << q.Log();
    EXPECT_FALSE(fx::Exists(q / "out/04123"));
}

// Real records that start off the second (IU.COLA, 1 Hz, first sample at 06:50:00.069539),
// laid out as SDS and as hourly SAC files of the same samples, cut the same windows alike:
// the microseconds stay in B, and no sample comes from before the hour a window starts in,
// except before a window that starts exactly on it.
TEST(SdsArchive, RealRecordsOffTheSecondCutAsHourlySacFiles) {
    const std::string real = QUARVEL_REAL_DATA "/mseed/testdata-3channel-signal.mseed2";
    if (!fx::Exists(real)) GTEST_SKIP() << "real data not present: " << real;
    QuarvelRun sds;
    QuarvelRun sac;
    const std::string bytes = fx::ReadText(real);
    std::map<std::string, std::string> days;  // channel: its records
    for (std::size_t at = 0; at + 512 <= bytes.size(); at += 512)
        days[bytes.substr(at + 15, 3)] += bytes.substr(at, 512);
    ASSERT_EQ(days.size(), 3U);
    for (const auto& [chan, records] : days) {
        const std::string dir = sds / ("sds/2010/IU/COLA/" + chan + ".D");
        fx::MakeDirs(dir);
        fx::WriteText(dir + "/IU.COLA.00." + chan + ".D.2010.058", records);
        // The samples as libmseed decodes them, an hour a file, each file starting with its
        // first sample: milliseconds in the reference time, the rest in B.
        std::vector<float> samples;
        hptime_t first = 0;
        for (std::size_t at = 0; at < records.size(); at += 512) {
            MSRecord* m = nullptr;
            ASSERT_EQ(msr_parse(const_cast<char*>(records.data() + at), 512, &m, 512, 1, 0), MS_NOERROR);
            if (at == 0) first = m->starttime;
            ASSERT_LT(std::llabs(m->starttime - first - static_cast<hptime_t>(samples.size()) * 1000000), 500000);
            for (int64_t i = 0; i < m->numsamples; ++i)
                samples.push_back(static_cast<float>(static_cast<const std::int32_t*>(m->datasamples)[i]));
            msr_free(&m);
        }
        ASSERT_EQ(first % 1000000, 69539);
        for (std::size_t i = 0; i < samples.size();) {
            const hptime_t t = first + static_cast<hptime_t>(i) * 1000000;
            const std::size_t inHour = static_cast<std::size_t>((3600000000 - t % 3600000000 + 999999) / 1000000);
            BTime bt{};
            ms_hptime2btime(t, &bt);
            fx::SacSpec spec;
            spec.year = bt.year;
            spec.jday = bt.day;
            spec.hour = bt.hour;
            spec.minute = bt.min;
            spec.second = bt.sec;
            spec.msec = bt.fract / 10;
            spec.b = 0.000539F;
            spec.delta = 1.0F;
            spec.kstnm = "COLA";
            spec.kcmpnm = chan;
            spec.samples.assign(samples.begin() + static_cast<std::ptrdiff_t>(i),
                                samples.begin() + static_cast<std::ptrdiff_t>(std::min(samples.size(), i + inHour)));
            i += spec.samples.size();
            fx::MakeDirs(sac / "sac");
            fx::WriteSac(
                sac / Format("sac/2010.058.%02d.%02d.%02d.COLA.%c.sac", spec.hour, spec.minute, spec.second, chan[2]),
                spec);
        }
    }
    // 15 ms after the hour; inside the first hour; across the hour; exactly on the hour.
    const std::string events =
        "2010 058 07 00 0.015 10 6.1 1.0 2010 058 06 50 0.00 38.3 142.4 24.0 47.1 231.9 5271.0 47.40 \"a\"\n"
        "2010 058 06 52 0.0 5 6.1 1.0 2010 058 06 51 0.00 38.3 142.4 24.0 47.1 231.9 5271.0 47.40 \"b\"\n"
        "2010 058 06 59 30.5 2 6.1 1.0 2010 058 06 52 0.00 38.3 142.4 24.0 47.1 231.9 5271.0 47.40 \"c\"\n"
        "2010 058 07 00 0.0 5 6.1 1.0 2010 058 06 53 0.00 38.3 142.4 24.0 47.1 231.9 5271.0 47.40 \"d\"\n";
    CutBoth(sds, sac, events, "IU COLA 64.87 -147.85 200.0 real records\n", "COLA", "00.LH");
    const auto got = fx::ReadTree(sds / "out");
    const auto want = fx::ReadTree(sac / "out");
    EXPECT_EQ(want.size(), 12U);
    ASSERT_EQ(got.size(), want.size());
    for (const auto& [name, trace] : want) {
        if (name.find("06.53.00") == std::string::npos) {
            EXPECT_TRUE(got.at(name) == trace) << name;
        }
    }
    const fx::SacFile late = fx::ReadSac(sds / "out/10058/2010.058.06.50.00.COLA.Z.sac");
    ASSERT_TRUE(late.ok);
    EXPECT_EQ(late.head.i[sac::NZMSEC], 69);
    EXPECT_EQ(late.head.f[sac::B], 0.000539F);
    EXPECT_EQ(late.head.i[sac::NPTS], 600);
    ExpectTheSampleBeforeTheHour(sds, sac, "out/10058/2010.058.06.53.00.COLA.", "12Z");
}

// Rates within libmseed's tolerance (a part in 10^4) are one rate: no new segment, no message.
TEST(SdsArchive, RatesWithinTheToleranceAreOneRate) {
    QuarvelRun q;
    const std::vector<std::int32_t> ints = HourOfWave();
    Packed p = Pack("", "BHZ", At(kDay, 10, 0, 0), kRate, ints);
    // The second half of the records say 29999/1500 Hz (factor 29999, multiplier -1500).
    for (std::size_t r = p.records.size() / 2; r < p.records.size(); ++r) {
        std::string& rec = p.records[r].second;
        rec[32] = static_cast<char>(29999 >> 8);
        rec[33] = static_cast<char>(29999 & 0xFF);
        rec[34] = static_cast<char>((-1500 >> 8) & 0xFF);
        rec[35] = static_cast<char>(-1500 & 0xFF);
    }
    WriteDays(q / "sds", "", "BHZ", p);
    const fx::RunResult r =
        CutSds(q, "2004 123 10 20 0.0 20 6.1 1.0 2004 123 10 20 0.00 38.3 142.4 24.0 47.1 231.9 5271.0 47.40 \"a\"\n");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_FALSE(Has(q.Log(), "sample rate changes")) << q.Log();
    const fx::SacFile z = fx::ReadSac(q / "out/04123/2004.123.10.20.00.QRV9.Z.sac");
    ASSERT_TRUE(z.ok);
    ASSERT_EQ(z.head.i[sac::NPTS], 20 * 60 * 20 + 2);
    for (std::size_t i = 0; i < z.samples.size(); ++i)
        ASSERT_EQ(z.samples[i], static_cast<float>(ints[i + 20 * 60 * 20 - 1])) << i;
}

CUserTime TimeAt(int hour, int minute) {
    CUserTime t;
    t.SetTime(kYear, 0, kDay, hour, minute, 0, 0);
    return t;
}

// A source of the test archive's channels, with the helper threads given.
std::unique_ptr<CSds> Source(const QuarvelRun& q, const char* helpers) {
    setenv("QUARVEL_HELPERS", helpers, 1);
    auto source = std::make_unique<CSds>();
    unsetenv("QUARVEL_HELPERS");
    source->SetStation("XQ", "QRV9");
    EXPECT_TRUE(source->SetSelection("BH"));
    source->SetHomeDir((q / "sds/").c_str(), 0);
    return source;
}

// Lists the window from `begin` to `end`, opens its one piece and goes to the sample at `begin`.
bool OpenWindow(CSds& source, const CUserTime& begin, const CUserTime& end) {
    CUserTime from = begin - 10800.0;
    CUserTime to = end;
    if (source.GetAllDirFileNamesIn(from, to) != 1 || source.SetFileName(source.szFiles[0].c_str(), 1) != 1)
        return false;
    // The window's first sample, counted from the first sample the source shows.
    return source.SeekRecord(std::llround((begin - source.utBegin) * kRate)) == 1;
}

// A listing names a segment by where it begins, so that records arriving in a live archive
// (here a segment before it) can not make the name point at another segment.
TEST(SdsArchive, ASegmentListedIsTheOneOpenedAfterRecordsArriveBeforeIt) {
    QuarvelRun q;
    WriteDays(q / "sds", "", "BHZ", Pack("", "BHZ", At(kDay, 10, 0, 0), kRate, std::vector<std::int32_t>(kPerHour, 4)));
    const std::unique_ptr<CSds> owned = Source(q, "1");
    CSds& source = *owned;
    CUserTime from = TimeAt(10, 20) - 10800.0;
    CUserTime to = TimeAt(10, 40);
    ASSERT_EQ(source.GetAllDirFileNamesIn(from, to), 1);
    const std::string listed = source.szFiles[0];
    WriteDays(q / "sds", "", "BHZ", Pack("", "BHZ", At(kDay, 8, 0, 0), kRate, std::vector<std::int32_t>(kPerHour, 3)));
    ASSERT_EQ(source.SetFileName(listed.c_str(), 1), 1);
    // It shows the records it holds, from a second or more before the window, on the grid of
    // the segment's start.
    const double held = (source.utBegin - TimeAt(10, 0)) * kRate;
    EXPECT_EQ(held, std::round(held));
    EXPECT_LE(source.utBegin - TimeAt(10, 19), 59.0);
    // The samples of the window are those of that segment.
    ASSERT_EQ(source.SeekRecord(std::llround((TimeAt(10, 20) - source.utBegin) * kRate)), 1);
    float value = 0.0F;
    ASSERT_EQ(source.GetOneRecord(value), 1);
    EXPECT_EQ(value, 4.0F);
}

// A window, found by searching the records' start times and decoded from both ends (the helper
// from its start, this thread from its end), reads each record it needs once: about the
// window's bytes, not the day file, nor two reads of 128 KB a record.
TEST(SdsArchive, AWindowReadsItsOwnRecordsOnce) {
    QuarvelRun q;
    std::vector<std::int32_t> ints;
    for (std::int64_t i = 0; i < 6 * kPerHour; ++i)
        ints.push_back(Wave(i, 0) * 1000 + static_cast<std::int32_t>((i * 2654435761LL) % 20000));
    WriteDays(q / "sds", "", "BHZ", Pack("", "BHZ", At(kDay, 6, 0, 0), kRate, ints));
    const std::string day = q / "sds/2004/XQ/QRV9/BHZ.D/XQ.QRV9..BHZ.D.2004.123";
    const auto fileBytes = static_cast<long long>(fx::ReadText(day).size());
    ASSERT_GT(fileBytes, 1 << 20);
    // Written an hour ago, as an archive's past days are.
    std::filesystem::last_write_time(day, std::filesystem::last_write_time(day) - std::chrono::hours(1));
    struct Case {
        const char* helpers;
        int hour, minute, minutes;
        long long most;  // bytes read
    };
    // Four of the six hours on two threads; a minute on one, a few records.
    for (const Case& c : {Case{"1", 7, 0, 240, fileBytes * 4 / 6 + (1 << 18)}, Case{"0", 9, 17, 1, 40 * 512}}) {
        SCOPED_TRACE(c.minutes);
        const std::unique_ptr<CSds> source = Source(q, c.helpers);
        const long long before = fx::ProcessIo("rchar:");
        const CUserTime begin = TimeAt(c.hour, c.minute);
        ASSERT_TRUE(OpenWindow(*source, begin, begin + c.minutes * 60.0));
        std::vector<float> samples(static_cast<std::size_t>(c.minutes) * 60 * 20);
        ASSERT_EQ(source->GetRecords(samples), samples.size());
        EXPECT_LT(fx::ProcessIo("rchar:") - before, c.most) << "of " << fileBytes;
        const std::size_t first = static_cast<std::size_t>((c.hour - 6) * kPerHour + c.minute * 60 * 20);
        for (std::size_t i = 0; i < samples.size(); i += 97)
            ASSERT_EQ(samples[i], static_cast<float>(ints[i + first])) << i;
    }
}

// Day files that are not plain records of one length in time order (records out of order,
// records of two lengths) are read whole, and cut as the plain file of the same samples is;
// each is named once a run, however many windows it serves.
TEST(SdsArchive, DayFilesNotInOrderOrOfTwoLengthsAreReadWholeAndCutAlike) {
    QuarvelRun q;
    const std::vector<std::int32_t> ints = HourOfWave();
    const Packed plain = Pack("", "BHZ", At(kDay, 10, 0, 0), kRate, ints);
    // Z plain; N the same records with two pairs swapped; E the first half in 512-byte records
    // and the rest in 1024-byte ones.
    WriteDays(q / "sds", "", "BHZ", plain);
    Packed swapped = Pack("", "BHN", At(kDay, 10, 0, 0), kRate, ints);
    std::swap(swapped.records[3], swapped.records[4]);
    std::swap(swapped.records[swapped.records.size() / 2], swapped.records[swapped.records.size() / 2 + 1]);
    WriteDays(q / "sds", "", "BHN", swapped);
    const std::size_t half = ints.size() / 2;
    WriteDays(q / "sds", "", "BHE",
              Pack("", "BHE", At(kDay, 10, 0, 0), kRate, std::vector<std::int32_t>(ints.begin(), ints.begin() + half)));
    WriteDays(q / "sds", "", "BHE",
              Pack("", "BHE", At(kDay, 10, 0, 0) + static_cast<hptime_t>(half) * 50000, kRate,
                   std::vector<std::int32_t>(ints.begin() + static_cast<std::ptrdiff_t>(half), ints.end()), {}, "QRV9",
                   1024));
    const fx::RunResult r =
        CutSds(q,
               "2004 123 10 20 0.0 20 6.1 1.0 2004 123 10 20 0.00 38.3 142.4 24.0 47.1 231.9 5271.0 47.40 \"a\"\n"
               "2004 123 10 2 0.0 5 6.1 1.0 2004 123 10 2 0.00 38.3 142.4 24.0 47.1 231.9 5271.0 47.40 \"b\"\n");
    EXPECT_EQ(r.status, 1) << r.out;
    const std::string log = q.Log();
    for (const char* chan : {"BHN", "BHE"})
        EXPECT_EQ(Count(log, Format("\tWarning: the records of sds/2004/XQ/QRV9/%s.D/XQ.QRV9..%s.D.2004.123 are not of "
                                    "one length in time order; the file is read whole!",
                                    chan, chan)),
                  1)
            << log;
    EXPECT_FALSE(Has(log, "BHZ.D.2004.123 are not")) << log;
    for (const char* event : {"2004.123.10.20.00", "2004.123.10.02.00"}) {
        const std::string prefix = q / ("out/04123/" + std::string(event) + ".QRV9.");
        const fx::SacFile z = fx::ReadSac(prefix + "Z.sac");
        ASSERT_TRUE(z.ok) << event;
        EXPECT_GT(z.samples.size(), 5U * 60 * 20) << event;
        for (const char c : {'N', 'E'}) {
            const fx::SacFile other = fx::ReadSac(prefix + c + ".sac");
            ASSERT_TRUE(other.ok) << event << c;
            EXPECT_EQ(other.samples, z.samples) << event << c;
            EXPECT_EQ(other.head.f[sac::B], z.head.f[sac::B]) << event << c;
        }
    }
}

// A run of samples that starts again after a gap, off the grid of the file's first record (a
// third of an interval), keeps its own times: the cut begins at the first sample of the window
// on its own grid, with B where that sample lies.
TEST(SdsArchive, ARunThatRestartsOffTheGridAfterAGapKeepsItsOwnTimes) {
    QuarvelRun q;
    const std::vector<std::int32_t> ints = HourOfWave();
    const hptime_t restart = At(kDay, 11, 0, 0) + 16700;  // 11:00:00.0167
    WriteDays(q / "sds", "", "BHZ",
              Pack("", "BHZ", At(kDay, 10, 0, 0), kRate,
                   std::vector<std::int32_t>(ints.begin(), ints.begin() + kPerHour - 200)));
    WriteDays(q / "sds", "", "BHZ", Pack("", "BHZ", restart, kRate, ints));
    const fx::RunResult r =
        CutSds(q, "2004 123 11 30 0.0 5 6.1 1.0 2004 123 11 30 0.00 38.3 142.4 24.0 47.1 231.9 5271.0 47.40 \"a\"\n");
    EXPECT_EQ(r.status, 1) << r.out;
    const fx::SacFile z = fx::ReadSac(q / "out/04123/2004.123.11.30.00.QRV9.Z.sac");
    ASSERT_TRUE(z.ok);
    // The first sample taken is the last one before 11:30:00 on the restarted grid.
    const std::int64_t first = (30 * 60 * 20) - 1;
    EXPECT_EQ(z.samples.front(), static_cast<float>(ints[static_cast<std::size_t>(first)]));
    const double begins = 30 * 60 - 0.05 + 0.0167;  // seconds after 11:00
    EXPECT_EQ(z.head.i[sac::NZHOUR], 11);
    const double b = z.head.i[sac::NZMIN] * 60 + z.head.i[sac::NZSEC] + z.head.i[sac::NZMSEC] * 1e-3 +
                     static_cast<double>(z.head.f[sac::B]);
    EXPECT_NEAR(b, begins, 2e-6);
}

// The next window's records are found and decoded while this one is cut; a day file that
// changes in between is read again when the window comes, not taken as it was.
TEST(SdsArchive, TheNextWindowFoundAheadIsReadAgainWhenItsFileChanged) {
    QuarvelRun q;
    const std::string day = q / "sds/2004/XQ/QRV9/BHZ.D/XQ.QRV9..BHZ.D.2004.123";
    const auto write = [&](std::int32_t value, std::chrono::minutes age) {
        std::filesystem::remove(day);
        WriteDays(q / "sds", "", "BHZ",
                  Pack("", "BHZ", At(kDay, 10, 0, 0), kRate, std::vector<std::int32_t>(kPerHour, value)));
        std::filesystem::last_write_time(day, std::filesystem::file_time_type::clock::now() - age);
    };
    write(4, std::chrono::minutes(60));
    const std::unique_ptr<CSds> source = Source(q, "1");
    const auto first = [&](int minute) {
        EXPECT_TRUE(OpenWindow(*source, TimeAt(10, minute), TimeAt(10, minute + 5)));
        float value = 0.0F;
        EXPECT_EQ(source->GetOneRecord(value), 1);
        return value;
    };
    ASSERT_EQ(first(10), 4.0F);
    source->Upcoming(TimeAt(10, 30) - 10800.0, TimeAt(10, 35));
    ASSERT_EQ(first(20), 4.0F);  // a window other than the one looked ahead to
    source->Upcoming(TimeAt(10, 30) - 10800.0, TimeAt(10, 35));
    write(7, std::chrono::minutes(30));
    EXPECT_EQ(first(30), 7.0F);
    source->Upcoming(TimeAt(10, 40) - 10800.0, TimeAt(10, 45));
    EXPECT_EQ(first(40), 7.0F);
}

}  // namespace
