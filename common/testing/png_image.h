// Pictures a test keeps, as PNG files any viewer opens: the window
// driver's screenshots. The encoder is the smallest a PNG reader takes:
// 8-bit RGB, no filtering, the pixels in stored (uncompressed) deflate
// blocks. A screenshot of a window is a few hundred kilobytes that way,
// which test artefacts can afford, and nothing outside the project is
// needed to write one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quell::testing {

// Pixels in rows from the top, each 0xRRGGBB.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;  // width * height

    std::uint32_t at(int x, int y) const {
        return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                      static_cast<std::size_t>(x)];
    }
};

// The checksums PNG and zlib use, over `size` bytes, continued from `seed`
// (the value of the bytes before; the defaults start afresh).
std::uint32_t crc32(const void* data, std::size_t size, std::uint32_t seed = 0);
std::uint32_t adler32(const void* data, std::size_t size, std::uint32_t seed = 1);

// The whole PNG file of `image`. Throws std::invalid_argument for an image
// whose size and pixels disagree, or that PNG cannot hold (no pixels).
std::vector<std::uint8_t> encode_png(const Image& image);

// encode_png written to `path`; false when the file cannot be written.
bool write_png(const Image& image, const std::string& path);

}  // namespace quell::testing
