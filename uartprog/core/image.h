// The one image the programmer works on: read from a raw *.bin file into a
// 64 KB buffer of 0xFF.
#pragma once

#include <array>
#include <cstdint>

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
};

// Reports the path, size and CRC-16 as events and in the log. On any
// failure the previous image stays in force.
bool load_image(Image& image, const Part& part, const char* path, const Sinks& sinks);

}  // namespace quell::uart
