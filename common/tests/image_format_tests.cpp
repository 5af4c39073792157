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
        {"intel hex with a wrong checksum", ":10000000000102030405060708090A0B0C0D0E0F79\n",
         ImageFormat::RawBinary},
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
         ImageFormat::RawBinary},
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

TEST(ImageFormat, NamesTheConversionWithTheInputFormatObjcopyCannotGuess) {
    struct Expected {
        ImageFormat format;
        std::string in;
        std::string command;
    };
    for (const Expected& e : std::vector<Expected>{
             {ImageFormat::IntelHex, "fw.hex",
              "arm-none-eabi-objcopy -I ihex -O binary fw.hex fw.bin"},
             {ImageFormat::MotorolaSRecord, "out/fw.s19",
              "arm-none-eabi-objcopy -I srec -O binary out/fw.s19 out/fw.bin"},
             {ImageFormat::Elf, "/tmp/fw.elf",
              "arm-none-eabi-objcopy -O binary /tmp/fw.elf /tmp/fw.bin"},
             {ImageFormat::Elf, "my fw's.elf",
              "arm-none-eabi-objcopy -O binary 'my fw'\\''s.elf' 'my fw'\\''s.bin'"},
             {ImageFormat::IntelHex, "-fw.hex",
              "arm-none-eabi-objcopy -I ihex -O binary ./-fw.hex ./-fw.bin"},
             {ImageFormat::RawBinary, "fw.bin", ""},
         }) {
        EXPECT_EQ(ImageConversionCommand(e.format, e.in, BinaryNameFor(e.in)), e.command);
    }
}

TEST(ImageFormat, TheBinaryNameReplacesOnlyTheFileNamesExtensionAndNeverNamesTheInput) {
    EXPECT_EQ(BinaryNameFor("fw.hex"), "fw.bin");
    EXPECT_EQ(BinaryNameFor("build.v2/fw"), "build.v2/fw.bin");
    EXPECT_EQ(BinaryNameFor(".hidden"), ".hidden.bin");
    EXPECT_EQ(BinaryNameFor("fw.bin"), "fw.raw.bin");
}

// The suggested command, run: it must turn the file into the bytes its
// records hold.
TEST(ImageFormat, TheSuggestedConversionWorks) {
    if (!std::filesystem::exists("/usr/bin/arm-none-eabi-objcopy"))
        GTEST_SKIP() << "arm-none-eabi-objcopy is not installed";
    const auto dir = std::filesystem::temp_directory_path() /
                     ("image_format_tests." + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::string expected;
    for (int b = 0; b < 16; ++b) expected.push_back(static_cast<char>(b));
    // An ELF file of the same bytes, from the real assembler and linker.
    const std::string source = (dir / "fw.s").string();
    std::ofstream(source) << ".text\n.byte 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15\n";
    const std::string object = (dir / "fw.o").string();
    const std::string elf = (dir / "assembled.elf").string();
    const std::string assemble = "arm-none-eabi-as -o '" + object + "' '" + source +
                                 "' && arm-none-eabi-ld -e 0 -Ttext=0 -o '" + elf + "' '" + object +
                                 "'";
    ASSERT_EQ(std::system(assemble.c_str()), 0) << assemble;
    for (const auto& [name, text] : std::vector<std::pair<std::string, std::string>>{
             {"fw.hex", kHexRecord + "\n" + kHexEnd + "\n"},
             {"fw's copy.s19", kSHeader + "\n" + kSRecord + "\nS9030000FC\n"},
             {"fw.elf", read_all(elf)}}) {
        const std::string in = (dir / name).string();
        std::ofstream(in, std::ios::binary) << text;
        const ImageFormat format = ImageFormatOf(bytes_of(text));
        const std::string out = BinaryNameFor(in);
        const std::string command = ImageConversionCommand(format, in, out);
        EXPECT_EQ(std::system((command + " 2>&1").c_str()), 0) << command;
        EXPECT_EQ(read_all(out), expected) << command;
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace quell
