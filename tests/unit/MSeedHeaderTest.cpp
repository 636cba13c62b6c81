// Record headers read from the bytes must say what libmseed says of the same record.
#include "sources/MSeedHeader.h"
#include "tools/common/MSeedWriter.h"
#include "base/mystd.h"
#include "sources/MSeedSamples.h"
#include "tests/support/Fixtures.h"

#include <libmseed.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

// What libmseed reads of the record, or "" when it refuses it.
std::string ByLibmseed(const char* bytes, int room, int& reclen) {
    RecordPtr parsed;
    MSRecord* m = nullptr;
    // Length 0 lets libmseed find the record length itself, and data flag 0 leaves the samples
    // packed: only the header is wanted.
    const int rc = msr_parse(const_cast<char*>(bytes), room, &m, 0, 0, 0);
    // Handed over before the result is looked at, so the record is freed on every return.
    parsed.reset(m);
    // msr_parse also returns a positive number when it needs more bytes; that counts as refused,
    // like an error.
    reclen = rc == MS_NOERROR && m != nullptr ? m->reclen : 0;
    if (reclen <= 0) return "";
    // 17 significant digits tell any two different doubles apart, so equal texts mean equal rates.
    // ByQuick must keep the same layout, as the two are compared as strings.
    return Format("%s.%s.%s.%s len %d start %lld count %lld rate %.17g encoding %d", m->network, m->station,
                  m->location, m->channel, m->reclen, static_cast<long long>(m->starttime),
                  static_cast<long long>(m->samplecnt), m->samprate, m->encoding);
}

std::string ByQuick(const QuickHeader& q) {
    return Format("%s.%s.%s.%s len %d start %lld count %lld rate %.17g encoding %d", q.network, q.station, q.location,
                  q.channel, q.reclen, static_cast<long long>(q.start), static_cast<long long>(q.count), q.rate,
                  q.encoding);
}

TEST(MSeedHeader, RealRecordsReadAsLibmseedReadsThem) {
    const std::string dir = QUARVEL_REAL_DATA "/mseed/";
    if (!fx::Exists(dir)) GTEST_SKIP() << "real data not present: " << dir;
    int records = 0, quick = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string bytes = fx::ReadText(entry.path().string());
        for (std::size_t at = 0; at < bytes.size();) {
            const int room = static_cast<int>(bytes.size() - at);
            int reclen = 0;
            const std::string expected = ByLibmseed(bytes.data() + at, room, reclen);
            // Without a length there is no next record to step to, and the loop would stay at this
            // byte; the rest of the file is left.
            if (reclen <= 0) break;
            ++records;
            QuickHeader q;
            if (ReadQuickHeader(bytes.data() + at, room, q)) {
                ++quick;
                EXPECT_EQ(ByQuick(q), expected) << entry.path() << " at byte " << at;
            }
            // The step is libmseed's length, so a wrong length from the quick reader shows up as
            // one mismatch and does not throw off the records after it.
            at += static_cast<std::size_t>(reclen);
        }
    }
    // Both header byte orders, 512- to 8192-byte records, Steim-1, Steim-2 and 16-bit integers,
    // time corrections and actual rates (blockette 100): all but a record with a code of bytes
    // that are no letters are read here.
    EXPECT_GT(records, 250);
    EXPECT_EQ(quick, records - 1);
}

// One 512-byte Steim-2 record with big-endian header, starting at `start`.
std::string PackedRecord(hptime_t start) {
    std::vector<std::int32_t> samples(200);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::int32_t>(i * 7 % 113) - 50;
    samples.resize(40);  // one record's worth
    std::string out;
    samplefiles::PackRecords(
        {"XB", "BNCH", "00", "HHZ"}, start, 100.0, samples,
        [](char* rec, int len, void* to) { static_cast<std::string*>(to)->append(rec, static_cast<std::size_t>(len)); },
        &out, 512);
    return out.substr(0, 512);
}

