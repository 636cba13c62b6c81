// CSac: header image, byte orders, header setters, archive layouts and output naming.
#include "base/Station.h"
#include "driver/Event.h"
#include "sources/SacTrace.h"
#include "sources/Sac.h"
#include "tests/support/Fixtures.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <algorithm>
#include <cstring>
#include <iterator>
#include <optional>
#include <memory>

namespace {

// The header's text words have a fixed width and no terminator, so the length comes from the
// field. Padding stays in the result, which is why the expected strings below carry their trailing
// blanks.
std::string Text(const SacHeader& h, sac::TextField f) { return std::string(h.k + f.offset, f.width); }

// Steps of 0.5 from starts such as -7.25 are exact in a float, so the samples can be compared with
// == after a round trip. Ramp(1000, -7.25F) runs from -7.25 to 492.25.
std::vector<float> Ramp(std::size_t n, float start = 0.0F) {
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = start + static_cast<float>(i) * 0.5F;
    return v;
}

// The parameter is the bigEndian flag of the file to be written. False gives a file in the host's
// order, true one whose words must be swapped on reading.
class SacByteOrder : public testing::TestWithParam<bool> {};

TEST_P(SacByteOrder, ReadsHeaderAndSamples) {
    fx::TempDir tmp;
    fx::SacSpec spec;
    spec.year = 2004;
    spec.jday = 123;
    spec.hour = 10;
    spec.minute = 20;
    spec.second = 30;
    spec.msec = 456;
    spec.b = 1.5F;
    spec.samples = Ramp(1000, -7.25F);
    spec.bigEndian = GetParam();
    fx::WriteSac(tmp / "t.sac", spec);

    CSac s;
    ASSERT_EQ(s.SetFileName((tmp / "t.sac").c_str(), 1), 1);
    // bLocal is 1 when the file is already in the host's order, so it is the inverse of the
    // parameter.
    EXPECT_EQ(s.bLocal, spec.bigEndian ? 0 : 1);
    EXPECT_EQ(s.nPts, 1000);
    EXPECT_FLOAT_EQ(static_cast<float>(s.dDelta), 0.01F);
    EXPECT_EQ(s.utRef.tmCal.tm_yday, 123);
    // The first sample lies B seconds after the reference time: 30.456 + 1.5 = 31.956, hence
    // second 31 here and fraction 0.956 below.
    EXPECT_EQ(s.utBegin.tmCal.tm_sec, 31);
    EXPECT_NEAR(s.utBegin.dFrac, 0.956, 1e-9);
    // The end is the time of the last sample, so 1000 samples span 999 intervals: 999 * 0.01 =
    // 9.99 s. The tolerance leaves room for DELTA being stored as a float.
    EXPECT_NEAR(s.utEnd - s.utBegin, 9.99, 1e-4);
    // After CheckLocal the header reads the same in memory whatever the file's order.
    EXPECT_EQ(std::memcmp(&s.sacHead, &(const SacHeader&)fx::MakeSacHeader(spec), sizeof(SacHeader)), 0);
    std::vector<float> got(1000);
    EXPECT_EQ(s.GetRecords(got), 1000U);
    EXPECT_EQ(got, spec.samples);
    float v = 0;
    // GetRecords has used up all 1000 samples, so a further read returns 0. SeekRecord counts from
    // zero and makes reading possible again: after a seek to 998 the next value is samples[998].
    EXPECT_EQ(s.GetOneRecord(v), 0);
    ASSERT_EQ(s.SeekRecord(998), 1);
    EXPECT_EQ(s.GetOneRecord(v), 1);
    EXPECT_EQ(v, spec.samples[998]);
}

// Every word of the header, each with a value of its own, reads back as written in either
// byte order, and a trace written again holds the same header and samples.
TEST_P(SacByteOrder, EveryHeaderWordSurvivesARoundTrip) {
    fx::TempDir tmp;
    fx::SacSpec spec;
    spec.samples = Ramp(100, 3.0F);
    spec.bigEndian = GetParam();
    SacHeader h = fx::MakeSacHeader(spec);
    // Multiples of a quarter are exact in a float, and no two words are equal, so a word that is
    // swapped wrongly or lands in its neighbour's place breaks the memcmp below.
    for (int w = 0; w < 70; ++w)
        h.f[w] = 0.25F + static_cast<float>(w) * 1.5F;  // DELTA 0.25, B and E small, all finite
    // The integer words but those the trace's shape and time fix: each its own value.
    const int kept[] = {sac::NZYEAR, sac::NZJDAY, sac::NZHOUR, sac::NZMIN,  sac::NZSEC,
                        sac::NZMSEC, sac::NVHDR,  sac::NPTS,   sac::IFTYPE, sac::LEVEN};
    // The words in kept must stay valid, or the reader would refuse the header before any
    // comparison. The others run from 1000 up to at most 1273, each with its own value.
    for (int w = 0; w < 40; ++w)
        if (std::find(std::begin(kept), std::end(kept), w) == std::end(kept)) h.i[w] = 1000 + 7 * w;
    // Since 26 is not a multiple of the 8-character word width, neighbouring words differ: the
    // first is ABCDEFGH, the next IJKLMNOP. Text must not be byte-swapped with the numbers, and a
    // reversal would show here.
    for (int c = 0; c < 192; ++c)
        h.k[c] = static_cast<char>('A' + c % 26);
    fx::WriteSac(tmp / "t.sac", spec, h);
    std::string why;
    const std::optional<SacTrace> t = SacTrace::Read(tmp / "t.sac", why);
    ASSERT_TRUE(t) << why;
    // The comparison is made on bytes, so it covers every word at once. The header in memory is in
    // host order for both parameters, which is why the unswapped h serves as the reference.
    EXPECT_EQ(std::memcmp(&t->head, &h, sizeof h), 0);
    EXPECT_EQ(t->data, spec.samples);
    ASSERT_TRUE(t->Write(tmp / "again.sac", why)) << why;
    const std::optional<SacTrace> again = SacTrace::Read(tmp / "again.sac", why);
    ASSERT_TRUE(again) << why;
    EXPECT_EQ(std::memcmp(&again->head, &h, sizeof h), 0);
    EXPECT_EQ(again->data, spec.samples);
    // Written in the host's order: the bytes of a host-order file are the same.
    if (!spec.bigEndian) {
        // Write always produces host order here, so only a host-order source can match byte for
        // byte. For a swapped source the comparison of the reread header and samples above has to
        // do.
        EXPECT_EQ(fx::ReadText(tmp / "again.sac"), fx::ReadText(tmp / "t.sac"));
    }
}

INSTANTIATE_TEST_SUITE_P(BothOrders, SacByteOrder, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& p) { return p.param ? "Swapped" : "Host"; });

