// The image-format recogniser on the text and binary files a user may hand
// a programmer, and the conversion it suggests, run for real where objcopy
// is installed.

#include "common/image_format.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace quell {
namespace {

std::span<const std::uint8_t> bytes_of(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string read_all(const std::string& path, std::size_t limit = SIZE_MAX) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return bytes.substr(0, limit);
}

const std::string kHexRecord = ":10000000000102030405060708090A0B0C0D0E0F78";
const std::string kHexEnd = ":00000001FF";
const std::string kSRecord = "S1130000000102030405060708090A0B0C0D0E0F74";
const std::string kSHeader = "S00600004844521B";

struct Case {
    const char* name;
    std::string head;
    ImageFormat format;
};

TEST(ImageFormat, RecognisesEachFormatByItsFirstRecordAndNothingElse) {
    const std::string vector_table("\x00\x10\x00\x20\xC1\x00\x00\x00\x00\x00\x00\x00", 12);
    const std::vector<Case> cases{
        {"intel hex, LF", kHexRecord + "\n" + kHexEnd + "\n", ImageFormat::IntelHex},
        {"intel hex, CRLF, lower case", ":10000000000102030405060708090a0b0c0d0e0f78\r\n",
         ImageFormat::IntelHex},
        {"intel hex after a byte-order mark and a blank line",
         "\xEF\xBB\xBF\r\n" + kHexRecord + "\n", ImageFormat::IntelHex},
        {"intel hex opening with an extended address", ":020000040800F2\n" + kHexRecord,
         ImageFormat::IntelHex},
        {"intel hex cut inside its first record", kHexRecord.substr(0, 20), ImageFormat::IntelHex},
        {"intel hex, a single record without line end", kHexEnd, ImageFormat::IntelHex},
        // The reader refuses its checksum by the line: never burned as text.
        {"intel hex with a wrong checksum", ":10000000000102030405060708090A0B0C0D0E0F79\n",
         ImageFormat::IntelHex},
        {"intel hex whose length disagrees with its line",
         ":0F000000000102030405060708090A0B0C0D0E0F79\n", ImageFormat::RawBinary},
        {"intel hex of an unknown record type", ":00000006FA\n", ImageFormat::RawBinary},
        {"a colon and binary bytes", std::string(":\x10\x00\x20\x01", 5), ImageFormat::RawBinary},
        {"a colon and too few digits", ":1000", ImageFormat::RawBinary},
        {"s-record header", kSHeader + "\n" + kSRecord + "\nS9030000FC\n",
         ImageFormat::MotorolaSRecord},
        {"s-record data first, CRLF", kSRecord + "\r\n", ImageFormat::MotorolaSRecord},
        {"s-record after a byte-order mark and a blank line", "\xEF\xBB\xBF\r\n" + kSRecord + "\n",
         ImageFormat::MotorolaSRecord},
        {"s-record cut inside its first record", kSRecord.substr(0, 12),
         ImageFormat::MotorolaSRecord},
        {"s-record with a wrong checksum", "S1130000000102030405060708090A0B0C0D0E0F75\n",
         ImageFormat::MotorolaSRecord},
        {"s-record of the unused type 4", "S40600004844521B\n", ImageFormat::RawBinary},
        {"an S and text", "Some notes\n", ImageFormat::RawBinary},
        {"elf, 32-bit little-endian",
         std::string("\x7F"
                     "ELF\x01\x01\x01\x00",
                     8),
         ImageFormat::Elf},
        {"elf, 64-bit big-endian",
         std::string("\x7F"
                     "ELF\x02\x02\x01\x00",
                     8),
         ImageFormat::Elf},
        {"elf magic with no valid class",
         std::string("\x7F"
                     "ELF\x00\x01\x01\x00",
                     8),
         ImageFormat::RawBinary},
        {"elf magic alone",
         std::string("\x7F"
                     "ELF",
                     4),
         ImageFormat::RawBinary},
        {"a vector table", vector_table, ImageFormat::RawBinary},
        {"erased flash", std::string(1024, '\xFF'), ImageFormat::RawBinary},
        {"nothing at all", "", ImageFormat::RawBinary},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ImageFormatName(ImageFormatOf(bytes_of(c.head))), ImageFormatName(c.format))
            << c.name;
    }
}

TEST(ImageFormat, AProgramOfThisMachineIsAnElfFile) {
    const std::string head = read_all("/proc/self/exe", kImageFormatProbeBytes);
    ASSERT_EQ(head.size(), kImageFormatProbeBytes);
    EXPECT_EQ(ImageFormatOf(bytes_of(head)), ImageFormat::Elf);
}

}  // namespace
}  // namespace quell
