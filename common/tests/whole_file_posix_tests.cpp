// What only POSIX shows of a file written whole: a planted link is refused
// and neither it nor its target changes, a device is no file to replace, and
// a full disk (a file size limit) leaves the old file as it was.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "common/testing/temp_dir.h"
#include "common/whole_file.h"

namespace quell {
namespace {

using quell::testing::read_file;
using quell::testing::TempDir;

std::span<const std::uint8_t> bytes_of(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(WholeFilePosix, ALinkOrADeviceInItsPlaceIsRefusedAndLeftAsItIs) {
    TempDir dir;
    const std::string target = dir.write("target.bin", "precious");
    ASSERT_EQ(::symlink(target.c_str(), dir.path("link.bin").c_str()), 0);
    ASSERT_EQ(::symlink(dir.path("nowhere").c_str(), dir.path("dangling.bin").c_str()), 0);
    struct Case {
        std::string path;
        int error_number;
        std::string what;
    };
    const std::vector<Case> cases = {
        {dir.path("link.bin"), ELOOP, "a link"},
        {dir.path("dangling.bin"), ELOOP, "a link"},
        {"/dev/null", EINVAL, "not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        WholeFileFailure failure;
        EXPECT_FALSE(write_whole_file(c.path, bytes_of("new"), failure));
        EXPECT_EQ(failure.call, "refused");
        EXPECT_EQ(failure.error_number, c.error_number);
        EXPECT_EQ(failure.what, c.what);
    }
    EXPECT_EQ(read_file(target), "precious");
    EXPECT_TRUE(std::filesystem::is_symlink(dir.path("link.bin")));
    EXPECT_FALSE(std::filesystem::exists(dir.path("nowhere")));
}

// In a child, whose file size limit is its own: the write past it fails
// (SIGXFSZ ignored, as the command lines ignore it), the old bytes stay.
TEST(WholeFilePosix, AWriteThatFailsLeavesTheOldFileAndNoTemporary) {
    TempDir dir;
    const std::string path = dir.write("out.bin", "old");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{1000, 1000};
        setrlimit(RLIMIT_FSIZE, &limit);
        WholeFileFailure failure;
        const std::string big(5000, 'n');
        const bool ok = write_whole_file(path, bytes_of(big), failure);
        _exit(!ok && failure.call == "write" && failure.error_number == EFBIG ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(read_file(path), "old");
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path("")))
        ++files;
    EXPECT_EQ(files, 1U);
}

}  // namespace
}  // namespace quell
