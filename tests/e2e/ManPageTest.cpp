// The manual pages render without a warning.
#include "tests/support/Fixtures.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

TEST(ManPages, RenderWithoutWarnings) {
    QUARVEL_NEEDS(access("/usr/bin/groff", X_OK) == 0, "groff is not installed (scripts/install-deps installs it)");
    fx::TempDir tmp;
    for (const char* page :
         {"quarvel.1", "ms2sac.1", "quarvel-network.1", "quarvel-events.1", "quarvel-plot.1", "quarvel-times.1",
          "quarvel-process.1", "quarvel-avail.1", "quarvel-export.1", "quarvel-psd.1"}) {
        SCOPED_TRACE(page);
        // QUARVEL_MAN_DIR must be a string literal, since it is joined to "/" at compile time.
        const std::string path = QUARVEL_MAN_DIR "/" + std::string(page);
        const fx::RunResult r = fx::RunSeparate({"groff", "-man", "-ww", "-Tutf8", path}, tmp.path(), "");
        EXPECT_EQ(r.status, 0);
        // groff can exit 0 despite warnings, so the empty error stream, kept apart from the page
        // text, is what proves there were none.
        EXPECT_EQ(r.err, "");
        EXPECT_GT(r.out.size(), 1000U);
        // The version is compiled into the test, so a page still naming another one fails.
        EXPECT_NE(r.out.find("Quarvel " QUARVEL_VERSION_TEXT), std::string::npos);
    }
}

}  // namespace