// IFTYPE decides the byte order, and neither 0 nor 7 is legal as it stands or swapped. With no
// order to prefer, the header is taken as the host's, so bLocal is 1 even for the file written
// big-endian. The return value of SetFileName is left open.
TEST(Sac, IllegalFileTypeIsReportedAndReadAsHost) {
    fx::TempDir tmp;
    for (std::int32_t type : {0, 7}) {
        for (bool big : {false, true}) {
            fx::SacSpec spec;
            spec.iftype = type;
            spec.bigEndian = big;
            spec.samples = Ramp(4);
            fx::WriteSac(tmp / "x.sac", spec);
            CSac s;
            testing::internal::CaptureStdout();
            s.SetFileName((tmp / "x.sac").c_str(), 1);
            const std::string out = testing::internal::GetCapturedStdout();
            EXPECT_NE(out.find("Error: Header of " + (tmp / "x.sac") + " is illegal!\n"), std::string::npos);
            EXPECT_EQ(s.bLocal, 1);
        }
    }
}

// Each case starts from a valid header and spoils one word, so a refusal can only come from that
// word. A refused file must give 0, print a message, be closed again and keep its bytes.
TEST(Sac, UnusableHeadersArePassedOver) {
    fx::TempDir tmp;
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*spoil)(SacHeader&);
    };
    // The file always holds 10 samples, so NPTS 11 is the smallest count that reaches past its
    // end. The limits are tested just outside the range as well: day 0 and 367, hour 24, msec
    // 1000.
    const Case cases[] = {
        {"negative NPTS", [](SacHeader& h) { h.i[sac::NPTS] = -3; }},
        {"NPTS beyond the file", [](SacHeader& h) { h.i[sac::NPTS] = 11; }},
        {"zero DELTA", [](SacHeader& h) { h.f[sac::DELTA] = 0.0F; }},
        {"negative DELTA", [](SacHeader& h) { h.f[sac::DELTA] = -0.01F; }},
        {"NaN DELTA", [](SacHeader& h) { h.f[sac::DELTA] = std::nanf(""); }},
        {"infinite B", [](SacHeader& h) { h.f[sac::B] = INFINITY; }},
        {"NaN E", [](SacHeader& h) { h.f[sac::E] = std::nanf(""); }},
        {"day 0", [](SacHeader& h) { h.i[sac::NZJDAY] = 0; }},
        {"day 367", [](SacHeader& h) { h.i[sac::NZJDAY] = 367; }},
        {"hour 24", [](SacHeader& h) { h.i[sac::NZHOUR] = 24; }},
        {"msec 1000", [](SacHeader& h) { h.i[sac::NZMSEC] = 1000; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fx::SacSpec spec;
        spec.samples = Ramp(10);
        SacHeader h = fx::MakeSacHeader(spec);
        c.spoil(h);
        // The file is put together by hand so that the spoiled header reaches the disk unchanged
        // and the same bytes can be compared afterwards. The 40 bytes are the 10 float samples.
        std::string bytes(reinterpret_cast<const char*>(&h), sizeof h);
        bytes.append(reinterpret_cast<const char*>(spec.samples.data()), 40);
        fx::WriteText(tmp / "bad.sac", bytes);
        CSac s;
        testing::internal::CaptureStdout();
        EXPECT_EQ(s.SetFileName((tmp / "bad.sac").c_str(), 1), 0);
        EXPECT_NE(testing::internal::GetCapturedStdout().find("is unusable"), std::string::npos);
        EXPECT_FALSE(s.fsData.IsOpen());
        EXPECT_EQ(fx::ReadText(tmp / "bad.sac"), bytes);  // left as it was
    }
    // A header cut short.
    fx::WriteText(tmp / "short.sac", std::string(300, '\0'));
    // 300 bytes are fewer than the 632 of a header (70 floats, 40 integers and 192 characters), so
    // the read must fail on length, with its own message, before any word is judged.
    CSac s;
    testing::internal::CaptureStdout();
    EXPECT_EQ(s.SetFileName((tmp / "short.sac").c_str(), 1), 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("shorter than a SAC header"), std::string::npos);
    EXPECT_EQ(fx::ReadText(tmp / "short.sac").size(), 300U);
}

TEST(Sac, NewFileGetsTheFreshHeader) {
    fx::TempDir tmp;
    CSac s;
    const std::string path = tmp / "new/dir/x.sac";
    // With 3 the missing folders and the file are created. The result is 0 although the file is
    // open: 0 here means that no existing trace was taken over, so callers must look at IsOpen to
    // tell a new file from a failure.
    EXPECT_EQ(s.SetFileName(path.c_str(), 3), 0);
    ASSERT_TRUE(s.fsData.IsOpen());
    // The file is closed before it is read back, so that the header is on disk under its final
    // name.
    s.CloseFile();
    const fx::SacFile f = fx::ReadSac(path);
    ASSERT_TRUE(f.ok);
    EXPECT_EQ(std::memcmp(&f.head, &(const SacHeader&)SacFreshHeader(), sizeof(SacHeader)), 0);
    EXPECT_EQ(f.head.i[sac::LOVROK], -12345);
    EXPECT_EQ(Text(f.head, sac::KEVNM), "-12345          ");
    // Made with the mode a finished trace has (the umask applies).
    const mode_t mask = umask(0);
    // The umask can only be read by setting it, so it is put to 0 for a moment and restored at
    // once. A mask of 022 leaves 0755 whole and HasFinalMode is expected true; 077 leaves 0700 and
    // it is expected false.
    umask(mask);
    EXPECT_EQ(fx::ModeOf(path) & 0777, 0755U & ~mask);
    EXPECT_EQ(s.Output().HasFinalMode(), (0755U & ~mask) == 0755U);
}

TEST(Sac, ComponentAndStationWords) {
    CSac s;
    s.sacHead = SacFreshHeader();
    // An azimuth set beforehand shows which letters touch CMPAZ: 'Z' sets the inclination to 0 and
    // leaves 33 alone, '2' writes azimuth 0 and inclination 90, and an unknown letter puts the
    // azimuth back to undefined.
    s.sacHead.f[sac::CMPAZ] = 33.0F;
    s.SetHeadComponent('Z');
    EXPECT_EQ(Text(s.sacHead, sac::KCMPNM), "Vertical");
    EXPECT_FLOAT_EQ(s.sacHead.f[sac::CMPINC], 0.0F);
    EXPECT_FLOAT_EQ(s.sacHead.f[sac::CMPAZ], 33.0F);
    s.SetHeadComponent('2');
    EXPECT_EQ(Text(s.sacHead, sac::KCMPNM), "North   ");
    EXPECT_FLOAT_EQ(s.sacHead.f[sac::CMPAZ], 0.0F);
    EXPECT_FLOAT_EQ(s.sacHead.f[sac::CMPINC], 90.0F);
    s.SetHeadComponent('e');
    EXPECT_EQ(Text(s.sacHead, sac::KCMPNM), "East    ");
    s.SetHeadComponent('x');
    EXPECT_EQ(Text(s.sacHead, sac::KCMPNM), "-12345  ");
    EXPECT_FLOAT_EQ(s.sacHead.f[sac::CMPAZ], -12345.0F);

    fx::TempDir tmp;
    fx::WriteText(tmp / "st", "X ABC 1.5 2.5 300 r\nNN LONGSTATION9 1 2 3 r\n");
    CStation abc("ABC", (tmp / "st").c_str());
    ASSERT_EQ(s.SetHeadFromStation(&abc), 1);
    EXPECT_EQ(Text(s.sacHead, sac::KSTNM), "ABC     ");
    EXPECT_EQ(Text(s.sacHead, sac::KNETWK), "X       ");
    EXPECT_FLOAT_EQ(s.sacHead.f[sac::STEL], 300.0F);
    EXPECT_FLOAT_EQ(s.sacHead.f[sac::STDP], 0.0F);
    // The name has 12 characters, more than KSTNM holds. The first call must not replace ABC, yet
    // returns 1 because the header has a station. Only after the header is made fresh does the
    // name go in, cut to LONGSTAT.
    CStation other("LONGSTATION9", (tmp / "st").c_str());
    EXPECT_EQ(s.SetHeadFromStation(&other), 1);  // already set: unchanged
    EXPECT_EQ(Text(s.sacHead, sac::KSTNM), "ABC     ");
    s.sacHead = SacFreshHeader();
    s.SetHeadFromStation(&other);
    EXPECT_EQ(Text(s.sacHead, sac::KSTNM), "LONGSTAT");
    CStation none("", (tmp / "st").c_str());
    // The name is emptied by hand after construction. An empty station name gives 0 even though
    // the header still holds LONGSTAT from the call before.
    none.szName[0] = '\0';
    EXPECT_EQ(s.SetHeadFromStation(&none), 0);
    char field[16];
    // SetHeadChars fills exactly the given width and an empty text becomes the undefined mark
    // padded with blanks. The field is not relied on to be terminated, so it is read back with its
    // length.
    s.SetHeadChars(field, "", 16);
    EXPECT_EQ(std::string(field, 16), "-12345          ");
}

class SacEvent : public testing::Test {
protected:
    // The station file must exist before the event is constructed from it, which is why ev is a
    // pointer filled here and not a plain member. What the constructor prints is captured and
    // dropped.
    void SetUp() override {
        fx::WriteText(tmp / "st", "X ABC 1 2 3 r\n");
        testing::internal::CaptureStdout();
        ev = std::make_unique<CEvent>("ABC", (tmp / "st").c_str());
        testing::internal::GetCapturedStdout();
        ev->originTime.SetTime(2004, 0, 123, 10, 20, 30, 456);
        // The fraction is finer than a millisecond to tell the two uses of the origin time apart:
        // O is worked out from 0.4567, while the event name ends in 456 and not in the rounded
        // 457.
        ev->originTime.dFrac = 0.4567;
        ev->windowBeg.SetTime(2004, 0, 123, 10, 25, 0, 0);
        ev->evla = 12.5F;
        ev->gcarc = 47.0F;
    }
    fx::TempDir tmp;
    std::unique_ptr<CEvent> ev;
};

TEST_F(SacEvent, EventWordsOnAFreshHeader) {
    CSac s;
    s.sacHead = SacFreshHeader();
    // There is one phase more than the words tested need to show the order: P0 goes to A and KA,
    // P1 to P9 go to T0 to T8, and T9 stays undefined.
    ev->nPhases = 10;
    for (int i = 0; i < 10; ++i) {
        std::snprintf(ev->phases[i].name, sizeof ev->phases[i].name, "P%d", i);
        ev->phases[i].time = 100.0F + static_cast<float>(i);
    }
    ASSERT_EQ(s.SetHeadFromEvent(ev.get()), 1);
    const SacHeader& h = s.sacHead;
    EXPECT_EQ(h.i[sac::NZYEAR], 2004);
    EXPECT_EQ(h.i[sac::NZJDAY], 123);
    EXPECT_EQ(h.i[sac::NZHOUR], 10);
    EXPECT_EQ(h.i[sac::NZMIN], 25);
    EXPECT_EQ(h.i[sac::NZMSEC], 0);
    EXPECT_FLOAT_EQ(h.f[sac::B], 0.0F);
    // The reference time is the start of the window, so the origin lies before it: 10:20:30.4567
    // minus 10:25:00 is -269.5433 s.
    EXPECT_FLOAT_EQ(h.f[sac::O], -269.5433F);
    EXPECT_EQ(Text(h, sac::KEVNM), "2004123102030456");
    EXPECT_EQ(Text(h, sac::KA), "P0      ");
    // Phase times count from the origin and header times from the reference, so O is added to
    // each: P0 at 100 s becomes 100 - 269.5433 = -169.5433.
    EXPECT_FLOAT_EQ(h.f[sac::A], 100.0F - 269.5433F);
    EXPECT_EQ(Text(h, sac::KT(8)), "P9      ");
    EXPECT_FLOAT_EQ(h.f[sac::T0 + 8], 109.0F - 269.5433F);
    EXPECT_EQ(Text(h, sac::KT(9)), "-12345  ");
    EXPECT_FLOAT_EQ(h.f[sac::T9], -12345.0F);
    EXPECT_FLOAT_EQ(h.f[sac::EVLA], 12.5F);
    // Once set, the event words stay.
    ev->evla = 0;
    // A second call finds the event words set, returns 0 and must not write the changed latitude.
    EXPECT_EQ(s.SetHeadFromEvent(ev.get()), 0);
    EXPECT_FLOAT_EQ(s.sacHead.f[sac::EVLA], 12.5F);
}

TEST_F(SacEvent, NoPhasesLeaveThePhaseWordsUndefined) {
    CSac s;
    s.sacHead = SacFreshHeader();
    ev->nPhases = 0;
    s.SetHeadFromEvent(ev.get());
    EXPECT_EQ(Text(s.sacHead, sac::KA), "-12345  ");
    EXPECT_FLOAT_EQ(s.sacHead.f[sac::A], -12345.0F);
}

TEST(Sac, BeginTimeShiftsReferenceAndPhases) {
    CSac s;
    s.sacHead = SacFreshHeader();
    s.utRef.SetTime(2004, 0, 123, 10, 0, 0, 0);
    s.utBegin = s.utEnd = s.utRef;
    s.sacHead.f[sac::O] = 100.0F;
    s.sacHead.f[sac::A] = 110.0F;
    // A begin time equal to the reference is a shift of zero, so O must stay at 100.
    EXPECT_EQ(s.SetHeadBegTime(s.utBegin), 1);
    EXPECT_FLOAT_EQ(s.sacHead.f[sac::O], 100.0F);
    // The reference moves to the new begin time and B becomes 0. To keep O and A at the same
    // absolute times, both drop by the shift: 100 - 2.5 = 97.5 and 110 - 2.5 = 107.5.
    s.SetHeadBegTime(s.utBegin + 2.5);
    EXPECT_FLOAT_EQ(s.sacHead.f[sac::O], 97.5F);
    EXPECT_FLOAT_EQ(s.sacHead.f[sac::A], 107.5F);
    EXPECT_FLOAT_EQ(s.sacHead.f[sac::B], 0.0F);
    EXPECT_EQ(s.sacHead.i[sac::NZSEC], 2);
    EXPECT_EQ(s.sacHead.i[sac::NZMSEC], 500);

    CSac o;
    o.sacHead = SacFreshHeader();
    // With this IZTYPE the reference time is fixed. The same shift of 2.5 s then goes into B, and
    // O and the reference second stay as they were.
    o.sacHead.i[sac::IZTYPE] = 11;
    o.utRef.SetTime(2004, 0, 123, 10, 0, 0, 0);
    o.utBegin = o.utEnd = o.utRef;
    o.sacHead.f[sac::O] = 100.0F;
    o.SetHeadBegTime(o.utBegin + 2.5);
    EXPECT_EQ(o.sacHead.i[sac::NZSEC], 0);
    EXPECT_FLOAT_EQ(o.sacHead.f[sac::B], 2.5F);
    EXPECT_FLOAT_EQ(o.sacHead.f[sac::O], 100.0F);

    CSac u;  // O undefined: no phase word moves
    u.sacHead = SacFreshHeader();
    u.utRef.SetTime(2004, 0, 123, 10, 0, 0, 0);
    u.utBegin = u.utEnd = u.utRef;
    u.sacHead.f[sac::A] = 5.0F;
    u.SetHeadBegTime(u.utBegin + 1.0);
    EXPECT_FLOAT_EQ(u.sacHead.f[sac::A], 5.0F);
}

TEST(Sac, FileNamesOfTheThreeLayouts) {
    struct Case {
        int format;
        const char* name;
        int y, doy, h, mi, s;  // y 0: not selected (default time)
        char cmp;
    };
    // Short years are widened: 04 is 2004, 99 is 1999 and 104 is 1900 + 104. Dots and underscores
    // both separate the fields. In format 4 the digits are year, month, day and hour: 04050312 is
    // 3 May 2004, 12 h, and in a leap year that is day 31 + 29 + 31 + 30 + 3 = 124.
    const Case cases[] = {
        {2, "/a/b/2004.123.10.20.30.ABC.Z.sac", 2004, 123, 10, 20, 30, 'Z'},
        {2, "2004_123_10_20.30.ABC.Z.sac", 2004, 123, 10, 20, 30, 'Z'},
        {2, "dir/04.123.10.20.30.ABC.Z.sac", 2004, 123, 10, 20, 30, 'Z'},
        {2, "99.123.10.20.30.ABC.N.sac", 1999, 123, 10, 20, 30, 'N'},
        {3, "104.123.10.20.30.ABC.E.sac", 2004, 123, 10, 20, 30, 'E'},
        {2, "notes.txt", 0, 0, 0, 0, 0, 's'},
        {4, "ABC_04050312.BHZ.sac", 2004, 124, 12, 0, 0, 'Z'},
        {4, "ABC_0405.BHZ.sac", 0, 0, 0, 0, 0, 'Z'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CSac s;
        s.nFormat = c.format;
        const CUserTime t = s.CheckFileName(c.name);
        if (c.y == 0) {
            // A name that does not fit the layout yields the default time, which is how it is
            // passed over. The component is found separately, as the character before the last
            // dot, so ABC_0405.BHZ.sac still gives 'Z' and notes.txt gives 's'.
            EXPECT_TRUE(t == CUserTime());
        } else {
            EXPECT_EQ(t.tmCal.tm_year, c.y);
            EXPECT_EQ(t.tmCal.tm_yday, c.doy);
            EXPECT_EQ(t.tmCal.tm_hour, c.h);
            EXPECT_EQ(t.tmCal.tm_min, c.mi);
            EXPECT_EQ(t.tmCal.tm_sec, c.s);
        }
        testing::internal::CaptureStdout();
        const char got = s.GetChannel(c.name);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(got, c.cmp);
    }
}

TEST(Sac, ComponentMapping) {
    for (char c : std::string("Zz1Vv4"))
        EXPECT_EQ(CData::GetComponent(c), 'z') << c;
    for (char c : std::string("Nn25"))
        EXPECT_EQ(CData::GetComponent(c), 'n') << c;
    for (char c : std::string("Ee36"))
        EXPECT_EQ(CData::GetComponent(c), 'e') << c;
    for (char c : std::string("7x "))
        EXPECT_EQ(CData::GetComponent(c), 0) << c;
    // The base class takes the last character of the name and returns it even when it maps to no
    // component. A null pointer falls back to szFileName, and an empty name gives 0. Only abc may
    // print, since the whole captured output is compared.
    CData d;
    testing::internal::CaptureStdout();
    EXPECT_EQ(d.GetChannel("abc"), 'c');
    EXPECT_EQ(d.GetChannel("abZ"), 'Z');
    EXPECT_EQ(d.GetChannel(""), 0);
    CopyText(d.szFileName, "q.E");
    EXPECT_EQ(d.GetChannel(nullptr), 'E');
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\tError: The component of abc is unknown!");
}

TEST(Sac, SearchesDayDirectoriesAndSkipsOddEntries) {
    fx::TempDir tmp;
    auto touch = [&](const std::string& rel) {
        fx::MakeDirs(tmp / rel.substr(0, rel.rfind('/')));
        fx::WriteText(tmp / rel, "");
    };
    touch("2004/04366/2004.366.23.00.00.ABC.Z.sac");
    touch("2005/05001/2005.001.00.00.00.ABC.Z.sac");
    touch("2005/05001/2005.001.01.00.01.ABC.Z.sac");               // a second after the range
    touch("2005/05002/2005.002.00.00.00.ABC.N.sac");               // a third day: not visited
    fx::MakeDirs(tmp / "2005/05001/2005.001.00.30.00.ABC.E.sac");  // a directory
    // The FIFO and the directory above have names that fit the layout and times inside the range,
    // so only their kind can exclude them. Both are component E, so counting either would also
    // show in szCmps.
    mkfifo((tmp / "2005/05001/2005.001.00.40.00.ABC.E.sac").c_str(), 0644);
    CSac s;
    s.nFormat = 3;
    CopyText(s.szHomeDir, tmp.path() + "/");
    CUserTime from;
    from.SetTime(2004, 0, 366, 23, 0, 0, 0);
    CUserTime to;
    to.SetTime(2005, 0, 1, 1, 0, 0, 0);
    // Both ends of the range count: the first file lies exactly on from, 2004 day 366 at 23:00:00.
    // The search crosses the new year from folder 04366 to 05001. A range whose end is before its
    // start finds nothing.
    EXPECT_EQ(s.GetAllDirFileNamesIn(from, to), 2);
    EXPECT_EQ(s.szCmps, "Z");
    EXPECT_EQ(s.GetAllDirFileNamesIn(to, from), 0);
}

TEST(Sac, SearchKeepsAtMost4096Paths) {
    fx::TempDir tmp;
    for (int i = 0; i < 4100; ++i) {
        char name[64];
        // The index is taken as seconds of the day, so all 4100 names differ and lie within the
        // range: i = 4099 becomes 01.08.19. That is four files more than a search keeps.
        std::snprintf(name, sizeof name, "2004.123.%02d.%02d.%02d.ABC.%c.sac", i / 3600, i / 60 % 60, i % 60,
                      "ZNE"[i % 3]);
        fx::WriteText(tmp / name, "");
    }
    CSac s;
    CopyText(s.szHomeDir, tmp.path() + "/");
    CUserTime from;
    from.SetTime(2004, 0, 123, 0, 0, 0, 0);
    CUserTime to = from + 86400.0;
    for (int round = 0; round < 2; ++round) {  // the second search reads the kept listing
        testing::internal::CaptureStdout();
        const int n = s.GetAllDirFileNamesIn(from, to);
        EXPECT_EQ(n, 4096);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "\tWarning: There can be more files matched! But only 4096  files are selected.\n");
    }
}

TEST(Sac, FlatListingIsReadAgainWhenTheDirectoryChanges) {
    fx::TempDir tmp;
    fx::WriteText(tmp / "2004.123.10.00.00.ABC.Z.sac", "");
    CSac s;
    CopyText(s.szHomeDir, tmp.path() + "/");
    CUserTime from;
    from.SetTime(2004, 0, 123, 0, 0, 0, 0);
    CUserTime to = from + 86400.0;
    EXPECT_EQ(s.GetAllDirFileNamesIn(from, to), 1);
    // Adding the file changes the directory's modification time, which tells the second search
    // that its kept listing is out of date.
    fx::WriteText(tmp / "2004.123.11.00.00.ABC.N.sac", "");
    EXPECT_EQ(s.GetAllDirFileNamesIn(from, to), 2);
    EXPECT_EQ(s.szCmps, "ZN");
}

// A file added in the same tick as the listing leaves a coarse directory time as it was: a
// listing read then is not trusted again. One read well after the last change is kept.
TEST(Sac, ListingReadInTheTickOfAChangeIsReadAgain) {
    fx::TempDir tmp;
    const std::string dir = tmp.path() + "/";
    fx::WriteText(dir + "2004.123.10.00.00.ABC.Z.sac", "");
    struct stat before {};
    ASSERT_EQ(stat(tmp.path().c_str(), &before), 0);
    CSac s;
    CopyText(s.szHomeDir, dir);
    CUserTime from;
    from.SetTime(2004, 0, 123, 0, 0, 0, 0);
    CUserTime to = from + 86400.0;
    EXPECT_EQ(s.GetAllDirFileNamesIn(from, to), 1);
    fx::WriteText(dir + "2004.123.11.00.00.ABC.N.sac", "");
    // Putting back the times from before the listing imitates a clock too coarse to show the new
    // file. The order is fixed by utimensat: access time first, then modification time.
    const struct timespec same[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, tmp.path().c_str(), same, 0), 0);
    EXPECT_EQ(s.GetAllDirFileNamesIn(from, to), 2) << "a file added in the tick of the listing was missed";

    // Changed an hour ago and listed now: the listing is kept while the time stays.
    const struct timespec old[2] = {{before.st_mtim.tv_sec - 3600, 0}, {before.st_mtim.tv_sec - 3600, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, tmp.path().c_str(), old, 0), 0);
    // The directory's time differs from the last listing's, so it is read again. As that time is
    // now an hour old, this listing may be kept.
    EXPECT_EQ(s.GetAllDirFileNamesIn(from, to), 2);
    fx::WriteText(dir + "2004.123.12.00.00.ABC.E.sac", "");
    ASSERT_EQ(utimensat(AT_FDCWD, tmp.path().c_str(), old, 0), 0);
    // There are three files by now, and the count of 2 is intended: it proves that the kept
    // listing was used, because the directory's time is the same as when it was read.
    EXPECT_EQ(s.GetAllDirFileNamesIn(from, to), 2);
}

