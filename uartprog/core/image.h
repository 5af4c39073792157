// The one image the programmer works on, in a 64 KB buffer of 0xFF: a raw
// *.bin file from its first byte, or the flash contents an Intel HEX,
// S-record or ELF file gives, at their flash offsets.
#pragma once

#include <array>
#include <cstdint>

#include "common/image_format.h"
#include "common/part.h"
#include "uartprog/core/sinks.h"

namespace quell::uart {

// Both parts are driven over a 64 KB address space: the image buffer, the
// checksum range, the end of flash for clipping and for the page erase. A
// part's own flash size only limits the image file.
inline constexpr std::int32_t FLASH_SIZE = 65536;

struct Image {
    std::array<std::uint8_t, FLASH_SIZE> image_buf{};  // all zero until a file loads
    std::int32_t image_len = 0;
    // A raw binary's byte 0 belongs at the chip's start address. A decoded
    // file's bytes are flash contents: index = flash offset, image_len the
    // highest offset given + 1, `lowest` the lowest; the burn takes the
    // flash from the start address on and refuses data below it.
    ImageFormat format = ImageFormat::RawBinary;
    std::int32_t lowest = 0;
    bool absolute() const { return format != ImageFormat::RawBinary; }
};

// Reports the path, size and CRC-16 as events and in the log. On any
// failure the previous image stays in force.
bool load_image(Image& image, const Part& part, const char* path, const Sinks& sinks);

}  // namespace quell::uart
