// The station table of a network run: '~' as a shell expands it, and the run's copy of the
// table read back to the same lines.
#include "network/Network.h"
#include "tests/support/Fixtures.h"

#include <gtest/gtest.h>
#include <pwd.h>

#include <cstdlib>

namespace {

// HOME is pointed at a made-up folder so that the expected paths do not depend on who runs the
// test; the root cases take theirs from the password database.
TEST(NetworkTable, TildeIsExpandedAsAShellDoes) {
    const char* old = std::getenv("HOME");
    // Copied before setenv, which may invalidate the pointer getenv returned.
    const std::string saved = old != nullptr ? old : "";
    setenv("HOME", "/home/op", 1);
    const passwd* root = getpwnam("root");
    ASSERT_NE(root, nullptr);
    const std::string rootHome = root->pw_dir;
    struct Case {
        const char* in;
        std::string out;
    };
    // Only a tilde that begins the path counts: the one in a/~/b stays as it is.
    const Case cases[] = {
        {"~", "/home/op"},   {"~/a b/c", "/home/op/a b/c"},
        {"~root", rootHome}, {"~root/x", rootHome + "/x"},
        {"a/~/b", "a/~/b"},  {"/abs", "/abs"},
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_TRUE(ExpandTilde(c.in, out)) << c.in;
        EXPECT_EQ(out, c.out) << c.in;
    }
    std::string out;
    EXPECT_FALSE(ExpandTilde("~no-such-user-here/x", out));
    if (old != nullptr) setenv("HOME", saved.c_str(), 1);
}

TEST(NetworkTable, TheRunsCopyReadsBackToTheSameLines) {
    fx::TempDir tmp;
    // Three stations remain, as the line "# c" is a comment. A quoted "#Q2" is a station, and a
    // quote in the middle of a word, as in ev"x, is an ordinary character.
    fx::WriteText(tmp / "table", "# c\nQRV1 segy \"arch ive\" ev\"x 3\n\"#Q2\" 2 /b \"e f\"\nQ3 sac-gse '$(x)' e\n");
    std::vector<network::StationLine> table;
    std::string error;
    ASSERT_TRUE(network::ReadTable(tmp / "table", table, error)) << error;
    ASSERT_EQ(table.size(), 3U);
    // A relative folder is taken from the table's own folder.
    EXPECT_EQ(table[0].home, tmp / "arch ive");
    EXPECT_EQ(table[0].events, tmp / "ev\"x");
    EXPECT_EQ(table[1].station, "#Q2");
    // Writing must quote again what needs it: with a bare space, "arch ive" would read back as two
    // fields.
    fx::WriteText(tmp / "copy", network::TableText(table));
    std::vector<network::StationLine> again;
    ASSERT_TRUE(network::ReadTable(tmp / "copy", again, error)) << error;
    ASSERT_EQ(again.size(), table.size());
    for (std::size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(again[i].station, table[i].station);
        EXPECT_EQ(again[i].format, table[i].format);
        EXPECT_EQ(again[i].home, table[i].home);
        EXPECT_EQ(again[i].events, table[i].events);
        EXPECT_EQ(again[i].stream, table[i].stream);
    }
}

}  // namespace