// An output folder under tmp, station ABC and an origin time for output traces.
struct Output {
    explicit Output(const fx::TempDir& tmp) {
        fx::WriteText(tmp / "st", "X ABC 1 2 3 r\n");
        testing::internal::CaptureStdout();
        // The station is built only after its file has been written above, hence the pointer.
        abc = std::make_unique<CStation>("ABC", (tmp / "st").c_str());
        testing::internal::GetCapturedStdout();
        CopyText(out.szHomeDir, tmp.path() + "/out/");
        // The 900 ms are there to show that file names drop the fraction: the name says second 30,
        // not 31.
        origin.SetTime(2004, 0, 123, 10, 20, 30, 900);
    }
    std::unique_ptr<CStation> abc;
    CSac out;
    CUserTime origin;
};

TEST(Sac, OutputNamingAndReopening) {
    fx::TempDir tmp;
    Output o(tmp);
    CSac& out = o.out;
    const CStation& abc = *o.abc;
    const CUserTime& origin = o.origin;
    EXPECT_EQ(out.OutputPath(origin, "ABC", 'Z'), tmp / "out/04123/2004.123.10.20.30.ABC.Z.sac");
    EXPECT_EQ(out.SetFileNameByEventTime(&origin, &abc, 'Z'), 0);
    EXPECT_EQ(std::string(out.sacHead.k + sac::KCMPNM.offset, 8), "Vertical");
    // Give it a sample, so that it is a trace worth reopening.
    const float one[] = {1.0F};
    out.Output().AppendSamples(one, 0);
    // A fresh header holds -12345 in these words, and a negative NPTS or DELTA or an impossible
    // time would make the file unusable on reopening. They are filled in before WriteHeader, so
    // that the second call finds a valid trace and returns 1 instead of 0.
    out.sacHead.i[sac::NPTS] = 1;
    out.sacHead.f[sac::DELTA] = 0.01F;
    out.sacHead.i[sac::NZYEAR] = 2004;
    out.sacHead.i[sac::NZJDAY] = 123;
    out.sacHead.i[sac::NZHOUR] = out.sacHead.i[sac::NZMIN] = out.sacHead.i[sac::NZSEC] = out.sacHead.i[sac::NZMSEC] = 0;
    out.Output().WriteHeader();
    out.CloseFile();
    EXPECT_EQ(out.SetFileNameByEventTime(&origin, &abc, 'Z'), 1);
    EXPECT_EQ(std::string(out.sacHead.k + sac::KCMPNM.offset, 8), "Vertical");
}

