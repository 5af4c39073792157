// What only POSIX has to refuse: a FIFO (an open that would wait for a
// writer for good), character devices, and a link to one.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/regular_file.h"
#include "common/testing/temp_dir.h"

namespace quell {
namespace {

using quell::testing::TempDir;

TEST(RegularFilePosix, RefusesAFifoADeviceAndALinkToADeviceWithoutOpeningThem) {
    TempDir dir;
    const std::string fifo = dir.path("fifo.bin");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string link = dir.path("zero.bin");
    std::filesystem::create_symlink("/dev/zero", link);
    for (const std::string& path : {fifo, std::string("/dev/zero"), std::string("/dev/null"),
                                    std::string("/dev/tty"), link}) {
        SCOPED_TRACE(path);
        RegularFile file;
        EXPECT_FALSE(file.open(path));
        EXPECT_EQ(file.error_number(), EINVAL);
    }
}

TEST(RegularFilePosix, ALinkToARegularFileIsThatFile) {
    TempDir dir;
    const std::string target = dir.write("fw.bin", "abc");
    const std::string link = dir.path("link.bin");
    std::filesystem::create_symlink(target, link);
    RegularFile file;
    ASSERT_TRUE(file.open(link));
    EXPECT_EQ(file.size(), 3U);
}

// Between the open and the read the file may change, and a file whose
// size says nothing of what it holds (/proc's) is regular too: the size to
// judge by is what read_start finds, not the size at the open.
TEST(RegularFilePosix, ReadStartSeesAFileThatGrewOrShrankAfterItsOpen) {
    TempDir dir;
    constexpr std::size_t kLimit = 64;
    struct Case {
        const char* name;
        std::size_t at_open;
        std::size_t afterwards;
    };
    for (const Case& c : {Case{"grew past the limit", 10, 200}, Case{"grew to it", 10, kLimit},
                          Case{"shrank", 200, 5}}) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.write("fw.bin", std::string(c.at_open, 'a'));
        RegularFile file;
        ASSERT_TRUE(file.open(path));
        ASSERT_EQ(file.size(), c.at_open);
        std::filesystem::resize_file(path, c.afterwards);
        std::vector<char> buffer(kLimit);
        EXPECT_EQ(file.read_start(buffer.data(), kLimit),
                  static_cast<std::int64_t>(std::min(c.afterwards, kLimit + 1)));
    }
    // 0 bytes by its size, more than the limit by what it holds.
    RegularFile proc;
    ASSERT_TRUE(proc.open("/proc/self/maps"));
    EXPECT_EQ(proc.size(), 0U);
    std::vector<char> buffer(kLimit);
    EXPECT_EQ(proc.read_start(buffer.data(), kLimit), static_cast<std::int64_t>(kLimit + 1));
    // And one that opens but cannot be read: the error, not a short file.
    RegularFile mem;
    ASSERT_TRUE(mem.open("/proc/self/mem"));
    EXPECT_EQ(mem.read_start(buffer.data(), kLimit), -1);
    EXPECT_EQ(mem.error_number(), EIO);
}

}  // namespace
}  // namespace quell
