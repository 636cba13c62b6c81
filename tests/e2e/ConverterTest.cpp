// ms2sac against Debian's mseed2sac on real mini-SEED files, and its failures.
#include "base/UserTime.h"
#include "base/mystd.h"
#include "tests/support/Fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace {

namespace fs = std::filesystem;

const std::string kReal = QUARVEL_REAL_DATA "/mseed/";

// Epoch seconds of the first sample: the SAC reference time, which the header holds to the
// millisecond, plus B, the offset of the first sample from it. Two headers can split the same
// instant differently between these parts, so the sums are compared and not the fields.
double FirstSample(const SacHeader& h) {
    CUserTime t;
    t.SetTime(h.i[sac::NZYEAR], 0, h.i[sac::NZJDAY], h.i[sac::NZHOUR], h.i[sac::NZMIN], h.i[sac::NZSEC],
              h.i[sac::NZMSEC]);
    return static_cast<double>(t.tEpoch) + t.dFrac + static_cast<double>(h.f[sac::B]);
}

// Looks in two fixed places and not along PATH, so a copy installed elsewhere does not count.
bool HaveMseed2sac() {
    for (const char* d : {"/usr/bin/mseed2sac", "/usr/local/bin/mseed2sac"})
        if (fx::Exists(d)) return true;
    return false;
}

TEST(Converter, AgreesWithAnIndependentDecoder) {
    if (!fx::Exists(kReal)) GTEST_SKIP() << "real data not present: " << kReal;
    QUARVEL_NEEDS(HaveMseed2sac(), "mseed2sac is not installed");
    for (const auto& entry : fs::directory_iterator(kReal)) {
        const std::string name = entry.path().filename().string();
        if (name == "PROVENANCE.md") continue;
        SCOPED_TRACE(name);
        fx::TempDir ref;
        fx::TempDir ours;
        ASSERT_EQ(fx::Run({"mseed2sac", entry.path().string()}, ref.path(), "").status, 0);
        const fx::RunResult r =
            fx::Run({QUARVEL_BIN_DIR "/ms2sac", entry.path().string(), ours / "out.sac"}, ours.path(), "");
        ASSERT_EQ(r.status, 0) << r.out;
        // The reference writes one file per channel and segment; the names sort by channel.
        std::vector<std::string> files;
        for (const auto& f : fs::directory_iterator(ref.path()))
            files.push_back(f.path().string());
        std::sort(files.begin(), files.end());
        // NET.STA.LOC.CHAN.Q. before the start time
        const auto channelOf = [](const std::string& f) {
            const std::string base = fs::path(f).filename().string();
            std::size_t at = 0;
            for (int dots = 0; dots < 5 && at != std::string::npos; ++dots)
                at = base.find('.', at == 0 ? 0 : at + 1);
            return base.substr(0, at);
        };
        const std::string channel = channelOf(files.front());
        std::vector<fx::SacFile> segs;
        for (const auto& f : files)
            if (channelOf(f) == channel) segs.push_back(fx::ReadSac(f));
        std::sort(segs.begin(), segs.end(),
                  [](const fx::SacFile& a, const fx::SacFile& b) { return FirstSample(a.head) < FirstSample(b.head); });
        // The reference's segments joined while each goes on where the one before ends are one
        // of ours: the first in out.sac, the next in out.sac.2, ... (gaps.mseed has four).
        std::size_t next = 0;
        for (int k = 1; next < segs.size(); ++k) {
            SCOPED_TRACE(k);
            const fx::SacFile& head = segs[next];
            std::vector<float> joined = head.samples;
            const double delta = head.head.f[sac::DELTA];
            double end = FirstSample(head.head) + delta * static_cast<double>(joined.size());
            for (++next; next < segs.size(); ++next) {
                if (std::fabs(FirstSample(segs[next].head) - end) > delta / 2) break;
                joined.insert(joined.end(), segs[next].samples.begin(), segs[next].samples.end());
                end += delta * static_cast<double>(segs[next].samples.size());
            }
            const fx::SacFile mine = fx::ReadSac(ours / (k == 1 ? "out.sac" : "out.sac." + std::to_string(k)));
            ASSERT_TRUE(mine.ok);
            EXPECT_NEAR(FirstSample(mine.head), FirstSample(head.head), 2e-6);
            EXPECT_FLOAT_EQ(mine.head.f[sac::DELTA], head.head.f[sac::DELTA]);
            EXPECT_EQ(mine.samples, joined);
            EXPECT_EQ(mine.head.i[sac::IZTYPE], 9);
            EXPECT_EQ(std::string(mine.head.k + sac::KSTNM.offset, 8), std::string(head.head.k + sac::KSTNM.offset, 8));
            EXPECT_EQ(std::string(mine.head.k + sac::KCMPNM.offset, 8),
                      std::string(head.head.k + sac::KCMPNM.offset, 8));
            if (next == segs.size()) {
                EXPECT_FALSE(fx::Exists(ours / ("out.sac." + std::to_string(k + 1))));
            }
        }
    }
}