// A new trace is held until it is finished and then written, header and samples, at once (it
// is under its temporary name until then, so no reader sees it half made); the samples of
// several pieces and header rewrites in between come out as written.
TEST(Sac, ANewTraceIsWrittenWithItsHeaderWhenFinished) {
    fx::TempDir tmp;
    Output o(tmp);
    CSac& out = o.out;
    const std::vector<float> samples = Ramp(5000, -3.0F);
    ASSERT_EQ(out.SetFileNameByEventTime(&o.origin, o.abc.get(), 'Z'), 0);
    out.sacHead.f[sac::DELTA] = 0.01F;
    for (std::size_t at = 0; at < samples.size(); at += 2000) {
        // The pieces are 2000, 2000 and 1000 samples, each appended at the index where the last
        // one ended. NPTS is rewritten to the running total, 2000, 4000, then 5000, and only the
        // last value may reach the file.
        const std::size_t n = std::min<std::size_t>(2000, samples.size() - at);
        ASSERT_EQ(
            out.Output().AppendSamples(std::span<const float>(samples.data() + at, n), static_cast<std::int64_t>(at)),
            n);
        out.sacHead.i[sac::NPTS] = static_cast<std::int32_t>(at + n);
        ASSERT_TRUE(out.Output().WriteHeader());
    }
    float last = 0.0F;
    // The last sample must be available while the trace is still held in memory: -3 + 4999 * 0.5 =
    // 2496.5.
    ASSERT_TRUE(out.Output().LastSample(last));
    EXPECT_EQ(last, samples.back());
    // Nothing is on disk until it is finished: the header and the samples go in one write then.
    const std::string path = out.szFileName;
    EXPECT_FALSE(fx::Exists(path));
    EXPECT_EQ(fx::ReadText(path + TraceOutput::kPartSuffix).size(), 0U);
    ASSERT_TRUE(out.Output().Finish(true));
    const fx::SacFile f = fx::ReadSac(path);
    ASSERT_TRUE(f.ok);
    EXPECT_EQ(f.head.i[sac::NPTS], 5000);
    EXPECT_EQ(f.samples, samples);
}