TEST(MSeedHeader, OnlyPlainRecordsAreReadWithoutLibmseed) {
    // 2004-03-01 12:34:56.123456: B1001 carries the 56 microseconds below the header's 0.1 ms.
    const hptime_t start = ms_time2hptime(2004, 61, 12, 34, 56, 123456);
    const std::string plain = PackedRecord(start);
    ASSERT_EQ(plain.size(), 512u);
    struct Case {
        const char* what;
        std::function<void(std::string&)> change;
        bool quick;  // read without libmseed
    };
    // Writes a 16-bit header field high byte first, to match the big-endian record.
    auto put16 = [](std::string& r, std::size_t at, int v) {
        r[at] = static_cast<char>((v >> 8) & 0xff);
        r[at + 1] = static_cast<char>(v & 0xff);
    };
    // Bytes 46 and 47 hold the offset of the first blockette, here blockette 1000. Its
    // next-blockette offset lies 2 bytes in and its encoding 4 bytes in, where 0 means text.
    const int b1000 = (static_cast<unsigned char>(plain[46]) << 8) | static_cast<unsigned char>(plain[47]);
    // In the correction cases byte 43 is the low byte of a count of 0.0001 s, so 5 means 500
    // microseconds; bit 0x02 of byte 36 says that the start time already includes it.
    const Case cases[] = {
        {"the plain record", [](std::string&) {}, true},
        {"a time correction already applied", [](std::string& r) { r[43] = 5, r[36] = 0x02; }, true},
        {"a time correction still to apply", [](std::string& r) { r[43] = 5, r[36] = 0; }, true},
        {"the year 2101", [&](std::string& r) { put16(r, 20, 2101); }, false},
        {"a leap second", [](std::string& r) { r[26] = 60; }, true},
        {"61 seconds", [](std::string& r) { r[26] = 61; }, false},
        {"a space inside the station code", [](std::string& r) { r[9] = ' '; }, false},
        {"a text record", [&](std::string& r) { r[static_cast<std::size_t>(b1000) + 4] = 0; }, false},
        {"no data quality indicator", [](std::string& r) { r[6] = 'X'; }, false},
        {"a blockette pointing at itself",
         [&](std::string& r) {
             // A count of three makes the chain go on, and the offset then leads back to the same
             // blockette: following it blindly would never move forward.
             r[39] = 3;
             put16(r, static_cast<std::size_t>(b1000) + 2, b1000);
         },
         false},
    };
    for (const Case& c : cases) {
        std::string r = plain;
        c.change(r);
        QuickHeader q;
        EXPECT_EQ(ReadQuickHeader(r.data(), static_cast<std::int64_t>(r.size()), q), c.quick) << c.what;
        if (c.quick) {
            int reclen = 0;
            // Accepting is not enough: a record read without libmseed must also give the same text
            // as libmseed.
            EXPECT_EQ(ByQuick(q), ByLibmseed(r.data(), static_cast<int>(r.size()), reclen)) << c.what;
        }
        // One byte short of the 512-byte record, and refused in every case, even where the whole
        // record is accepted.
        EXPECT_FALSE(ReadQuickHeader(r.data(), 511, q)) << c.what << ", cut short";
    }
}

}  // namespace

namespace {

// libmseed's messages go through this program's ms_log, which formats each in its caller's
// buffer: the library's own would share one buffer between threads.
TEST(MSeedLog, TheLibrarySpeaksThroughTheProgramsLog) {
    SettleMSeedDecoding();
    // A running count, so messages from earlier tests do not matter; only its growth is checked.
    const long before = MSeedMessagesSaid();
    std::vector<char> zeros(512, 0);
    MSRecord* m = nullptr;
    ::testing::internal::CaptureStderr();
    // 512 zero bytes hold no valid header, so libmseed refuses them and has something to say.
    EXPECT_NE(msr_unpack(zeros.data(), 512, &m, 1, 0), MS_NOERROR);
    const std::string said = ::testing::internal::GetCapturedStderr();
    msr_free(&m);
    EXPECT_GT(MSeedMessagesSaid(), before);
    // rfind from position 0 matches only at the very start, so the message must begin with the
    // prefix.
    EXPECT_EQ(said.rfind("Error: ", 0), 0U) << said;
}

}  // namespace
