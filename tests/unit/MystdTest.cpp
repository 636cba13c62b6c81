// The file, text and console utilities.
#include "base/mystd.h"
#include "tests/support/Fixtures.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// Runs isDir on a copy, since it rewrites its argument in place and may lengthen it. The rewritten
// text is returned and the return code goes to result.
std::string IsDirText(const std::string& in, int& result) {
    char buf[kTextSize] = {};
    CopyText(buf, in);
    result = isDir(buf);
    return buf;
}

TEST(Mystd, IsDirNormalisesInPlace) {
    fx::TempDir tmp;
    fx::MakeDirs(tmp / "data");
    fx::WriteText(tmp / "file", "x");
    int r = 0;
    EXPECT_EQ(IsDirText("", r), "./");
    EXPECT_EQ(r, 1);
    EXPECT_EQ(IsDirText(tmp / "data", r), tmp / "data/");
    EXPECT_EQ(r, 1);
    EXPECT_EQ(IsDirText(tmp / "data/", r), tmp / "data/");
    // A plain file gets the trailing slash too, so the text does not tell a directory from a file;
    // the return code does.
    EXPECT_EQ(IsDirText(tmp / "file", r), tmp / "file/");
    EXPECT_EQ(r, 0);

    const char* old = std::getenv("HOME");
    // The value is copied before setenv, which may invalidate the pointer getenv returned.
    const std::string saved = old ? old : "";
    setenv("HOME", tmp.path().c_str(), 1);
    EXPECT_EQ(IsDirText("~", r), tmp.path() + "/");
    EXPECT_EQ(r, 1);
    EXPECT_EQ(IsDirText("~/data", r), tmp / "data/");
    // The tilde alone is replaced and no slash is put in, so "~data" is not read as a user's name.
    EXPECT_EQ(IsDirText("~data", r), tmp.path() + "data/");
    if (old) setenv("HOME", saved.c_str(), 1);

    // A result that would not fit is refused, and the buffer is left as it was.
    const std::string longName(kMaxText, 'a');
    // The name alone has kMaxText characters, which leaves no room for the added slash.
    EXPECT_EQ(IsDirText(longName, r), longName);
    EXPECT_EQ(r, 0);
}

TEST(Mystd, CreateDirMakesEveryLevel) {
    fx::TempDir tmp;
    const std::string deep = tmp / "a/b/c/";
    EXPECT_EQ(CreateDir(deep.c_str()), 0);
    for (const char* d : {"a", "a/b", "a/b/c"})
        EXPECT_EQ(fx::ModeOf(tmp / d), 0755U) << d;
    // A directory that already exists gives -1, the same code as an empty path.
    EXPECT_EQ(CreateDir((tmp / "a/b").c_str()), -1);
    EXPECT_EQ(CreateDir(""), -1);
}

TEST(Mystd, CopyFileExpandsPatternsWithoutShell) {
    fx::TempDir tmp;
    // Spaces and a semicolon in the name would split the command if a shell ever saw it.
    fx::WriteText(tmp / "in; rm -rf x.9017.log", "one");
    testing::internal::CaptureStdout();
    copyfile((tmp / "*.9017.log").c_str(), (tmp / "x/y/z.log").c_str());
    const std::string shown = testing::internal::GetCapturedStdout();
    EXPECT_EQ(fx::ReadText(tmp / "x/y/z.log"), "one");
    EXPECT_EQ(fx::ModeOf(tmp / "x/y/z.log"), 0755U);
    EXPECT_EQ(fx::ModeOf(tmp / "x/y"), 0755U);
    // The echoed line shows the pattern as it was given, not the file it matched.
    EXPECT_EQ(shown, "\\cp " + (tmp / "*.9017.log") + " " + (tmp / "x/y/z.log") + " \n");
}

TEST(Mystd, SizeofFile) {
    fx::TempDir tmp;
    fx::WriteText(tmp / "f", std::string(632, 'x'));
    EXPECT_EQ(sizeofFile((tmp / "f").c_str()), 632);
    // A directory, a missing file and an empty path give 0, so 0 does not prove that an empty file
    // exists.
    EXPECT_EQ(sizeofFile(tmp.path().c_str()), 0);
    EXPECT_EQ(sizeofFile((tmp / "missing").c_str()), 0);
    EXPECT_EQ(sizeofFile(""), 0);
}

TEST(Mystd, TrimAndTokens) {
    struct Case {
        const char* in;
        const char* out;
    };
    // Text of blanks alone comes back unchanged, not empty.
    for (const Case& c :
         {Case{"  ab c \t\n", "ab c"}, Case{"   ", "   "}, Case{"", ""}, Case{"x", "x"}, Case{"\v\fq\r", "q"}}) {
        char buf[64];
        CopyText(buf, c.in);
        EXPECT_STREQ(trim(buf), c.out) << '"' << c.in << '"';
    }
    // The result equals the number of separators: five fields with four dots give 4.
    EXPECT_EQ(getTokens("03.222.14.00.00", '.'), 4);
    EXPECT_EQ(getTokens("abc", '.'), 0);
}

TEST(Mystd, Sun2PCReversesWords) {
    char b4[] = {1, 2, 3, 4, 5, 6, 7, 8};
    // The arguments are the word count and then the bytes per word: two words of four bytes, each
    // reversed within itself.
    EXPECT_EQ(Sun2PC(b4, 2, 4), 1);
    EXPECT_EQ(std::string(b4, 8), std::string({4, 3, 2, 1, 8, 7, 6, 5}));
    char b2[] = {1, 2, 3, 4, 5, 6, 7, 8};
    Sun2PC(b2, 4, 2);
    EXPECT_EQ(std::string(b2, 8), std::string({2, 1, 4, 3, 6, 5, 8, 7}));
    char b33[] = {1, 2, 3, 4};
    testing::internal::CaptureStdout();
    // A word size above 32 returns 0, prints the message and leaves the bytes alone.
    EXPECT_EQ(Sun2PC(b33, 1, 33), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "varible byte is more than 32");
    EXPECT_EQ(std::string(b33, 4), std::string({1, 2, 3, 4}));
}

TEST(Mystd, ShowErrWarnWritesTextVerbatim) {
    testing::internal::CaptureStdout();
    ShowErrWarn("100% %s %d\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "100% %s %d\n");
}

TEST(Mystd, CopyTextRefusesWhatDoesNotFit) {
    char b[4];
    EXPECT_TRUE(CopyText(b, "abc"));
    EXPECT_STREQ(b, "abc");
    // "abcd" needs five bytes with its terminator. On refusal the buffer becomes empty and does
    // not keep "abc".
    EXPECT_FALSE(CopyText(b, "abcd"));
    EXPECT_STREQ(b, "");
}

}  // namespace
