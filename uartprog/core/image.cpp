#include "uartprog/core/image.h"

#include <cstdio>
#include <string>

#include "common/crc16.h"
#include "common/regular_file.h"
#include "uartprog/core/log.h"

namespace quell::uart {

bool load_image(Image& image, const Part& part, const char* path, const Sinks& sinks) {
    sinks.events.on_event(ImageOpening{path});
    // Only a regular file is an image (common/regular_file.h): a FIFO would
    // block the window's thread in the open, and /dev/zero would read a full
    // flash of zeros past the size limit.
    std::FILE* file = open_regular_file(path);
    if (file == nullptr) {
        sinks.events.on_event(ImageRefused{path, Refusal::CannotOpen});
        sinks.messages.message_box(std::string("Cannot open file: ") + path, "Load Error");
        return false;
    }
    long size = -1;
    if (std::fseek(file, 0, SEEK_END) == 0) size = std::ftell(file);
    std::fseek(file, 0, SEEK_SET);
    // A size that cannot be told is treated as too large: nothing would be
    // known about what gets burned.
    if (size < 0 || size > part.flash_size) {
        sinks.events.on_event(ImageRefused{path, Refusal::TooLarge});
        log_append(sinks.log, "File size error !!");
        std::fclose(file);
        return false;
    }
    image.image_buf.fill(0xFF);
    const std::size_t n = std::fread(image.image_buf.data(), 1, image.image_buf.size(), file);
    const std::uint16_t crc = ComputeCrc16(image.image_buf.data(), FLASH_SIZE, 0xFFFF, 0x0000);
    char sum[8];
    std::snprintf(sum, sizeof sum, "%04X", static_cast<unsigned>(crc));
    image.image_len = static_cast<std::int32_t>(n);
    sinks.events.on_event(ImageLoaded{path, image.image_len, sum});
    log_printf(sinks.log, "read file: %s\r\n", path);
    log_printf(sinks.log, "  read size = %5d, CRC16 = %04X\n", image.image_len,
               static_cast<unsigned>(crc));
    std::fclose(file);
    return true;
}

}  // namespace quell::uart
