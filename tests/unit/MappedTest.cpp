// Mapped files and the guard that survives a file cut short under its mapping.
#include "base/Handles.h"
#include "base/Mapped.h"
#include "tests/support/Fixtures.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

struct Sum {
    const char* from;
    std::size_t n;
    std::uint64_t total;
};

void Add(void* context) {
    Sum& s = *static_cast<Sum*>(context);
    for (std::size_t i = 0; i < s.n; ++i)
        s.total += static_cast<unsigned char>(s.from[i]);
}

TEST(Mapped, AFileCutShortUnderItsMappingFailsTheReadAndNothingElse) {
    fx::TempDir tmp;
    const long page = sysconf(_SC_PAGESIZE);
    const std::string path = tmp / "day";
    fx::WriteText(path, std::string(static_cast<std::size_t>(3 * page), '\x02'));
    FileHandle f;
    ASSERT_TRUE(f.Open(path.c_str(), O_RDWR));
    MappedFile map;
    ASSERT_TRUE(map.Map(f.Fd(), 3 * page));
    ASSERT_EQ(map.Size(), static_cast<std::size_t>(3 * page));

    Sum all{map.Data(), map.Size(), 0};
    EXPECT_TRUE(ReadGuarded(map, Add, &all));
    EXPECT_EQ(all.total, 2u * static_cast<std::uint64_t>(3 * page));

    // Another program cuts the file to one page: the pages past it raise SIGBUS when read.
    ASSERT_TRUE(f.Truncate(page));
    for (int round = 0; round < 2; ++round) {  // a second fault is caught too: SIGBUS is not left blocked
        Sum tail{map.Data() + 2 * page, static_cast<std::size_t>(page), 0};
        EXPECT_FALSE(ReadGuarded(map, Add, &tail));
        Sum head{map.Data(), static_cast<std::size_t>(page), 0};
        EXPECT_TRUE(ReadGuarded(map, Add, &head));
        EXPECT_EQ(head.total, 2u * static_cast<std::uint64_t>(page));
    }
}

TEST(Mapped, AnEmptyFileMapsToNothing) {
    fx::TempDir tmp;
    fx::WriteText(tmp / "empty", "");
    FileHandle f;
    ASSERT_TRUE(f.Open((tmp / "empty").c_str(), O_RDONLY));
    MappedFile map;
    EXPECT_TRUE(map.Map(f.Fd(), 0));
    EXPECT_EQ(map.Size(), 0u);
}

}  // namespace
