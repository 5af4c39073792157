/*
 * Builds a PNG in memory and writes it to a file. The pixels are unpacked into rows of bytes,
 * wrapped in a zlib stream that ends in an Adler-32, and framed as chunks that each end in a
 * CRC-32. Nothing is compressed, so the file is slightly larger than its raw rows.
 */
#include "common/testing/png_image.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <stdexcept>

namespace quell::testing {

namespace {

// Entry n is what eight shift steps of the bit-reversed CRC polynomial make of byte n. For n =
// 128, seven shifts leave 1 and the eighth gives 0xEDB88320.
std::array<std::uint32_t, 256> make_crc_table() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1U) != 0 ? 0xEDB88320U ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}

// Most significant byte first, as PNG's fields and zlib's closing checksum both need.
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 24));
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

// Length, type, data and the CRC over type and data.
void put_chunk(std::vector<std::uint8_t>& out, const char (&type)[5],
               const std::vector<std::uint8_t>& data) {
    put_u32(out, static_cast<std::uint32_t>(data.size()));
    // An index, not a pointer, because the inserts below may reallocate the buffer.
    const std::size_t type_at = out.size();
    // The fifth character of the array is the terminating NUL and stays out.
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    put_u32(out, crc32(out.data() + type_at, 4 + data.size()));
}

// A zlib stream of stored blocks (at most 65,535 bytes each).
std::vector<std::uint8_t> zlib_stored(const std::vector<std::uint8_t>& raw) {
    std::vector<std::uint8_t> z;
    // Five bytes of header per block; the 16 covers the last block's header, the two bytes of zlib
    // header and the four of checksum.
    z.reserve(raw.size() + raw.size() / 65535 * 5 + 16);
    z.push_back(0x78);  // deflate, 32 KB window
    z.push_back(0x01);  // no dictionary, fastest; 0x7801 is a multiple of 31
    std::size_t at = 0;
    // Runs at least once, so empty input still gets the final block a deflate stream must have.
    // 70,000 bytes make blocks of 65,535 and 4,465, and only the second is marked last.
    do {
        const std::size_t n = std::min<std::size_t>(65535, raw.size() - at);
        const bool last = at + n == raw.size();
        z.push_back(last ? 1 : 0);  // BFINAL, BTYPE 00 (stored)
        // The length and its complement go low byte first, unlike put_u32: 4,465 (0x1171) is
        // written 71 11 8E EE.
        z.push_back(static_cast<std::uint8_t>(n));
        z.push_back(static_cast<std::uint8_t>(n >> 8));
        z.push_back(static_cast<std::uint8_t>(~n));
        z.push_back(static_cast<std::uint8_t>(~n >> 8));
        z.insert(z.end(), raw.begin() + static_cast<std::ptrdiff_t>(at),
                 raw.begin() + static_cast<std::ptrdiff_t>(at + n));
        at += n;
    } while (at < raw.size());
    put_u32(z, adler32(raw.data(), raw.size()));
    return z;
}

}  // namespace

std::uint32_t crc32(const void* data, std::size_t size, std::uint32_t seed) {
    static const std::array<std::uint32_t, 256> table = make_crc_table();
    const auto* p = static_cast<const std::uint8_t*>(data);
    // Inverting here undoes the inversion of the returned value, so an earlier result passed as
    // seed carries on where it stopped.
    std::uint32_t c = ~seed;
    for (std::size_t i = 0; i < size; ++i) c = table[(c ^ p[i]) & 0xFFU] ^ (c >> 8);
    return ~c;
}

std::uint32_t adler32(const void* data, std::size_t size, std::uint32_t seed) {
    constexpr std::uint32_t kMod = 65521;
    const auto* p = static_cast<const std::uint8_t*>(data);
    // The low half is the byte sum, the high half the sum of those sums. From seed 1, the single
    // byte 0x61 makes both 0x62, giving 0x00620062.
    std::uint32_t a = seed & 0xFFFFU;
    std::uint32_t b = seed >> 16;
    // 5,552 bytes is the most that cannot overflow b before the reduction.
    while (size > 0) {
        const std::size_t n = std::min<std::size_t>(size, 5552);
        for (std::size_t i = 0; i < n; ++i) {
            a += p[i];
            b += a;
        }
        a %= kMod;
        b %= kMod;
        p += n;
        size -= n;
    }
    return (b << 16) | a;
}

std::vector<std::uint8_t> encode_png(const Image& image) {
    if (image.width <= 0 || image.height <= 0) {
        throw std::invalid_argument("a PNG needs at least one pixel");
    }
    const auto w = static_cast<std::size_t>(image.width);
    const auto h = static_cast<std::size_t>(image.height);
    // The loop below indexes pixels without a check and relies on this.
    if (image.pixels.size() != w * h) {
        throw std::invalid_argument("the image's pixels do not match its size");
    }
    // Each row: filter type 0, then R, G, B.
    std::vector<std::uint8_t> raw;
    raw.reserve(h * (1 + 3 * w));
    for (std::size_t y = 0; y < h; ++y) {
        raw.push_back(0);
        for (std::size_t x = 0; x < w; ++x) {
            const std::uint32_t p = image.pixels[y * w + x];
            // Bits 24 to 31 of a pixel are ignored.
            raw.push_back(static_cast<std::uint8_t>(p >> 16));
            raw.push_back(static_cast<std::uint8_t>(p >> 8));
            raw.push_back(static_cast<std::uint8_t>(p));
        }
    }
    std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<std::uint8_t> header;
    put_u32(header, static_cast<std::uint32_t>(image.width));
    put_u32(header, static_cast<std::uint32_t>(image.height));
    header.push_back(8);  // bits per sample
    header.push_back(2);  // colour type: RGB
    header.push_back(0);  // compression: deflate
    header.push_back(0);  // filter method 0
    header.push_back(0);  // no interlace
    put_chunk(png, "IHDR", header);
    put_chunk(png, "IDAT", zlib_stored(raw));
    put_chunk(png, "IEND", {});
    return png;
}

bool write_png(const Image& image, const std::string& path) {
    // Encoded before the file is opened, so an image that throws leaves an existing file
    // untouched.
    const std::vector<std::uint8_t> png = encode_png(image);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    // Closing flushes what is still buffered; a failure there, or an earlier one in opening or
    // writing, shows in the stream's state tested next.
    out.close();
    return static_cast<bool>(out);
}

}  // namespace quell::testing