TEST(Sac, RealFilesInBothOrders) {
    const std::string dir = QUARVEL_REAL_DATA "/sac/";
    if (!fx::Exists(dir)) GTEST_SKIP() << "real data not present: " << dir;
    struct Case {
        const char* name;
        int bLocal, npts;
        float delta;
        int year, yday, hour, min, sec, msec;
    };
    const Case cases[] = {
        {"II.TLY.BHZ.SAC", 0, 12684, 0.050000161F, 2011, 70, 5, 47, 30, 33},
        {"test_be.sac", 0, 145120, 0.025F, 2006, 23, 12, 59, 51, 0},
        {"CRLZ.HHZ.10.NZ.SAC", 1, 32768, 0.01F, 2009, 247 + 0, 15, 6, 40, 7},
        {"TA.ELFS..LHZ.SAC", 1, 2400, 1.0F, 2006, 123, 15, 35, 0, 69},
        {"seism.sac", 1, 1000, 0.01F, 1981, 88, 10, 38, 23, 460},
        {"CALV.v.1992187065409.sac", 1, 7470, 0.005F, 1992, 187, 6, 54, 9, 654},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CSac s;
        ASSERT_EQ(s.SetFileName((dir + c.name).c_str(), 1), 1);
        EXPECT_EQ(s.bLocal, c.bLocal);
        EXPECT_EQ(s.nPts, c.npts);
        EXPECT_FLOAT_EQ(static_cast<float>(s.dDelta), c.delta);
        int ms = 0;
        const CUserTime b = s.utBegin.WholeSecond(ms);
        EXPECT_EQ(b.tmCal.tm_year, c.year);
        EXPECT_EQ(b.tmCal.tm_yday, c.yday);
        EXPECT_EQ(b.tmCal.tm_hour, c.hour);
        EXPECT_EQ(b.tmCal.tm_min, c.min);
        EXPECT_EQ(b.tmCal.tm_sec, c.sec);
        // The begin time is the reference plus B, a float, so the millisecond may come out one
        // off.
        EXPECT_NEAR(ms, c.msec, 1);
        // Room for one sample more than the file has: the read must stop at NPTS by itself and not
        // because the buffer is full.
        std::vector<float> all(static_cast<std::size_t>(c.npts) + 1);
        EXPECT_EQ(s.GetRecords(all), static_cast<std::size_t>(c.npts));
        for (std::size_t i = 0; i < static_cast<std::size_t>(c.npts); ++i)
            ASSERT_TRUE(std::isfinite(all[i])) << i;
    }
}

}  // namespace

