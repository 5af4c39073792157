// Reading a regular file on either platform: sizes, reads at offsets, the
// hand-over to stdio, and the refusals every platform shares. What only one
// platform has (a FIFO, NUL, a named pipe) is in the tests beside this one.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/regular_file.h"
#include "common/testing/temp_dir.h"

namespace quell {
namespace {

using quell::testing::TempDir;

TEST(RegularFile, OpensAFileWithItsSizeAndReadsAtAnyOffsetShortOnlyAtTheEnd) {
    TempDir dir;
    const std::string path = dir.write("fw.bin", std::string("ab\0\r\ndef", 8));
    RegularFile file;
    ASSERT_TRUE(file.open(path)) << file.error_number();
    EXPECT_EQ(file.size(), 8U);

    struct Case {
        std::uint64_t offset;
        std::size_t length;
        std::string expected;
    };
    // The CR LF and the NUL come back as they are: no text mode anywhere.
    for (const Case& c :
         {Case{0, 8, std::string("ab\0\r\ndef", 8)}, Case{2, 3, std::string("\0\r\n", 3)},
          Case{6, 10, "ef"}, Case{8, 4, ""}, Case{100, 4, ""}, Case{0, 0, ""}}) {
        SCOPED_TRACE(c.offset);
        std::vector<char> buffer(c.length + 1, 'x');
        const std::int64_t n = file.read_at(buffer.data(), c.length, c.offset);
        ASSERT_EQ(n, static_cast<std::int64_t>(c.expected.size()));
        EXPECT_EQ(std::string(buffer.data(), c.expected.size()), c.expected);
        EXPECT_EQ(buffer[c.expected.size()], 'x') << "wrote past what it read";
    }
}

// The size an image is judged by: what is there, up to the limit and one
// byte past it, which is not stored.
TEST(RegularFile, ReadStartGivesWhatIsThereUpToTheLimitAndOneByteMore) {
    TempDir dir;
    constexpr std::size_t kLimit = 32;
    for (const std::size_t size : {std::size_t{0}, kLimit - 1, kLimit, kLimit + 1, 3 * kLimit}) {
        SCOPED_TRACE(size);
        const std::string path = dir.write("fw.bin", std::string(size, 'a'));
        RegularFile file;
        ASSERT_TRUE(file.open(path));
        std::vector<char> buffer(kLimit + 1, 'x');
        const std::int64_t n = file.read_start(buffer.data(), kLimit);
        EXPECT_EQ(n, static_cast<std::int64_t>(size > kLimit ? kLimit + 1 : size));
        EXPECT_EQ(std::string(buffer.data(), kLimit),
                  std::string(std::min(size, kLimit), 'a') +
                      std::string(kLimit - std::min(size, kLimit), 'x'));
        EXPECT_EQ(buffer[kLimit], 'x') << "stored the byte past the limit";
    }
}

TEST(RegularFile, AnEmptyFileOpensWithSizeZero) {
    TempDir dir;
    RegularFile file;
    ASSERT_TRUE(file.open(dir.write("empty.bin", "")));
    EXPECT_EQ(file.size(), 0U);
    char byte = 0;
    EXPECT_EQ(file.read_at(&byte, 1, 0), 0);
}

TEST(RegularFile, RefusesAMissingPathAFolderAndNothingWithTheReason) {
    TempDir dir;
    struct Case {
        std::string path;
        int error;
    };
    for (const Case& c :
         {Case{dir.path("missing.bin"), ENOENT}, Case{dir.path("no/such/folder.bin"), ENOENT},
          Case{dir.path(""), EISDIR}, Case{dir.path("."), EISDIR}, Case{"", ENOENT}}) {
        SCOPED_TRACE(c.path);
        RegularFile file;
        EXPECT_FALSE(file.open(c.path));
        EXPECT_FALSE(file.is_open());
        EXPECT_EQ(file.error_number(), c.error);
    }
}

TEST(RegularFile, AFailedOpenClosesTheFileOpenedBeforeAndReadsNothingAfterwards) {
    TempDir dir;
    RegularFile file;
    ASSERT_TRUE(file.open(dir.write("a.bin", "abc")));
    EXPECT_FALSE(file.open(dir.path("missing.bin")));
    char byte = 0;
    EXPECT_EQ(file.read_at(&byte, 1, 0), -1);
    EXPECT_EQ(file.error_number(), EBADF);
    EXPECT_EQ(file.release_to_stdio(), nullptr);
}

TEST(RegularFile, HandsTheFileToStdioInBinaryModeAtItsStart) {
    TempDir dir;
    const std::string bytes("\r\n\x1a\n\r", 5);  // CR LF and ^Z: text mode would eat them
    RegularFile file;
    ASSERT_TRUE(file.open(dir.write("fw.bin", bytes)));
    std::FILE* stream = file.release_to_stdio();
    ASSERT_NE(stream, nullptr);
    EXPECT_FALSE(file.is_open());
    char buffer[16] = {};
    EXPECT_EQ(std::fread(buffer, 1, sizeof buffer, stream), bytes.size());
    EXPECT_EQ(std::string(buffer, bytes.size()), bytes);
    EXPECT_EQ(std::fseek(stream, 0, SEEK_END), 0);
    EXPECT_EQ(std::ftell(stream), 5);
    EXPECT_EQ(std::fclose(stream), 0);

    EXPECT_EQ(open_regular_file(dir.path("missing.bin").c_str()), nullptr);
    std::FILE* again = open_regular_file(dir.path("fw.bin").c_str());
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(std::fgetc(again), '\r');
    std::fclose(again);
}

}  // namespace
}  // namespace quell
