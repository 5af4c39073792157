// The encoder's files read back by another PNG reader: Python's zlib
// inflates the image data and checks every chunk's CRC, so a wrong block
// header, length or checksum fails here as it would in a viewer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/testing/png_image.h"
#include "common/testing/run_process.h"
#include "common/testing/temp_dir.h"

namespace quell::testing {
namespace {

// Reads PATH, prints "WIDTH HEIGHT" and the pixels as hexadecimal RGB
// triplets a row a line; fails on a bad signature, chunk CRC or stream.
const char* const kReader = R"(
import struct, sys, zlib
data = open(sys.argv[1], "rb").read()
assert data[:8] == b"\x89PNG\r\n\x1a\n", "signature"
at, idat, width, height = 8, b"", 0, 0
while at < len(data):
    (length,) = struct.unpack(">I", data[at:at + 4])
    kind = data[at + 4:at + 8]
    body = data[at + 8:at + 8 + length]
    (crc,) = struct.unpack(">I", data[at + 8 + length:at + 12 + length])
    assert zlib.crc32(kind + body) == crc, "CRC of " + kind.decode()
    if kind == b"IHDR":
        width, height, depth, colour, _, _, _ = struct.unpack(">IIBBBBB", body)
        assert (depth, colour) == (8, 2), "RGB, 8 bits"
    elif kind == b"IDAT":
        idat += body
    at += 12 + length
raw = zlib.decompress(idat)
stride = 1 + 3 * width
assert len(raw) == stride * height, "size of the image data"
print(width, height)
for y in range(height):
    row = raw[y * stride:(y + 1) * stride]
    assert row[0] == 0, "filter type"
    print(row[1:].hex())
)";

Image pattern(int width, int height) {
    Image image{width, height, {}};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            image.pixels.push_back(
                static_cast<std::uint32_t>((x * 0x010307 + y * 0x0B0D11) ^ (x * y)) & 0xFFFFFFU);
        }
    }
    return image;
}

std::string expected_text(const Image& image) {
    std::string text = std::to_string(image.width) + " " + std::to_string(image.height) + "\n";
    static const char* const kHex = "0123456789abcdef";
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            const std::uint32_t p = image.at(x, y);
            for (int shift = 20; shift >= 0; shift -= 4) text += kHex[(p >> shift) & 0xFU];
        }
        text += '\n';
    }
    return text;
}

TEST(PngEncoder, WritesFilesThatZlibReadsBackPixelForPixel) {
    // Sizes around the stored blocks' 65,535 bytes: a row is 1 + 3 * width
    // bytes, so 28 x 771 fills one block exactly and 28 x 1542 two.
    struct Size {
        int width;
        int height;
    };
    const std::vector<Size> sizes = {{1, 1}, {3, 2}, {28, 771}, {28, 772}, {28, 1542}, {640, 130}};
    TempDir dir;
    for (const Size& s : sizes) {
        SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height));
        const Image image = pattern(s.width, s.height);
        const std::string path = dir.path("image.png");
        ASSERT_TRUE(write_png(image, path));
        const ProcessResult read = RunProcess({"/usr/bin/python3", "-c", kReader, path});
        ASSERT_EQ(read.exit_code, 0) << read.err;
        EXPECT_TRUE(read.out == expected_text(image)) << read.out.substr(0, 200);
    }
}

TEST(PngEncoder, ReportsAFileItCannotWrite) {
    TempDir dir;
    EXPECT_FALSE(write_png(pattern(2, 2), dir.path("no-such-folder/image.png")));
}

}  // namespace
}  // namespace quell::testing
