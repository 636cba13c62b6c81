// Damaged archive files of every kind: the readers report or pass them over, never read past
// their end, and never deliver more samples than the file holds.
#include "sources/Sac.h"
#include "sources/Segy.h"
#include "tests/support/Fixtures.h"

#include <gtest/gtest.h>

#include <random>

namespace {

// Starts from a sound file and damages a few bytes or cuts it.
std::string Damage(std::string bytes, std::mt19937& rng) {
    std::uniform_int_distribution<int> kind(0, 2);
    const int k = kind(rng);
    if (k == 0 && !bytes.empty()) bytes.resize(std::uniform_int_distribution<std::size_t>(0, bytes.size() - 1)(rng));
    if (k >= 1) {
        const int n = k == 1 ? 4 : 40;
        for (int i = 0; i < n && !bytes.empty(); ++i) {
            const std::size_t at = std::uniform_int_distribution<std::size_t>(0, std::min<std::size_t>(bytes.size(), 640) - 1)(rng);
            bytes[at] = static_cast<char>(rng());
        }
    }
    return bytes;
}

TEST(CorruptInput, ReadersStayInsideTheFile) {
    fx::TempDir tmp;
    fx::SacSpec sac;
    sac.samples = fx::Signal(500, 0.01, 0, 1, 3);
    fx::WriteSac(tmp / "ok.sac", sac);
    fx::SegySpec segy;
    segy.samples.assign(500, 7);
    fx::WriteSegy(tmp / "ok.segy", segy);
    const std::string sound[2] = {fx::ReadText(tmp / "ok.sac"), fx::ReadText(tmp / "ok.segy")};
    std::mt19937 rng(20261216);
    std::vector<float> buf(4096);
    for (int round = 0; round < 400; ++round) {
        const bool isSac = round % 2 == 0;
        const std::string bytes = Damage(sound[isSac ? 0 : 1], rng);
        fx::WriteText(tmp / "bad", bytes);
        std::unique_ptr<CData> src;
        if (isSac) {
            src = std::make_unique<CSac>();
        } else {
            src = std::make_unique<CSegy>();
        }
        testing::internal::CaptureStdout();
        const int r = src->SetFileName((tmp / "bad").c_str(), 1);
        if (r == 1 && src->dDelta > 0) {
            const std::size_t header = isSac ? 632 : 240;
            const std::size_t most = bytes.size() > header ? (bytes.size() - header) / 2 : 0;
            src->SeekRecord(0);
            std::size_t total = 0;
            for (std::size_t got = 0; (got = src->GetRecords(buf)) > 0;) total += got;
            EXPECT_LE(total, most) << round;
        }
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(fx::ReadText(tmp / "bad"), bytes);
    }
}

}  // namespace
