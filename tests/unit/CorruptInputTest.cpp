// Damaged archive files of every kind: the readers report or pass them over, never read past
// their end, and never deliver more samples than the file holds.
#include "sources/Sac.h"
#include "sources/Segy.h"
#include "tests/support/Fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <random>

namespace {

// What a damaged file's header promises, read here byte by byte and apart from the readers:
// the sample count and the samples themselves, decoded as the format defines them. None when
// the promise reaches past the end of the file.
template <typename T> T Word(const std::string& b, std::size_t at, bool big) {
    unsigned char raw[sizeof(T)];
    std::memcpy(raw, b.data() + at, sizeof(T));
    if (big) std::reverse(raw, raw + sizeof(T));
    T v;
    std::memcpy(&v, raw, sizeof(T));
    return v;
}

// Big-endian when the word at `at` is legal (lo to hi) only when read so.
template <typename T> bool BigEndian(const std::string& b, std::size_t at, int lo, int hi) {
    const auto legal = [&](bool big) {
        const auto t = Word<T>(b, at, big);
        return t >= lo && t <= hi;
    };
    return !legal(false) && legal(true);
}

std::optional<std::vector<float>> PromisedSac(const std::string& b) {
    const bool big = BigEndian<std::int32_t>(b, 340, 1, 5);
    const auto npts = Word<std::int32_t>(b, 316, big);
    if (npts < 0 || 632 + 4 * static_cast<std::size_t>(npts) > b.size()) return std::nullopt;
    std::vector<float> out;
    for (std::int32_t k = 0; k < npts; ++k)
        out.push_back(Word<float>(b, 632 + 4 * static_cast<std::size_t>(k), big));
    return out;
}

std::optional<std::vector<float>> PromisedSegy(const std::string& b) {
    const bool big = BigEndian<std::int16_t>(b, 28, 1, 9);
    const auto len = Word<std::int16_t>(b, 114, big);
    const std::int32_t npts = len == 32767 ? Word<std::int32_t>(b, 228, big) : len;
    const auto scale = Word<float>(b, 220, big);
    const auto gain = Word<std::int16_t>(b, 120, big);
    const double factor = gain != 0 && scale != 0.0F && std::isfinite(scale) ? static_cast<double>(scale) / gain : 1.0;
    const bool wide = Word<std::int16_t>(b, 204, big) == 1;
    if (npts < 0 || 240 + (wide ? 4 : 2) * static_cast<std::size_t>(npts) > b.size()) return std::nullopt;
    std::vector<float> out;
    for (std::int32_t k = 0; k < npts; ++k) {
        const std::size_t at = 240 + (wide ? 4 : 2) * static_cast<std::size_t>(k);
        const double raw = wide ? Word<std::int32_t>(b, at, big) : Word<std::int16_t>(b, at, big);
        out.push_back(static_cast<float>(raw * factor));
    }
    return out;
}

// Starts from a sound file and damages a few bytes or cuts it.
std::string Damage(std::string bytes, std::mt19937& rng) {
    std::uniform_int_distribution<int> kind(0, 2);
    const int k = kind(rng);
    if (k == 0 && !bytes.empty()) bytes.resize(std::uniform_int_distribution<std::size_t>(0, bytes.size() - 1)(rng));
    if (k >= 1) {
        const int n = k == 1 ? 4 : 40;
        for (int i = 0; i < n && !bytes.empty(); ++i) {
            const std::size_t at =
                std::uniform_int_distribution<std::size_t>(0, std::min<std::size_t>(bytes.size(), 640) - 1)(rng);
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
    int accepted = 0;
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
        std::string problem;
        if (r == 1 && src->dDelta > 0) {
            ++accepted;
            // An accepted file delivers exactly the samples its header promises, bit for bit.
            const auto promised = isSac ? PromisedSac(bytes) : PromisedSegy(bytes);
            src->SeekRecord(0);
            std::vector<float> got;
            for (std::size_t n = 0; (n = src->GetRecords(buf)) > 0;)
                got.insert(got.end(), buf.begin(), buf.begin() + n);
            if (!promised) {
                problem = "accepted a header promising more samples than the file holds";
            } else if (got.size() != promised->size()) {
                problem = "delivered " + std::to_string(got.size()) + " samples, the header promises " +
                          std::to_string(promised->size());
            } else if (std::memcmp(got.data(), promised->data(), got.size() * sizeof(float)) != 0) {
                problem = "delivered other samples than the file holds";
            }
        }
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(problem, "") << (isSac ? "SAC" : "SEG-Y") << ", round " << round;
        EXPECT_EQ(fx::ReadText(tmp / "bad"), bytes);
    }
    EXPECT_GT(accepted, 50) << "too few damaged files were accepted for the comparison to mean anything";
}

}  // namespace
