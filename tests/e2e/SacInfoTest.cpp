// sacinfo reads SAC files as quarvel does: either byte order, and a damaged file is refused.
#include "tests/support/Fixtures.h"

#include <gtest/gtest.h>

namespace {

const std::string kSacInfo = std::string(QUARVEL_BIN_DIR) + "/sacinfo";

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(SacInfo, ReadsBothByteOrdersAndRefusesWhatQuarvelRefuses) {
    fx::TempDir tmp;
    fx::SacSpec spec;
    spec.samples = {1.5F, -2.0F, 3.25F, 4.0F, 5.0F, 6.0F};
    spec.bigEndian = true;
    fx::WriteSac(tmp / "big.sac", spec);
    spec.bigEndian = false;
    spec.nptsOverride = 7;  // one sample more than the file holds
    fx::WriteSac(tmp / "short.sac", spec);

    const fx::RunResult good = fx::Run({kSacInfo, tmp / "big.sac"}, tmp.path(), "");
    EXPECT_EQ(good.status, 0) << good.out;
    EXPECT_TRUE(Has(good.out, "NPTS 6")) << good.out;
    EXPECT_TRUE(Has(good.out, "first samples: 1.5 -2 3.25 4 5\n")) << good.out;

    const fx::RunResult bad = fx::Run({kSacInfo, tmp / "big.sac", tmp / "short.sac"}, tmp.path(), "");
    EXPECT_EQ(bad.status, 1) << bad.out;
    EXPECT_TRUE(Has(bad.out, "NPTS 7 but the file holds 6 samples")) << bad.out;
    EXPECT_TRUE(Has(bad.out, tmp / "short.sac" + ": not a readable SAC file")) << bad.out;
    EXPECT_TRUE(Has(bad.out, "NPTS 6")) << "the good file is still shown: " << bad.out;

    // The shared options: --help and --version, a usage error for no trace or an unknown option.
    const fx::RunResult help = fx::RunSeparate({kSacInfo, "--help"}, tmp.path(), "");
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(Has(help.out, "Usage: sacinfo TRACE.sac...")) << help.out;
    EXPECT_EQ(fx::RunSeparate({kSacInfo, "--version"}, tmp.path(), "").out.rfind("sacinfo ", 0), 0U);
    EXPECT_EQ(fx::RunSeparate({kSacInfo}, tmp.path(), "").status, 2);
    EXPECT_EQ(fx::RunSeparate({kSacInfo, "--colour", tmp / "big.sac"}, tmp.path(), "").status, 2);
}

}  // namespace