// Steim-2 hours written by the sample-archive tool: whole, records out of order, and two
// hours with a gap between them, each against the independent decoder.
TEST(Converter, GeneratedHoursInAnyRecordOrder) {
    QUARVEL_NEEDS(HaveMseed2sac(), "mseed2sac is not installed");
    fx::TempDir tmp;
    ASSERT_EQ(fx::Run({QUARVEL_BIN_DIR "/mkarchive", ".", "mseed", "QRV1", "12"}, tmp.path(), "").status, 0);
    const std::string h0 = fx::ReadText(tmp / "archive/D040502/5020.BHZ");
    const std::string h1 = fx::ReadText(tmp / "archive/D040502/5021.BHZ");
    const std::string h2 = fx::ReadText(tmp / "archive/D040502/5022.BHZ");
    // Twelve hours at 100 Hz are 4.3 million samples: the converter's cores decode them in
    // five chunks of about a million, in parallel (run under ThreadSanitizer by the tsan preset).
    std::string twelve;
    for (int h = 0; h < 12; ++h)
        twelve += fx::ReadText(tmp / Format("archive/D040502/502%c.BHZ", "0123456789AB"[h]));
    ASSERT_EQ(h0.size() % 4096, 0U);
    std::string reversed;
    for (std::size_t at = h0.size(); at > 0; at -= 4096)
        reversed += h0.substr(at - 4096, 4096);
    const std::pair<std::string, std::string> cases[] = {
        {"hour", h0}, {"reversed", reversed}, {"two hours", h0 + h1}, {"gap", h0 + h2}, {"twelve hours", twelve}};
    for (const auto& [what, bytes] : cases) {
        SCOPED_TRACE(what);
        fx::TempDir ref;
        fx::WriteText(tmp / "in.ms", bytes);
        ASSERT_EQ(fx::Run({"mseed2sac", tmp / "in.ms"}, ref.path(), "").status, 0);
        std::vector<std::string> files;
        for (const auto& f : fs::directory_iterator(ref.path()))
            files.push_back(f.path().string());
        std::sort(files.begin(), files.end());
        // Twice: the second run replaces the first one's files. Every segment is written, the
        // earliest to out.sac, the next ones to out.sac.2, ...: each as the independent decoder
        // writes it.
        for (int run = 0; run < 2; ++run) {
            const fx::RunResult r =
                fx::Run({QUARVEL_BIN_DIR "/ms2sac", tmp / "in.ms", tmp / "out.sac"}, tmp.path(), "");
            ASSERT_EQ(r.status, 0) << r.out;
            EXPECT_EQ(r.out.find("segment 2 of") != std::string::npos, what == "gap") << r.out;
        }
        for (std::size_t k = 0; k < files.size(); ++k) {
            const fx::SacFile want = fx::ReadSac(files[k]);
            const std::string out = tmp / (k == 0 ? "out.sac" : "out.sac." + std::to_string(k + 1));
            const fx::SacFile got = fx::ReadSac(out);
            ASSERT_TRUE(got.ok) << out;
            EXPECT_EQ(got.samples, want.samples);
            EXPECT_EQ(got.head.i[sac::NPTS], static_cast<std::int32_t>(want.samples.size()));
            EXPECT_NEAR(FirstSample(got.head), FirstSample(want.head), 2e-6);
            EXPECT_FLOAT_EQ(got.head.f[sac::DELTA], want.head.f[sac::DELTA]);
            EXPECT_EQ(fx::ReadText(out).size(), 632 + 4 * want.samples.size());
        }
        EXPECT_FALSE(fx::Exists(tmp / ("out.sac." + std::to_string(files.size() + 1))));
        // archive, catalogue.txt, events.lst, vexa.stn, inventory.xml, in.ms and the segments: no
        // temporary file is left, nor a segment of an earlier conversion.
        EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()),
                  static_cast<std::ptrdiff_t>(6 + files.size()));
    }
}

TEST(Converter, FailuresLeaveNoFile) {
    if (!fx::Exists(kReal)) GTEST_SKIP() << "real data not present: " << kReal;
    fx::TempDir tmp;
    const std::string whole = fx::ReadText(kReal + "BW.BGLD.__.EHE.D.2008.001.first_10_records");
    std::string corrupt = whole;
    std::fill(corrupt.begin() + 600, corrupt.begin() + 700, '\xff');  // inside the second record's data
    const std::pair<std::string, std::string> cases[] = {
        {"truncated", whole.substr(0, whole.size() - 100)},
        {"corrupt", corrupt},
        {"not seed", std::string(4096, 'x')},
        {"empty", ""},
    };
    for (const auto& [what, bytes] : cases) {
        SCOPED_TRACE(what);
        fx::WriteText(tmp / "in.ms", bytes);
        const fx::RunResult r = fx::Run({QUARVEL_BIN_DIR "/ms2sac", tmp / "in.ms", tmp / "out.sac"}, tmp.path(), "");
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.out.find("ms2sac: "), std::string::npos) << r.out;
        if (std::string(what) == "not seed") {
            // One line of text: none of the file's bytes.
            EXPECT_EQ(r.out,
                      "ms2sac: " + tmp / "in.ms" + " is not a mini-SEED file: it does not begin with a record\n");
        }
        EXPECT_FALSE(fx::Exists(tmp / "out.sac"));
        EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);
    }
    // A wrong command line: status 2, as every program of the set.
    for (const std::vector<std::string>& wrong :
         std::vector<std::vector<std::string>>{{}, {"only-one"}, {"a", "b", "c"}}) {
        std::vector<std::string> argv{QUARVEL_BIN_DIR "/ms2sac"};
        argv.insert(argv.end(), wrong.begin(), wrong.end());
        const fx::RunResult r = fx::RunSeparate(argv, tmp.path(), "");
        EXPECT_EQ(r.status, 2) << wrong.size();
        EXPECT_EQ(r.err,
                  "ms2sac: give one input file and one output file\nusage: ms2sac <input mini-SEED file> <output SAC "
                  "file>\n");
    }
    EXPECT_EQ(fx::Run({QUARVEL_BIN_DIR "/ms2sac", "--help"}, tmp.path(), "").status, 0);
}

}  // namespace
