// Reading an image file as both programmers do: a raw binary exactly as
// before (the count tells a file too large), any other format decoded into
// the flash at its offsets, a file too large for any image refused by its
// size before it is read.

#include "common/image_read.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/image_decode.h"
#include "common/testing/temp_dir.h"

namespace quell {
namespace {

using testing::TempDir;

std::string fixture(const std::string& name) {
    return std::string(QUELL_IMAGE_FIXTURES) + "/" + name;
}

std::vector<std::uint8_t> bytes_of(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The buffer a raw read of `file` leaves: the file's first `limit` bytes,
// then 0xFF.
std::vector<std::uint8_t> laid(std::vector<std::uint8_t> file, std::size_t limit,
                               std::size_t size) {
    if (file.size() > limit) file.resize(limit);
    file.resize(size, 0xFF);
    return file;
}

TEST(ImageRead, ARawBinaryIsReadAsItIsAndItsCountTellsOneTooLarge) {
    const std::vector<std::uint8_t> raw = bytes_of(fixture("fw.bin"));
    struct Row {
        std::size_t limit;
        std::size_t count;
    };
    for (const Row row : {Row{65536, 4999}, Row{4999, 4999}, Row{4998, 4999}, Row{1000, 1001}}) {
        SCOPED_TRACE(row.limit);
        std::vector<std::uint8_t> buffer(65536, 0x00);
        const ImageRead read = ReadImageFile(fixture("fw.bin"), buffer, row.limit, 65536);
        ASSERT_TRUE(read.ok());
        EXPECT_FALSE(read.decoded());
        EXPECT_EQ(read.count, row.count);
        EXPECT_EQ(buffer, laid(raw, row.limit, 65536));
    }
}

TEST(ImageRead, AnyOtherFormatIsDecodedAtItsFlashOffsets) {
    const std::vector<std::uint8_t> raw = bytes_of(fixture("fw.bin"));
    // A limit below the file's size too: the rest is read beyond the first
    // read, from the file's start.
    for (const std::size_t limit : {std::size_t{65536}, std::size_t{4096}}) {
        for (const char* file : {"fw.hex", "fw-mapped.srec", "fw-2000.elf"}) {
            SCOPED_TRACE(std::string(file) + " " + std::to_string(limit));
            std::vector<std::uint8_t> buffer(65536, 0x00);
            const ImageRead read = ReadImageFile(fixture(file), buffer, limit, 32768);
            ASSERT_TRUE(read.ok()) << read.refusal;
            EXPECT_TRUE(read.decoded());
            const std::uint32_t at = std::string(file) == "fw-2000.elf" ? 0x2000 : 0;
            EXPECT_EQ(read.lowest, at);
            EXPECT_EQ(read.count, at + raw.size());
            EXPECT_EQ(read.mapped, std::string(file) == "fw-mapped.srec");
            std::vector<std::uint8_t> expected(65536, 0xFF);
            std::copy(raw.begin(), raw.end(), expected.begin() + at);
            EXPECT_EQ(buffer, expected);
        }
    }
}

TEST(ImageRead, RefusalsSayWhy) {
    TempDir dir;
    std::vector<std::uint8_t> buffer(65536);
    const ImageRead missing = ReadImageFile(dir.path("none.hex"), buffer, 65536, 65536);
    EXPECT_EQ(missing.fault, ImageReadFault::CannotOpen);
    EXPECT_EQ(missing.error_number, ENOENT);

    // A byte beyond a 32 KB flash, from the decoder, with the file's name.
    const std::string outside = dir.write("outside.hex", ":01800000116E\n:00000001FF\n");
    const ImageRead beyond = ReadImageFile(outside, buffer, 32768, 32768);
    EXPECT_EQ(beyond.fault, ImageReadFault::Refused);
    EXPECT_EQ(beyond.format, ImageFormat::IntelHex);
    EXPECT_EQ(ImageRefusalText(outside, beyond).rfind("Cannot load " + outside + ": line 1: ", 0),
              0u)
        << beyond.refusal;

    // A HEX head on a file larger than any image: refused by its size, its
    // rest never read (it is a hole).
    const std::string huge = dir.write("huge.hex", ":0400000001020304F2\n");
    std::filesystem::resize_file(huge, kMaxImageFileBytes + 1);
    const ImageRead big = ReadImageFile(huge, buffer, 65536, 65536);
    EXPECT_EQ(big.fault, ImageReadFault::Refused);
    EXPECT_NE(big.refusal.find("larger than 67108864 bytes"), std::string::npos) << big.refusal;
}

}  // namespace
}  // namespace quell
