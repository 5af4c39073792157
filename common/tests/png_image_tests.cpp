/*
 * Checks the PNG writer in memory, byte by byte: first the two checksums against known values,
 * whole and continued over a split, then the images the encoder must refuse, then the fixed bytes
 * at both ends of an encoded file. The pixel data between them is not examined here.
 */
#include "common/testing/png_image.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace quell::testing {
namespace {

// Values from zlib's own crc32 and adler32.
TEST(PngChecksums, MatchZlibsOnKnownInputs) {
    struct Case {
        std::string bytes;
        std::uint32_t crc;
        std::uint32_t adler;
    };
    const std::vector<Case> cases = {
        {"", 0x00000000U, 0x00000001U},
        {"123456789", 0xCBF43926U, 0x091E01DEU},
        {"Wikipedia", 0xADAAC02EU, 0x11E60398U},
        // A megabyte of 0xFF: Adler-32's sums overflow 32 bits unless
        // reduced often enough.
        {std::string(1000000, '\xff'), 0x13FBDA0DU, 0x3843E1BEU},
    };
    for (const Case& c : cases) {
        // Traces the size, not the bytes, as one input is a megabyte long.
        SCOPED_TRACE(c.bytes.size());
        EXPECT_EQ(crc32(c.bytes.data(), c.bytes.size()), c.crc);
        EXPECT_EQ(adler32(c.bytes.data(), c.bytes.size()), c.adler);
        // Continued over a split, as the chunk CRC is over type and data.
        const std::size_t half = c.bytes.size() / 2;
        // The first half's result seeds the second call. Nine bytes split into 4 and 5; the empty
        // input makes both calls empty, so the seed must come back unchanged.
        EXPECT_EQ(crc32(c.bytes.data() + half, c.bytes.size() - half, crc32(c.bytes.data(), half)),
                  c.crc);
        EXPECT_EQ(
            adler32(c.bytes.data() + half, c.bytes.size() - half, adler32(c.bytes.data(), half)),
            c.adler);
    }
}

TEST(PngEncoder, RefusesAnImageWithoutPixelsOrWithTheWrongNumber) {
    EXPECT_THROW(encode_png(Image{}), std::invalid_argument);
    // Zero times five matches the empty pixel list, so the count alone would not refuse this one.
    EXPECT_THROW(encode_png(Image{0, 5, {}}), std::invalid_argument);
    EXPECT_THROW(encode_png(Image{2, 2, {1, 2, 3}}), std::invalid_argument);
}

TEST(PngEncoder, StartsWithTheSignatureAndAHeaderOfTheImagesSize) {
    // A width of 300 is 0x012C, which fills two bytes and so shows the byte order.
    const std::vector<std::uint8_t> png =
        encode_png(Image{300, 2, std::vector<std::uint32_t>(600)});
    // 33 is the signature's 8 bytes plus a 25-byte header chunk; it keeps the comparisons below
    // inside the buffer.
    ASSERT_GT(png.size(), 33U);
    const std::uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    EXPECT_EQ(std::memcmp(png.data(), signature, 8), 0);
    // Covers length, type and the 13 data bytes, but not the chunk's CRC.
    const std::uint8_t header[] = {0,    0, 0, 13, 'I', 'H', 'D', 'R', 0, 0, 0x01,
                                   0x2C, 0, 0, 0,  2,   8,   2,   0,   0, 0};
    EXPECT_EQ(std::memcmp(png.data() + 8, header, sizeof header), 0);
    // An end chunk has no data, so its CRC is constant.
    const std::uint8_t end[] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    EXPECT_EQ(std::memcmp(png.data() + png.size() - 12, end, 12), 0);
}

}  // namespace
}  // namespace quell::testing
