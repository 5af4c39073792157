#include "uartprog/core/image.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "common/crc16.h"
#include "common/regular_file.h"
#include "uartprog/core/log.h"

namespace quell::uart {

bool load_image(Image& image, const Part& part, const char* path, const Sinks& sinks) {
    sinks.events.on_event(ImageOpening{path});
    // Only a regular file is an image (common/regular_file.h): a FIFO would
    // block the window's thread in the open, and /dev/zero would read a full
    // flash of zeros past the size limit.
    RegularFile file;
    const auto cannot_load = [&](Refusal why, int error_number) {
        sinks.events.on_event(ImageRefused{path, why, error_number});
        sinks.messages.message_box(std::string("Cannot open file: ") + path, "Load Error");
        return false;
    };
    if (!file.open(path)) return cannot_load(Refusal::CannotOpen, 0);
    // Read before it is judged, at most the part's flash and a byte more:
    // the size at the open is no limit on what a file that grows meanwhile
    // would give. Into a buffer of its own, so that a refusal leaves the
    // previous image in force.
    std::vector<std::uint8_t> bytes(FLASH_SIZE, 0xFF);
    const std::int64_t n = file.read_start(bytes.data(), static_cast<std::size_t>(part.flash_size));
    if (n < 0) return cannot_load(Refusal::CannotRead, file.error_number());
    if (n > part.flash_size) {
        sinks.events.on_event(ImageRefused{path, Refusal::TooLarge});
        log_append(sinks.log, "File size error !!");
        return false;
    }
    std::copy(bytes.begin(), bytes.end(), image.image_buf.begin());
    const std::uint16_t crc = ComputeCrc16(image.image_buf.data(), FLASH_SIZE, 0xFFFF, 0x0000);
    char sum[8];
    std::snprintf(sum, sizeof sum, "%04X", static_cast<unsigned>(crc));
    image.image_len = static_cast<std::int32_t>(n);
    sinks.events.on_event(ImageLoaded{path, image.image_len, sum});
    log_printf(sinks.log, "read file: %s\r\n", path);
    log_printf(sinks.log, "  read size = %5d, CRC16 = %04X\n", image.image_len,
               static_cast<unsigned>(crc));
    return true;
}

}  // namespace quell::uart
