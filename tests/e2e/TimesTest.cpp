// quarvel-times run as a program: its lines, its input from standard input, what it refuses.
#include "base/mystd.h"
#include "tests/support/Quarvel.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string kBin = QUARVEL_BIN_DIR;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// quarvel-times: one arrival a line, sorted by input then time; input lines from standard
// input, a malformed one named and passed over.
TEST(Times, PrintsArrivalsOneALine) {
    fx::TempDir d;
    const fx::RunResult r = fx::RunSeparate(
        {kBin + "/quarvel-times", "--phases", "firstP,PcP,firstS", "--depth", "100", "30", "120"}, d.path(), "");
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream in(r.out);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    ASSERT_EQ(lines.size(), 5U) << r.out;  // PcP has no ray at 120 degrees
    char phase[16];
    double dist = 0, depth = 0, time = 0, ray = 0, last = -1;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        ASSERT_EQ(std::sscanf(lines[i].c_str(), "%lf %lf %15s %lf %lf", &dist, &depth, phase, &time, &ray), 5);
        EXPECT_EQ(depth, 100);
        EXPECT_EQ(dist, i < 3 ? 30 : 120);
        if (i != 3) {
            EXPECT_GT(time, last) << lines[i];
        }
        last = time;
        // three decimals of seconds, four of s/deg
        EXPECT_EQ(lines[i].size() - lines[i].find_last_of('.') - 1, 4U);
    }
    EXPECT_EQ(lines[0].substr(0, 9), "30 100 P ");
    EXPECT_TRUE(Has(lines[1], " PcP ")) << lines[1];
    EXPECT_EQ(lines[3].substr(0, 14), "120 100 Pdiff ");
    EXPECT_EQ(lines[4].substr(0, 14), "120 100 Sdiff ");

    const fx::RunResult in2 = fx::RunSeparate({kBin + "/quarvel-times", "--model", "iasp91", "-"}, d.path(),
                                              "# depth dist\n10 45\nten 45\n10 190\n5000 20\n600 3\n");
    EXPECT_EQ(in2.status, 1);
    EXPECT_TRUE(Has(in2.err, "line 3 is not")) << in2.err;
    EXPECT_TRUE(Has(in2.err, "line 4 is not")) << in2.err;
    EXPECT_TRUE(Has(in2.err, "line 5: the depth 5000 km is outside")) << in2.err;
    EXPECT_TRUE(Has(in2.out, "45 10 P ")) << in2.out;
    EXPECT_TRUE(Has(in2.out, "3 600 s ")) << in2.out;

    EXPECT_EQ(fx::RunSeparate({kBin + "/quarvel-times", "--phases", "P,Pn", "--depth", "0", "3"}, d.path(), "").status,
              2);
    EXPECT_EQ(fx::RunSeparate({kBin + "/quarvel-times", "--depth", "0"}, d.path(), "").status, 2);
    const fx::RunResult bad =
        fx::RunSeparate({kBin + "/quarvel-times", "--model", "no.tvel", "--depth", "0", "3"}, d.path(), "");
    EXPECT_EQ(bad.status, 1);
    EXPECT_TRUE(Has(bad.err, "no.tvel")) << bad.err;
}

}  // namespace
