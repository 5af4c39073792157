#include "uartprog/core/image.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "common/crc16.h"
#include "common/image_read.h"
#include "uartprog/core/log.h"

namespace quell::uart {

bool load_image(Image& image, const Part& part, const char* path, const Sinks& sinks) {
    sinks.events.on_event(ImageOpening{path});
    const auto cannot_load = [&](Refusal why, int error_number) {
        sinks.events.on_event(ImageRefused{path, why, error_number});
        sinks.messages.message_box(std::string("Cannot open file: ") + path, "Load Error");
        return false;
    };
    // Only a regular file is an image (common/image_read.h): a FIFO would
    // block the window's thread in the open, and /dev/zero would read a full
    // flash of zeros past the size limit. A raw binary is read at most the
    // part's flash and a byte more, and judged by what was read: the size at
    // the open is no limit on what a file that grows meanwhile would give.
    // Into a buffer of its own, so that a refusal leaves the previous image
    // in force.
    std::vector<std::uint8_t> bytes(FLASH_SIZE);
    const auto flash = static_cast<std::uint32_t>(part.flash_size);
    const ImageRead read = ReadImageFile(path, bytes, flash, flash);
    switch (read.fault) {
        case ImageReadFault::None:
            break;
        case ImageReadFault::CannotOpen:
            return cannot_load(Refusal::CannotOpen, 0);
        case ImageReadFault::CannotRead:
            return cannot_load(Refusal::CannotRead, read.error_number);
        case ImageReadFault::Refused:
            sinks.events.on_event(ImageRefused{path, Refusal::Undecodable, 0, read.refusal});
            sinks.messages.message_box(ImageRefusalText(path, read), "Load Error");
            return false;
    }
    // A decoded image's extent is bounded by the part's flash already (the
    // decoder refuses a byte outside it); the size test is a raw file's.
    if (!read.decoded() && read.count > flash) {
        sinks.events.on_event(ImageRefused{path, Refusal::TooLarge});
        log_append(sinks.log, "File size error !!");
        return false;
    }
    std::copy(bytes.begin(), bytes.end(), image.image_buf.begin());
    const std::uint16_t crc = ComputeCrc16(image.image_buf.data(), FLASH_SIZE, 0xFFFF, 0x0000);
    char sum[8];
    std::snprintf(sum, sizeof sum, "%04X", static_cast<unsigned>(crc));
    image.image_len = static_cast<std::int32_t>(read.count);
    image.format = read.format;
    image.lowest = static_cast<std::int32_t>(read.lowest);
    sinks.events.on_event(ImageLoaded{path, image.image_len, sum});
    log_printf(sinks.log, "read file: %s\r\n", path);
    if (read.decoded()) log_printf(sinks.log, "  %s\r\n", DecodedImageRange(read).c_str());
    log_printf(sinks.log, "  read size = %5d, CRC16 = %04X\n", image.image_len,
               static_cast<unsigned>(crc));
    return true;
}

}  // namespace quell::uart
