// The build images' readers on files the real toolchain made (a program
// linked by arm-none-eabi-gcc, converted by objcopy), compared byte for
// byte with objcopy's own raw binary of them, and on the damaged and
// hand-made files each refusal is for.

#include "common/image_decode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "common/image_format.h"

namespace quell {
namespace {

// Feeds whole files to DecodeImage and compares what comes back, either the DecodedImage's flash
// bytes, lowest offset and mapped flag or the exact text of an ImageDecodeError. The files come
// from two sources: fixtures read from disk, with copies that the tests cut or patch, and small
// files built in memory by make_elf and bytes_of. For fixtures, offset_of and line_of work out the
// expected place of a fault from the file itself, while the hand-made files have their places
// written out as numbers. The flash size passed in decides which addresses are accepted, so the
// same fixture can decode at one size and be refused at the other.
constexpr std::uint32_t kQuellard = 65536;
// 0x8000 bytes, so the last valid offset is 0x7FFF; a fixture that reaches 0x9010 fits the other
// size and not this one.
constexpr std::uint32_t kQuelline = 32768;

using Bytes = std::vector<std::uint8_t>;

// The check on the stream does not stop the test: a missing fixture is reported with its path,
// then comes back empty, and the checks that follow fail as well. Binary mode matters because line
// ends and ELF bytes must arrive untranslated on every platform.
Bytes fixture(const std::string& name) {
    const std::string path = std::string(QUELL_IMAGE_FIXTURES) + "/" + name;
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << "missing fixture " << path;
    // The braces pick the constructor from a pair of iterators, since an iterator cannot become a
    // byte of an initializer list.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Each char is converted modulo 256, so "\xEF" becomes 0xEF whether or not char is signed.
Bytes bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

std::string text_of(const Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

// The text with LF line ends alone (objcopy writes CR LF).
Bytes with_lf(const Bytes& file) {
    Bytes lf;
    // Drops every carriage return, not just those before a line feed. That suits the text formats;
    // in an ELF file 0x0D can be ordinary data.
    std::copy_if(file.begin(), file.end(), std::back_inserter(lf),
                 [](std::uint8_t c) { return c != '\r'; });
    return lf;
}

// The text with CR LF line ends, a byte-order mark and blank lines around:
// what an editor on Windows leaves of a file.
Bytes as_edited_on_windows(const Bytes& file) {
    std::string text = "\xEF\xBB\xBF\r\n";
    // Starting from the LF form keeps a file that already has CR LF from ending up with CR CR LF.
    // The vector returned by with_lf lives until the loop ends, because the range-for holds it.
    for (const std::uint8_t c : with_lf(file)) {
        if (c == '\n') text += '\r';
        text += static_cast<char>(c);
    }
    return bytes_of(text + "\r\n\r\n");
}

// Turns the result into one string, so a test can compare a refusal word for word. A file that
// decodes against expectation gives "(decoded)", which shows up in the failed comparison instead
// of stopping the test with an exception.
std::string refusal_of(ImageFormat format, const Bytes& file, std::uint32_t flash_size) {
    const auto result = DecodeImage(format, file, flash_size);
    if (const auto* error = std::get_if<ImageDecodeError>(&result)) return error->text;
    return "(decoded)";
}

// Where `needle` first occurs in `file`, as the "offset 0x..." of a text.
std::string offset_of(const Bytes& file, const Bytes& needle) {
    // The first match counts, so the needle has to be a pattern that does not occur earlier in the
    // file.
    const auto found = std::search(file.begin(), file.end(), needle.begin(), needle.end());
    EXPECT_NE(found, file.end());
    char text[32];
    // Upper-case digits without leading zeros, the same form as in the refusal texts, which are
    // compared as whole strings.
    std::snprintf(text, sizeof text, "offset 0x%zX",
                  static_cast<std::size_t>(found - file.begin()));
    return text;
}

// The 1-based line of `file` that starts with `start`.
std::string line_of(const Bytes& file, const std::string& start) {
    // The added line feed lets a record on the first line match the same "line feed, then start"
    // pattern as the others, and a match in the middle of a line does not count.
    const std::string text = "\n" + text_of(file);
    const auto at = text.find("\n" + start);
    EXPECT_NE(at, std::string::npos) << start;
    return "line " + std::to_string(std::count(
                         text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at) + 1, '\n'));
}

// One fixture and what it must decode to. The lowest value is a flash offset even where the file
// uses chip addresses, so data at 0x10000100 has 0x100 here, and mapped tells that the file used
// the 0x10000000 range.
struct GoodFile {
    std::string name;
    ImageFormat format;
    std::string reference;  // objcopy's raw binary of the same program
    std::uint32_t lowest;
    bool mapped;
};

TEST(ImageDecode, ToolchainFilesDecodeToObjcopysRawBinary) {
    // The raw_ files are compared with the binary of the program at 0x00000000 although their
    // names give another address: they hold those same bytes, moved up by 0x100. Their contents
    // therefore match that reference and their lowest offset does not.
    const std::vector<GoodFile> files{
        {"firmware_0x00000000.elf", ImageFormat::Elf, "firmware_0x00000000.bin", 0, false},
        {"firmware_0x00000000.hex", ImageFormat::IntelHex, "firmware_0x00000000.bin", 0, false},
        {"firmware_0x00000000.srec", ImageFormat::MotorolaSRecord, "firmware_0x00000000.bin", 0,
         false},
        {"firmware_0x10000000.elf", ImageFormat::Elf, "firmware_0x10000000.bin", 0, true},
        {"firmware_0x10000000.hex", ImageFormat::IntelHex, "firmware_0x10000000.bin", 0, true},
        {"firmware_0x10000000.srec", ImageFormat::MotorolaSRecord, "firmware_0x10000000.bin", 0,
         true},
        // The linker put the ELF's headers into the first segment, before
        // the program: they are not the program's.
        {"firmware_0x10000100.elf", ImageFormat::Elf, "firmware_0x10000100.bin", 0x100, true},
        {"firmware_0x10000100.hex", ImageFormat::IntelHex, "firmware_0x10000100.bin", 0x100, true},
        {"firmware_0x10000100.srec", ImageFormat::MotorolaSRecord, "firmware_0x10000100.bin", 0x100,
         true},
        {"raw_0x10000100.hex", ImageFormat::IntelHex, "firmware_0x00000000.bin", 0x100, true},
        {"raw_0x10000100.s37", ImageFormat::MotorolaSRecord, "firmware_0x00000000.bin", 0x100,
         true},
        {"raw_0x00000100.s19", ImageFormat::MotorolaSRecord, "firmware_0x00000000.bin", 0x100,
         false},
    };
    for (const GoodFile& good : files) {
        const Bytes reference = fixture(good.reference);
        // The program's data is loaded after its code, not at its RAM
        // address, and its far block leaves a gap of erased flash.
        ASSERT_GT(reference.size(), 0x9000u) << good.reference;
        // The decoded flash begins at offset 0 whatever the file's lowest address, while objcopy's
        // binary begins at the first byte of the program. For a lowest offset of 0x100 this puts
        // 256 erased bytes in front of the reference. The parentheses matter: they ask for a count
        // of 0xFF bytes, where braces would list two elements.
        Bytes expected(good.lowest, 0xFF);
        expected.insert(expected.end(), reference.begin(), reference.end());
        std::vector<std::pair<std::string, Bytes>> forms{{good.name, fixture(good.name)}};
        // Line ends can be changed in the text formats alone; doing so to an ELF file would shift
        // or remove its data.
        if (good.format != ImageFormat::Elf) {
            // The converted copy is complete before the vector grows, so the reference to its
            // first element is no longer needed when the elements may move.
            forms.emplace_back(good.name + ", LF", with_lf(forms[0].second));
            forms.emplace_back(good.name + ", CR LF", as_edited_on_windows(forms[0].second));
        }
        for (const auto& [name, file] : forms) {
            SCOPED_TRACE(name);
            // Recognition from the contents is checked on each form too, so a byte-order mark and
            // a blank line in front must not hide the format.
            EXPECT_EQ(ImageFormatOf(file), good.format);
            const auto result = DecodeImage(good.format, file, kQuellard);
            // The message after the check is evaluated on failure alone. That is what makes the
            // std::get of the error valid there, as it would throw on a decoded image.
            ASSERT_TRUE(std::holds_alternative<DecodedImage>(result))
                << std::get<ImageDecodeError>(result).text;
            const auto& image = std::get<DecodedImage>(result);
            EXPECT_EQ(image.format, good.format);
            EXPECT_EQ(image.lowest, good.lowest);
            EXPECT_EQ(image.mapped, good.mapped);
            // The gap before the far block is part of this comparison, so bytes the file does not
            // give must come out as 0xFF.
            EXPECT_TRUE(image.flash == expected) << "the flash differs from " << good.reference;
        }
    }
}

// The program ends at 0x9010: within QUELLARD's 64 KB, past QUELLINE's 32.
TEST(ImageDecode, ToolchainFilesPastTheSmallerPartsFlashAreRefusedAtTheirFarBlock) {
    // The first eight bytes of the 16-byte block at 0x9000. Finding them in the ELF file gives the
    // file offset where that block's segment starts.
    const Bytes far_block{0xDE, 0xC0, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00};
    for (const char* origin : {"0x00000000", "0x10000000"}) {
        const std::string stem = std::string("firmware_") + origin;
        // The third character of the origin tells the two apart: "0x1..." is the chip address
        // range, "0x0..." a plain flash offset.
        const bool mapped = origin[2] == '1';
        // The refusal gives the address in the form the file used, not as an offset. The whole
        // block lies past 0x7FFF, so its first byte is the one named.
        const std::string address = mapped ? "address 0x10009000" : "address 0x00009000";
        const std::string ranges =
            " lies outside the flash (0x00000000-0x00007FFF or 0x10000000-0x10007FFF)";
        const Bytes elf = fixture(stem + ".elf");
        const Bytes hex = fixture(stem + ".hex");
        const Bytes srec = fixture(stem + ".srec");
        EXPECT_EQ(refusal_of(ImageFormat::Elf, elf, kQuelline),
                  offset_of(elf, far_block) + ": " + address + ranges);
        // The same prefix finds the record in both hex files: 0x10 data bytes at 0x9000, type 00.
        // The upper half of a chip address stands in an earlier record of its own.
        EXPECT_EQ(refusal_of(ImageFormat::IntelHex, hex, kQuelline),
                  line_of(hex, ":10900000") + ": " + address + ranges);
        // The record type follows the width of the address. S3 has 4 address bytes, 16 of data and
        // a checksum, 21 or 0x15 in all; S1 has 2 address bytes and so 19 or 0x13.
        EXPECT_EQ(refusal_of(ImageFormat::MotorolaSRecord, srec, kQuelline),
                  line_of(srec, mapped ? "S31510009000" : "S1139000") + ": " + address + ranges);
    }
}

TEST(ImageDecode, TruncatedToolchainElfIsRefusedNamingTheOffset) {
    const Bytes elf = fixture("firmware_0x10000000.elf");
    const Bytes far_block{0xDE, 0xC0, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00};
    const std::string segment_at = offset_of(elf, far_block);
    // "offset 0x" is nine characters long, so what follows it is the bare hexadecimal number.
    const std::size_t segment_offset = std::stoul(segment_at.substr(9), nullptr, 16);
    const auto cut = [&](std::size_t size) {
        return Bytes(elf.begin(), elf.begin() + static_cast<std::ptrdiff_t>(size));
    };
    // The linker puts the three program headers right after the header.
    EXPECT_EQ(refusal_of(ImageFormat::Elf, cut(40), kQuellard),
              "offset 0x28: the file ends inside the ELF header (52 bytes)");
    // Leaves the header, program header 0 and 20 bytes of program header 1. That one starts at 52
    // + 32 = 84, which is 0x54, and the file ends at 104, which is 0x68.
    EXPECT_EQ(refusal_of(ImageFormat::Elf, cut(52 + 32 + 20), kQuellard),
              "offset 0x54: program header 1 runs past the end of the file (0x68 bytes)");
    char size_text[16];
    std::snprintf(size_text, sizeof size_text, "0x%zX", segment_offset + 8);
    // Cuts the far block's 16 bytes in half. The offset expected is where the segment starts, not
    // where the file stops.
    EXPECT_EQ(refusal_of(ImageFormat::Elf, cut(segment_offset + 8), kQuellard),
              segment_at + ": segment 2 (0x10 bytes, address 0x10009000) runs past the end of " +
                  "the file (" + size_text + " bytes)");
}

// Reads four bytes, least significant first: the loop runs from index 3 down to 0, so 78 56 34 12
// gives 0x12345678. The caller must make sure that four bytes are there.
std::uint32_t get32(const Bytes& in, std::size_t at) {
    std::uint32_t value = 0;
    for (unsigned n = 4; n-- > 0;) value = value << 8 | in[at + n];
    return value;
}

// Overwrites four bytes in place, least significant first, and does not grow the vector, so the
// field must already exist.
void put32(Bytes& out, std::size_t at, std::uint32_t value) {
    for (unsigned n = 0; n < 4; ++n) out[at + n] = static_cast<std::uint8_t>(value >> (8 * n));
}

// The sections say which bytes of a segment are the program's; a file whose
// section headers are cut or contradict each other is no image either.
TEST(ImageDecode, ToolchainElfWithDamagedSectionHeadersIsRefused) {
    const Bytes elf = fixture("firmware_0x10000000.elf");
    const std::uint32_t sections = get32(elf, 32);  // e_shoff: the linker puts them last
    char text[120];
    // A section header takes 40 bytes, so removing 20 cuts the last one in half. Header 9 is that
    // last one, counted from 0, and it starts 40 bytes before the end of the uncut file.
    const Bytes cut(elf.begin(), elf.end() - 20);
    std::snprintf(text, sizeof text,
                  "offset 0x%zX: section header 9 runs past the end of the file (0x%zX bytes)",
                  elf.size() - 40, cut.size());
    EXPECT_EQ(refusal_of(ImageFormat::Elf, cut, kQuellard), text);

    // .text (section 2) moved onto the bytes of .vectors (section 1).
    Bytes shared = elf;
    // Section header n starts 40 * n bytes into the table, and its file offset field is at byte
    // 16. Header 0 is skipped here, so + 40 is .vectors and + 80 is .text.
    const std::uint32_t vectors_offset = get32(elf, sections + 40 + 16);
    put32(shared, sections + 80 + 16, vectors_offset);
    std::snprintf(text, sizeof text, "offset 0x%X: two sections hold the same bytes of the file",
                  vectors_offset);
    EXPECT_EQ(refusal_of(ImageFormat::Elf, shared, kQuellard), text);

    // Byte 20 of a section header is the section's size. The offset is left as it was, so the
    // message names the section's true start together with the impossible size.
    Bytes beyond = elf;
    put32(beyond, sections + 80 + 20, 0x7FFFFFFF);
    std::snprintf(text, sizeof text,
                  "offset 0x%X: section 2 (0x7FFFFFFF bytes) runs past the end of the file "
                  "(0x%zX bytes)",
                  get32(elf, sections + 80 + 16), elf.size());
    EXPECT_EQ(refusal_of(ImageFormat::Elf, beyond, kQuellard), text);
}

// A little ELF of our own: the header, then the program headers, then each
// segment's bytes.
struct Segment {
    // Type 1 is a loadable segment, the default; another type, such as the 6 used below, must
    // leave no bytes in the image.
    std::uint32_t type = 1;
    std::uint32_t paddr = 0;
    Bytes bytes;
};

// The defaults, type 2 and machine 40, are a linked executable for ARM; the refusal cases pass
// others. Both are stored as a single byte, so values above 255 would be cut off.
Bytes make_elf(const std::vector<Segment>& segments, std::uint16_t type = 2,
               std::uint16_t machine = 40) {
    // Room for the header and all program headers comes first, so segment data starts at 52 + 32 *
    // count: 0x54 with one segment, 0x74 with two. The offsets in the expected texts rest on this.
    // Fields not set below stay zero, among them the section table's, so these files have no
    // sections.
    Bytes out(52 + 32 * segments.size(), 0);
    // The ELF magic, then 1 for 32-bit, 1 for little-endian and 1 for the version.
    const std::uint8_t ident[] = {0x7F, 'E', 'L', 'F', 1, 1, 1};
    std::copy(std::begin(ident), std::end(ident), out.begin());
    out[16] = static_cast<std::uint8_t>(type);
    out[18] = static_cast<std::uint8_t>(machine);
    out[20] = 1;
    // The program headers start right after the 52-byte header; the three fields below give the
    // header's size, the size of one program header and their count.
    put32(out, 28, 52);
    out[40] = 52;
    out[42] = 32;
    out[44] = static_cast<std::uint8_t>(segments.size());
    for (std::size_t n = 0; n < segments.size(); ++n) {
        const std::size_t h = 52 + 32 * n;
        put32(out, h, segments[n].type);
        // The segment's file offset is the current end of the file, so it has to be taken before
        // the segment's bytes are appended below.
        put32(out, h + 4, static_cast<std::uint32_t>(out.size()));
        put32(out, h + 8, 0x20000000);  // the run address, never the load address
        put32(out, h + 12, segments[n].paddr);
        put32(out, h + 16, static_cast<std::uint32_t>(segments[n].bytes.size()));
        // The size in memory is 64 more than the size in the file, as with zeroed variables. Those
        // extra bytes are not in the file and must not lengthen the image.
        put32(out, h + 20, static_cast<std::uint32_t>(segments[n].bytes.size()) + 64);
        out.insert(out.end(), segments[n].bytes.begin(), segments[n].bytes.end());
    }
    return out;
}

// A hand-made file with the bytes it must leave in the flash. The size reaches one past the
// highest byte given, and the rest of the image is erased flash.
struct Good {
    const char* name;
    ImageFormat format;
    Bytes file;
    std::uint32_t flash_size;
    std::vector<std::pair<std::uint32_t, Bytes>> given;  // flash offset, bytes
    std::size_t size;
};

TEST(ImageDecode, EachFormatsAddressingLaysItsBytesWhereItSays) {
    // The segment base is multiplied by 16: 0x0800 becomes 0x8000. In the wrapping case four bytes
    // from 0xFFFE land at 0xFFFE, 0xFFFF, 0 and 1. In the ELF case the segment of type 6 points at
    // offset 0, so loading it by mistake would show both in the bytes and in the lowest offset,
    // which must be 4.
    const std::vector<Good> cases{
        {"hex: a segment base (02) of 0x0800 is flash offset 0x8000",
         ImageFormat::IntelHex,
         bytes_of(":020000020800F4\n:02000000AABB99\n:00000001FF\n"),
         kQuellard,
         {{0x8000, {0xAA, 0xBB}}},
         0x8002},
        {"hex: a segment's offset wraps within its 64 KB",
         ImageFormat::IntelHex,
         bytes_of(":020000020000FC\n:04FFFE001111222299\n:00000001FF\n"),
         kQuellard,
         {{0xFFFE, {0x11, 0x11}}, {0, {0x22, 0x22}}},
         0x10000},
        {"hex: a linear base (04) maps, start addresses (03, 05) ignored",
         ImageFormat::IntelHex,
         bytes_of(":020000041000EA\n:0400000510000009DE\n:0400000300000000F9\n:02020000ABCD84\n"
                  ":00000001FF\n"),
         kQuellard,
         {{0x0200, {0xAB, 0xCD}}},
         0x202},
        {"hex: lower case, empty data records, blank lines after the end",
         ImageFormat::IntelHex,
         bytes_of(":00001000f0\n:0100100041ae\n:00000001FF\n\n  \n"),
         kQuellard,
         {{0x10, {0x41}}},
         0x11},
        {"elf: segments at their load addresses; empty and other segments skipped",
         ImageFormat::Elf,
         make_elf({{1, 0x10000010, {1, 2, 3}},
                   {1, 0x10000100, {}},
                   {6, 0x10000000, {9}},
                   {1, 0x10000004, {7}}}),
         kQuelline,
         {{0x10, {1, 2, 3}}, {0x04, {7}}},
         0x13},
    };
    for (const Good& good : cases) {
        SCOPED_TRACE(good.name);
        const auto result = DecodeImage(good.format, good.file, good.flash_size);
        ASSERT_TRUE(std::holds_alternative<DecodedImage>(result))
            << std::get<ImageDecodeError>(result).text;
        const auto& image = std::get<DecodedImage>(result);
        Bytes expected(good.size, 0xFF);
        std::uint32_t lowest = UINT32_MAX;
        for (const auto& [offset, bytes] : good.given) {
            // The listed bytes must fit within the case's size, as nothing here checks it before
            // copying.
            std::copy(bytes.begin(), bytes.end(), expected.begin() + offset);
            // The pieces are listed in file order, not by address, so the smallest is searched
            // for: 0x10 and then 0x04 give 0x04.
            if (!bytes.empty()) lowest = std::min(lowest, offset);
        }
        EXPECT_EQ(image.flash, expected);
        EXPECT_EQ(image.lowest, lowest);
    }
}

// Mixes the three address widths in one file. The count record must say 3, since the S0 header is
// not a data record. Each checksum is the complement of the sum of the bytes before it: 04 + 00 +
// 10 + 11 is 0x25, which gives 0xDA.
TEST(ImageDecode, SRecordAddressesOfEachWidthMakeOneImage) {
    // S1 at 0x0010, S2 at 0x000020, S3 at 0x00000030, their count, an S8.
    const Bytes file = bytes_of(
        "S00600004844521B\nS104001011DA\nS20500002022B8\nS306000000303396\nS5030003F9\n"
        "S804000000FB\n");
    const auto result = DecodeImage(ImageFormat::MotorolaSRecord, file, kQuelline);
    ASSERT_TRUE(std::holds_alternative<DecodedImage>(result))
        << std::get<ImageDecodeError>(result).text;
    const auto& image = std::get<DecodedImage>(result);
    // The highest byte is at 0x30, so the image is 0x31 bytes long.
    Bytes expected(0x31, 0xFF);
    expected[0x10] = 0x11;
    expected[0x20] = 0x22;
    expected[0x30] = 0x33;
    EXPECT_EQ(image.flash, expected);
    EXPECT_EQ(image.lowest, 0x10u);
    EXPECT_FALSE(image.mapped);
}

// A file that must be refused at the given flash size, and the complete text of the refusal; a
// changed wording fails the test as well.
struct Bad {
    const char* name;
    ImageFormat format;
    Bytes file;
    std::uint32_t flash_size;
    std::string text;
};

// A mismatch does not end the loop, so one run reports each case that differs, by its name.
void expect_refused(const std::vector<Bad>& cases) {
    for (const Bad& bad : cases) {
        EXPECT_EQ(refusal_of(bad.format, bad.file, bad.flash_size), bad.text) << bad.name;
    }
}

// The text for a 32 KB part, whose last offset is 0x7FFF in either range; the one below is for 64
// KB.
const std::string kRanges32 =
    " lies outside the flash (0x00000000-0x00007FFF or 0x10000000-0x10007FFF)";
const std::string kRanges64 =
    " lies outside the flash (0x00000000-0x0000FFFF or 0x10000000-0x1000FFFF)";
// Sixteen bytes, 00 to 0F, at address 0. The record's bytes add up to 0x10 + 0x78 = 0x88, and the
// checksum 0x78 brings the sum to 0x100. Each of these two strings ends its own line, so joining
// them adds one to the line numbers expected.
const std::string kHexData = ":10000000000102030405060708090A0B0C0D0E0F78\n";
const std::string kHexEnd = ":00000001FF\n";

TEST(ImageDecode, DamagedFilesAreRefusedNamingTheLineOrOffsetAndTheAddress) {
    using F = ImageFormat;
    // An overlap or an excess is reported at the first bad address, not at the record's start.
    // Records at 0x40 and then 0x38, 16 bytes each, first meet at 0x40; 16 bytes from 0x7FF8 first
    // leave the smaller flash at 0x8000. The record cut to 21 characters has ten bytes: four of
    // head, five counted as data and one taken for the checksum. For two ELF segments data starts
    // at 0x74, so with four bytes in the first, the second starts at 0x78.
    const std::vector<Bad> cases{
        {"hex checksum", F::IntelHex,
         bytes_of(kHexData + ":10001000000102030405060708090A0B0C0D0E0F69\n" + kHexEnd), kQuellard,
         "line 2: checksum 0x69, the record needs 0x68 (address 0x00000010)"},
        {"hex digit", F::IntelHex,
         bytes_of(":100000000001020304050607080X0A0B0C0D0E0F78\n" + kHexEnd), kQuellard,
         "line 1: 'X' is no hexadecimal digit"},
        {"hex odd digits", F::IntelHex, bytes_of(kHexData + ":0000000\n" + kHexEnd), kQuellard,
         "line 2: an odd number of hexadecimal digits (7)"},
        {"hex no colon", F::IntelHex, bytes_of(kHexData + "10000000\n" + kHexEnd), kQuellard,
         "line 2: a record starts with ':', not '1'"},
        {"hex length", F::IntelHex,
         bytes_of(":0F000000000102030405060708090A0B0C0D0E0F79\n" + kHexEnd), kQuellard,
         "line 1: the length byte says 15 data bytes, the line has 16"},
        {"hex short record", F::IntelHex, bytes_of(":00000001\n"), kQuellard,
         "line 1: too short for a record (4 bytes)"},
        {"hex linear address of one byte", F::IntelHex, bytes_of(":0100000400FB\n" + kHexEnd),
         kQuellard, "line 1: an extended linear address record carries 2 bytes, not 1"},
        {"hex end with data", F::IntelHex, bytes_of(kHexData + ":01000001AA54\n"), kQuellard,
         "line 2: an end-of-file record carries 0 bytes, not 1"},
        {"hex unknown type", F::IntelHex, bytes_of(":00000006FA\n" + kHexEnd), kQuellard,
         "line 1: record type 0x06 is not Intel HEX's"},
        {"hex overlap", F::IntelHex, bytes_of(kHexData + ":02000800AABB91\n" + kHexEnd), kQuellard,
         "line 2: address 0x00000008 is given twice, line 1 gave it first"},
        {"hex overlap from below, across a 64-byte boundary", F::IntelHex,
         bytes_of(":10004000000102030405060708090A0B0C0D0E0F38\n"
                  ":10003800000102030405060708090A0B0C0D0E0F40\n" +
                  kHexEnd),
         kQuellard, "line 2: address 0x00000040 is given twice, line 1 gave it first"},
        {"hex outside QUELLINE", F::IntelHex, bytes_of(":01800000AAD5\n" + kHexEnd), kQuelline,
         "line 1: address 0x00008000" + kRanges32},
        {"hex running out of QUELLINE", F::IntelHex,
         bytes_of(":107FF800000102030405060708090A0B0C0D0E0F01\n" + kHexEnd), kQuelline,
         "line 1: address 0x00008000" + kRanges32},
        {"hex outside QUELLARD's chip addresses", F::IntelHex,
         bytes_of(":020000041001E9\n:01000000AA55\n" + kHexEnd), kQuellard,
         "line 2: address 0x10010000" + kRanges64},
        {"hex past 4 GB", F::IntelHex, bytes_of(":02000004FFFFFC\n:02FFFF00AABB9B\n" + kHexEnd),
         kQuellard, "line 2: address 0xFFFFFFFF" + kRanges64},
        {"hex both ranges", F::IntelHex,
         bytes_of(kHexData + ":020000041000EA\n:01002000AA35\n" + kHexEnd), kQuellard,
         "line 3: address 0x10000020 is a chip address, line 1 gave a flash offset (address "
         "0x00000000): a file uses one or the other"},
        {"hex record after the end", F::IntelHex, bytes_of(kHexData + kHexEnd + kHexData),
         kQuellard, "line 3: a record after the end-of-file record of line 2"},
        {"hex cut inside a record", F::IntelHex, bytes_of(kHexData + kHexData.substr(0, 21)),
         kQuellard, "line 2: the length byte says 16 data bytes, the line has 5"},
        {"hex linear offsets do not wrap", F::IntelHex,
         bytes_of(":020000040000FA\n:02FFFF00ABCD88\n" + kHexEnd), kQuellard,
         "line 2: address 0x00010000" + kRanges64},
        {"hex cut after a whole record", F::IntelHex, bytes_of(kHexData), kQuellard,
         "line 1: the file ends without an end-of-file record: cut short?"},
        {"hex without data", F::IntelHex, bytes_of(":020000041000EA\n" + kHexEnd), kQuellard,
         "line 2: the file gives no data before its end"},

        {"srec checksum", F::MotorolaSRecord,
         bytes_of("S00600004844521B\nS1130010000102030405060708090A0B0C0D0E0F65\nS9030000FC\n"),
         kQuellard, "line 2: checksum 0x65, the record needs 0x64 (address 0x00000010)"},
        {"srec count byte", F::MotorolaSRecord,
         bytes_of("S1120000000102030405060708090A0B0C0D0E0F74\nS9030000FC\n"), kQuellard,
         "line 1: the count byte says 18 bytes after it, the line has 19"},
        {"srec type S4", F::MotorolaSRecord, bytes_of("S40600004844521B\nS9030000FC\n"), kQuellard,
         "line 1: 'S' and '4' is no record type"},
        {"srec too short for its address", F::MotorolaSRecord,
         bytes_of("S30400000AF1\nS9030000FC\n"), kQuellard,
         "line 1: an S3 record holds at least 5 bytes after its count, not 4"},
        {"srec wrong S5 count", F::MotorolaSRecord,
         bytes_of("S1040000AA51\nS5030002FA\nS9030000FC\n"), kQuellard,
         "line 2: the count record says 2 data records, the file has 1 before it"},
        {"srec end with data", F::MotorolaSRecord, bytes_of("S1040000AA51\nS904000000FB\n"),
         kQuellard, "line 2: an S9 record carries no data"},
        {"srec overlap", F::MotorolaSRecord, bytes_of("S1050010AABB85\nS1040011CC1E\nS9030000FC\n"),
         kQuellard, "line 2: address 0x00000011 is given twice, line 1 gave it first"},
        {"srec outside QUELLINE", F::MotorolaSRecord,
         bytes_of("S30910007FFE010203045F\nS70500000000FA\n"), kQuelline,
         "line 1: address 0x10008000" + kRanges32},
        {"srec both ranges", F::MotorolaSRecord,
         bytes_of("S30810000000AABBCCB6\nS1040100AA50\nS9030000FC\n"), kQuellard,
         "line 2: address 0x00000100 is a flash offset, line 1 gave a chip address (address "
         "0x10000000): a file uses one or the other"},
        {"srec after the end", F::MotorolaSRecord,
         bytes_of("S1040000AA51\nS9030000FC\nS1040001AA50\n"), kQuellard,
         "line 3: a record after the end record of line 2"},
        {"srec without end", F::MotorolaSRecord, bytes_of("S00600004844521B\nS1040000AA51\n"),
         kQuellard, "line 2: the file ends without an end record (S7, S8 or S9): cut short?"},
        {"srec without data", F::MotorolaSRecord, bytes_of("S00600004844521B\nS9030000FC\n"),
         kQuellard, "line 2: the file gives no data before its end"},

        {"elf overlap of two segments", F::Elf,
         make_elf({{1, 0x10000000, {1, 2, 3, 4}}, {1, 0x10000002, {5, 6}}}), kQuelline,
         "offset 0x78: address 0x10000002 is given twice, offset 0x76 gave it first"},
        {"elf overlap from below", F::Elf,
         make_elf({{1, 0x10000040, {1, 2, 3, 4}}, {1, 0x1000003E, {5, 6, 7, 8}}}), kQuelline,
         "offset 0x7A: address 0x10000040 is given twice, offset 0x74 gave it first"},
        {"elf segment running out of QUELLINE", F::Elf, make_elf({{1, 0x10007FFE, {1, 2, 3, 4}}}),
         kQuelline, "offset 0x56: address 0x10008000" + kRanges32},
        {"elf segment outside QUELLARD", F::Elf, make_elf({{1, 0x08000000, {1}}}), kQuellard,
         "offset 0x54: address 0x08000000" + kRanges64},
        {"elf both ranges", F::Elf, make_elf({{1, 0x0, {1}}, {1, 0x10000001, {2}}}), kQuellard,
         "offset 0x75: address 0x10000001 is a chip address, offset 0x74 gave a flash offset "
         "(address 0x00000000): a file uses one or the other"},
        {"elf nothing in the file", F::Elf, make_elf({{1, 0x10000000, {}}, {6, 0x0, {1}}}),
         kQuellard, "offset 0x34: no loadable segment holds a byte of the file"},
        {"elf object file", F::Elf, make_elf({{1, 0, {1}}}, 1), kQuellard,
         "offset 0x10: ELF type 1, not a linked executable (2)"},
        {"elf of another machine", F::Elf, make_elf({{1, 0, {1}}}, 2, 3), kQuellard,
         "offset 0x12: machine 3, not ARM (40)"},
    };
    expect_refused(cases);
}

TEST(ImageDecode, ElfHeadersLyingAboutTheFileAreRefused) {
    // One header, one program header and four data bytes: 52 + 32 + 4 = 88, the 0x58 that the
    // texts below give as the file's size.
    Bytes elf = make_elf({{1, 0x10000000, {1, 2, 3, 4}}});
    // Patches a copy, so each case has a single false field and the others stay valid.
    const auto with = [&](std::size_t at, std::uint32_t value) {
        Bytes copy = elf;
        put32(copy, at, value);
        return copy;
    };
    Bytes sixty_four = elf;
    // Byte 4 is the class, where 2 means 64-bit; byte 5, changed below, is the byte order, where 2
    // means big-endian.
    sixty_four[4] = 2;
    Bytes big_endian = elf;
    big_endian[5] = 2;
    // The huge values catch sums done in 32 bits: 0xFFFFFFF0 + 32 would wrap to 0x10 and seem to
    // lie inside the file. Where an offset points beyond the file, the text names the file's end,
    // 0x58, instead. The last case writes two 16-bit fields at once: 0x0034 keeps the header size
    // at 52 and 0x0010 makes the program header size 16.
    const std::vector<Bad> cases{
        {"64-bit", ImageFormat::Elf, sixty_four, kQuellard,
         "offset 0x4: not a 32-bit ELF file (class 2)"},
        {"big-endian", ImageFormat::Elf, big_endian, kQuellard,
         "offset 0x5: not a little-endian ELF file (data 2)"},
        {"program headers beyond the file", ImageFormat::Elf, with(28, 0xFFFFFFF0), kQuellard,
         "offset 0x58: program header 0 runs past the end of the file (0x58 bytes)"},
        {"a segment's offset beyond the file", ImageFormat::Elf, with(52 + 4, 0xFFFFFFFF),
         kQuellard,
         "offset 0x58: segment 0 (0x4 bytes, address 0x10000000) runs past the end "
         "of the file (0x58 bytes)"},
        {"a segment's size beyond the file", ImageFormat::Elf, with(52 + 16, 0xFFFFFFFF), kQuellard,
         "offset 0x54: segment 0 (0xFFFFFFFF bytes, address 0x10000000) runs past "
         "the end of the file (0x58 bytes)"},
        {"program headers of 16 bytes", ImageFormat::Elf, with(40, 0x00100034), kQuellard,
         "offset 0x2A: program headers of 16 bytes, not 32"},
    };
    expect_refused(cases);
}

}  // namespace
}  // namespace quell
