// What only POSIX has to refuse: a FIFO (an open that would wait for a
// writer for good), character devices, and a link to one.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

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

}  // namespace
}  // namespace quell
