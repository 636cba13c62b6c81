// quarvel-plot run as a program: traces drawn to a PNG, pictures it can not write, marks off the axis.
#include "base/mystd.h"
#include "tests/support/Quarvel.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

const std::string kBin = QUARVEL_BIN_DIR;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The size of a PNG from its IHDR chunk: width and height, big-endian at bytes 16 and 20.
std::pair<unsigned, unsigned> PngSize(const std::string& image) {
    const auto word = [&](std::size_t at) {
        return (static_cast<unsigned>(static_cast<unsigned char>(image[at])) << 24) |
               (static_cast<unsigned>(static_cast<unsigned char>(image[at + 1])) << 16) |
               (static_cast<unsigned>(static_cast<unsigned char>(image[at + 2])) << 8) |
               static_cast<unsigned>(static_cast<unsigned char>(image[at + 3]));
    };
    if (image.size() < 24 || image.compare(12, 4, "IHDR") != 0) return {0, 0};
    return {word(16), word(20)};
}

TEST(Plot, DrawsTracesToAPng) {
    QUARVEL_NEEDS(access("/usr/bin/gmt", X_OK) == 0, "GMT is not installed (scripts/install-deps installs it)");
    fx::TempDir d;
    for (const char* c : {"Z", "N"}) {
        fx::SacSpec s;
        s.samples = fx::Signal(3000, 0.01, 0, 10, 3);
        s.kcmpnm = std::string("BH") + c;
        fx::WriteSac(d / (std::string("t") + c + ".sac"), s);
    }
    fx::MakeDirs(d / "pic");
    const fx::RunResult r =
        fx::RunSeparate({kBin + "/quarvel-plot", "--out", "pic/cut.png", "tZ.sac", "tN.sac", "none.sac"}, d.path(), "",
                        {"HOME=" + d.path()});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(Has(r.err, "none.sac is not a readable SAC trace")) << r.err;
    const std::string png = fx::ReadText(d / "pic/cut.png");
    ASSERT_GT(png.size(), 1000U);
    EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
    EXPECT_EQ(png.substr(png.size() - 8, 4), "IEND");  // whole
    const auto [width2, height2] = PngSize(png);
    EXPECT_EQ(fx::RunSeparate({kBin + "/quarvel-plot", "--out", "x.jpg", "tZ.sac"}, d.path(), "").status, 2);
    // A folder that is not there is not made; a picture GMT can not write is one line naming it.
    const fx::RunResult missing =
        fx::RunSeparate({kBin + "/quarvel-plot", "--out", d / "no/such/x.png", "tZ.sac"}, d.path(), "");
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.err,
              "quarvel-plot: --out " + d / "no/such/x.png" + ": the folder " + d / "no/such" + " does not exist\n");
    EXPECT_FALSE(fx::Exists(d / "no"));
    fx::MakeDirs(d / "taken.png");  // a folder where the picture would go
    const fx::RunResult failed =
        fx::RunSeparate({kBin + "/quarvel-plot", "--out", "taken.png", "tZ.sac"}, d.path(), "", {"HOME=" + d.path()});
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.err, "quarvel-plot: taken.png could not be written (Is a directory); it is left as it was\n");
    EXPECT_EQ(std::count(failed.err.begin(), failed.err.end(), '\n'), 1) << failed.err;

    // A phase mark after the end of the time axis is left out: the picture keeps its width.
    fx::SacSpec s;
    s.samples = fx::Signal(3000, 0.01, 0, 10, 3);
    SacHeader h = fx::MakeSacHeader(s);
    h.f[sac::T0] = 600.0F;
    std::memcpy(h.k + sac::KT(0).offset, "PcP     ", 8);
    fx::WriteSac(d / "late.sac", s, h);
    auto size = [&](const std::string& trace) {
        const std::string out = "pic/" + trace + ".png";
        EXPECT_EQ(
            fx::RunSeparate({kBin + "/quarvel-plot", "--out", out, trace}, d.path(), "", {"HOME=" + d.path()}).status,
            0);
        return PngSize(fx::ReadText(d / out));
    };
    const auto [plain, one] = size("tZ.sac");
    EXPECT_GT(plain, 0U);
    EXPECT_EQ(size("late.sac").first, plain);
    // Each trace its own lane: two traces stand taller than one, on the same width.
    EXPECT_EQ(width2, plain);
    EXPECT_GT(height2, one + one / 4);
}

}  // namespace