// Processing reads SAC files by the cutter's own rules: the byte order from IFTYPE, the same
// checks of the header against the file.
TEST(SacTrace, ReadsByTheCuttersRules) {
    fx::TempDir d;
    fx::SacSpec s;
    s.samples = {1.0F, 2.0F, 3.0F};
    struct Case {
        const char* what;
        bool bigEndian;
        std::int32_t iftype, npts;
        const char* said;  // null: read
    };
    // An npts of -1 leaves the count that fits the samples. File type 77 is legal in neither byte
    // order, and NPTS 4 asks for one sample more than the three written.
    const Case cases[] = {
        {"host order", false, 1, -1, nullptr},
        {"the other order", true, 1, -1, nullptr},
        {"no file type in either order", false, 77, -1, "not a SAC file of header version 6"},
        {"more samples than the file holds", false, 1, 4, "NPTS 4 but the file holds 3 samples"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        s.bigEndian = c.bigEndian;
        s.iftype = c.iftype;
        s.nptsOverride = c.npts;
        const std::string path = d / "t.sac";
        fx::WriteSac(path, s);
        std::string why;
        const auto t = SacTrace::Read(path, why);
        if (c.said == nullptr) {
            ASSERT_TRUE(t) << why;
            EXPECT_EQ(t->swapped, c.bigEndian);
            EXPECT_EQ(t->data, s.samples);
        } else {
            EXPECT_FALSE(t);
            EXPECT_NE(why.find(c.said), std::string::npos) << why;
        }
    }
}

// The one reader and writer of the header's text words: cut to the word's width, padded with
// blanks, undefined when empty, control characters as blanks, trailing blanks and NULs aside.
TEST(SacText, WordsReadAsTheyAreWritten) {
    SacHeader h = SacFreshHeader();
    EXPECT_EQ(sac::TextOf(h, sac::KSTNM), "");  // undefined
    // Ten letters go into an 8-character word, so the last two are cut off.
    sac::SetTextOf(h, sac::KSTNM, "ABCDEFGHIJ");
    EXPECT_EQ(sac::RawText(h, sac::KSTNM), "ABCDEFGH");
    sac::SetTextOf(h, sac::KEVNM, "quake");
    EXPECT_EQ(sac::RawText(h, sac::KEVNM), "quake           ");
    EXPECT_EQ(sac::TextOf(h, sac::KEVNM), "quake");
    // The length is given because the text has a NUL inside, at which a plain literal would end.
    // The tab and the NUL each become a blank and the Z after them is kept.
    sac::SetTextOf(h, sac::KCMPNM, std::string("B\tH\0Z", 5));
    EXPECT_EQ(sac::RawText(h, sac::KCMPNM), "B H Z   ");
    sac::SetTextOf(h, sac::KCMPNM, "");
    EXPECT_EQ(sac::RawText(h, sac::KCMPNM), "-12345  ");
    // The bytes are copied in directly, as SetTextOf would pad with blanks. This gives a word
    // filled up with NULs, which TextOf must strip just like blanks.
    std::memcpy(h.k + sac::KHOLE.offset, "00\0\0\0\0\0\0", 8);
    EXPECT_EQ(sac::TextOf(h, sac::KHOLE), "00");
}
