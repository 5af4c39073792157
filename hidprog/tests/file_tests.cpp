// Image and dump files on their own: what is refused, what is read, what a
// failed write reports; and the CRC text.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "common/dump_file.h"
#include "common/testing/temp_dir.h"
#include "hidprog/core/block_compare.h"
#include "hidprog/core/image_file.h"

namespace quell::hid::test {
namespace {

using quell::testing::read_file;
using quell::testing::TempDir;

TEST(CrcText, IsFourUpperCaseHexDigitsPaddedWithSpacesThenH) {
    struct Case {
        std::uint16_t crc;
        const char* text;
    };
    for (const Case& c : {Case{0x0000, "   0h"}, Case{0x0840, " 840h"}, Case{0x00AB, "  ABh"},
                          Case{0xBEEF, "BEEFh"}, Case{0x1000, "1000h"}}) {
        EXPECT_EQ(FormatCrcText(c.crc), c.text);
    }
}

TEST(ImageFile, RefusesWhatIsNotARegularFileWithoutBlocking) {
    TempDir dir;
    const std::string fifo = dir.path("fifo.bin");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path :
         {fifo, dir.path(""), std::string("/dev/zero"), dir.path("missing.bin"), std::string("")}) {
        SCOPED_TRACE(path);
        ImageFile file;
        EXPECT_FALSE(file.open(path));
        EXPECT_NE(file.error_number(), 0);
    }
}

TEST(ImageFile, ReadsUpToTheBuffersSizeFromTheStartAndLeavesTheRestAlone) {
    TempDir dir;
    const std::string path = dir.write("fw.bin", "abcdef");
    ImageFile file;
    ASSERT_TRUE(file.open(path));
    EXPECT_EQ(file.size(), 6U);
    std::vector<std::uint8_t> small(4, 0xFF);
    ASSERT_TRUE(file.read(small));
    EXPECT_EQ(std::string(small.begin(), small.end()), "abcd");
    // A second read starts at the beginning again.
    std::vector<std::uint8_t> large(8, 0xEE);
    ASSERT_TRUE(file.read(large));
    EXPECT_EQ(std::string(large.begin(), large.end()), "abcdef\xEE\xEE");
}

TEST(DumpFile, ReportsAFullDeviceAtTheWrite) {
    DumpFile dump;
    ASSERT_TRUE(dump.create("/dev/full"));
    const std::vector<std::uint8_t> block(256, 0x42);
    EXPECT_FALSE(dump.append(block));
    EXPECT_EQ(dump.error_number(), ENOSPC);
    EXPECT_STREQ(dump.failed_call(), "write");
}

TEST(DumpFile, RefusesAFifoWithNoReaderInsteadOfWaitingForOne) {
    TempDir dir;
    const std::string fifo = dir.path("dump.dmp");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    DumpFile dump;
    EXPECT_FALSE(dump.create(fifo));
    EXPECT_EQ(dump.error_number(), ENXIO);
}

TEST(DumpFile, ReplacesAnExistingFileAndKeepsWhatWasAppended) {
    TempDir dir;
    const std::string path = dir.write("old.dmp", std::string(1000, 'x'));
    DumpFile dump;
    ASSERT_TRUE(dump.create(path));
    ASSERT_TRUE(dump.append(std::vector<std::uint8_t>{'a', 'b'}));
    ASSERT_TRUE(dump.append(std::vector<std::uint8_t>{'c'}));
    EXPECT_TRUE(dump.finish());
    EXPECT_FALSE(dump.is_open());
    EXPECT_EQ(read_file(path), "abc");
}

TEST(DumpFile, WritesThroughAPipeWhoseReaderIsSlowerThanTheWriter) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // A pipe smaller than the dump: writes must wait for the reader rather
    // than fail with EAGAIN.
    fcntl(fds[1], F_SETPIPE_SZ, 4096);
    const std::string path = "/proc/self/fd/" + std::to_string(fds[1]);
    DumpFile dump;
    ASSERT_TRUE(dump.create(path));
    close(fds[1]);
    const pid_t reader = fork();
    ASSERT_GE(reader, 0);
    if (reader == 0) {
        dump.abandon();
        char buffer[512];
        std::size_t total = 0;
        for (;;) {
            usleep(1000);
            const ssize_t n = read(fds[0], buffer, sizeof buffer);
            if (n <= 0) break;
            total += static_cast<std::size_t>(n);
        }
        _exit(total == 65536 ? 0 : 1);
    }
    close(fds[0]);
    const std::vector<std::uint8_t> block(256, 0x42);
    bool written = true;
    for (int n = 0; n < 256 && written; ++n) written = dump.append(block);
    EXPECT_TRUE(written) << dump.error_number();
    EXPECT_TRUE(dump.finish());
    int status = 0;
    ASSERT_EQ(waitpid(reader, &status, 0), reader);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the reader got it all";
}

TEST(MismatchText, NamesOffsetImageByteIndexAndAnswerByteInLowerCaseHex) {
    EXPECT_EQ(VerifyMismatchText(0x1234, 0xAB, 0x34, 0x0F),
              "CheckSum Fail! pBuffer[1234]:ab \n GetFeature_Buffer[34]:f \n");
    EXPECT_EQ(UpdateMismatchText(5, 0x00, 5, 0xFF), "pBuffer[5]:0 \n GetFeature_Buffer[5]:ff \n");
}

TEST(FirstDifference, ComparesTheAnswersDataBytesOnly) {
    std::array<std::uint8_t, ISP_BLOCK_SIZE> expected{};
    expected.fill(0x11);
    IspReport answer;
    answer.fill(0x11);
    for (std::size_t i = 0; i < ISP_DATA_OFFSET; ++i) answer[i] = 0x99;  // header: not compared
    EXPECT_EQ(FirstDifference(expected, answer), std::nullopt);
    answer[ISP_DATA_OFFSET + 200] = 0x10;
    answer[ISP_DATA_OFFSET + 255] = 0x10;
    EXPECT_EQ(FirstDifference(expected, answer), 200U);
}

}  // namespace
}  // namespace quell::hid::test
