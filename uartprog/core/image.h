// The one image the programmer works on: read from a raw *.bin file into a
// 64 KB buffer of 0xFF.
#pragma once

#include <array>
#include <cstdint>

#include "uartprog/core/profile.h"
#include "uartprog/core/ui_sink.h"

namespace quell::uart {

struct Image {
    std::array<std::uint8_t, FLASH_SIZE> image_buf{};  // all zero until a file loads
    std::int32_t image_len = 0;
};

// Shows the path, size and CRC-16 through the sink and in the log. On any
// failure the previous image stays in force; only the File field changes.
bool load_image(Image& image, const PartProfile& part, const char* path, UiSink& sink);

}  // namespace quell::uart
