// Bounded reads of small files, on real files in a folder of the test's
// own: the sizes at and past the limit, and files that are not files.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "common/testing/temp_dir.h"
#include "hidprog/linux/sysfs_file.h"

namespace quell::hid {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(ReadSmallFile, TakesAFileUpToTheLimitAndRefusesALongerOne) {
    quell::testing::TempDir dir;
    const std::string at_limit = dir.write("at", std::string(16, 'a'));
    const std::string past_limit = dir.write("past", std::string(17, 'a'));
    EXPECT_EQ(read_small_file(at_limit, 16), Bytes(16, 'a'));
    int error = 0;
    EXPECT_EQ(read_small_file(past_limit, 16, &error), std::nullopt);
    EXPECT_EQ(error, EFBIG);
    EXPECT_EQ(read_small_file(dir.write("empty", ""), 16), Bytes{});
}

TEST(ReadSmallFile, RefusesWhatIsNotARegularFileWithoutWaiting) {
    quell::testing::TempDir dir;
    const std::string fifo = dir.path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    int error = 0;
    // Opened without O_NONBLOCK, a FIFO with no writer would hang here.
    EXPECT_EQ(read_small_file(fifo, 16, &error), std::nullopt);
    EXPECT_EQ(error, EINVAL);
    EXPECT_EQ(read_small_file(dir.path(""), 16, &error), std::nullopt);
    EXPECT_EQ(read_small_file(dir.path("missing"), 16, &error), std::nullopt);
    EXPECT_EQ(error, ENOENT);
}

TEST(ReadFileHead, GivesAtMostTheBytesAskedFor) {
    quell::testing::TempDir dir;
    const std::string file = dir.write("descriptors", std::string(40, 'd'));
    EXPECT_EQ(read_file_head(file, 18), Bytes(18, 'd'));
    EXPECT_EQ(read_file_head(file, 100), Bytes(40, 'd'));
}

struct DecimalCase {
    const char* name;
    std::string content;
    std::optional<unsigned> value;
};

void PrintTo(const DecimalCase& c, std::ostream* os) { *os << c.name; }

class DecimalFiles : public ::testing::TestWithParam<DecimalCase> {};

TEST_P(DecimalFiles, HoldDigitsAndAtMostALineFeed) {
    quell::testing::TempDir dir;
    EXPECT_EQ(read_decimal_file(dir.write("busnum", GetParam().content), 255), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(Contents, DecimalFiles,
                         ::testing::Values(DecimalCase{"with_line_feed", "3\n", 3u},
                                           DecimalCase{"without_line_feed", "12", 12u},
                                           DecimalCase{"the_largest", "255\n", 255u},
                                           DecimalCase{"past_the_largest", "256\n", std::nullopt},
                                           DecimalCase{"very_long", std::string(40, '9'),
                                                       std::nullopt},
                                           DecimalCase{"empty", "", std::nullopt},
                                           DecimalCase{"only_a_line_feed", "\n", std::nullopt},
                                           DecimalCase{"leading_blank", " 3\n", std::nullopt},
                                           DecimalCase{"two_line_feeds", "3\n\n", std::nullopt},
                                           DecimalCase{"a_sign", "-3\n", std::nullopt},
                                           DecimalCase{"trailing_letter", "3x", std::nullopt}),
                         [](const ::testing::TestParamInfo<DecimalCase>& param) {
                             return std::string(param.param.name);
                         });

}  // namespace
}  // namespace quell::hid
