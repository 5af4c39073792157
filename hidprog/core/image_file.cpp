#include "hidprog/core/image_file.h"

#include <cstdio>

#include "common/crc16.h"

namespace quell::hid {

bool ImageFile::open(const std::string& path) {
    if (!file_.open(path)) {
        error_number_ = file_.error_number();
        return false;
    }
    error_number_ = 0;
    return true;
}

bool ImageFile::read(std::span<std::uint8_t> buffer) {
    if (file_.read_at(buffer.data(), buffer.size(), 0) < 0) {
        error_number_ = file_.error_number();
        return false;
    }
    return true;
}

std::optional<std::size_t> ImageFile::read_start(std::span<std::uint8_t> buffer) {
    const std::int64_t n = file_.read_start(buffer.data(), buffer.size());
    if (n < 0) {
        error_number_ = file_.error_number();
        return std::nullopt;
    }
    return static_cast<std::size_t>(n);
}

void ImageFile::close() { file_.close(); }

ImageRead LoadImageFile(const std::string& path, std::span<std::uint8_t, CRC_SPAN> buffer,
                        std::size_t image_size) {
    return ReadImageFile(path, buffer, image_size, static_cast<std::uint32_t>(image_size));
}

std::uint16_t ChecksumImageCrc(std::span<const std::uint8_t, CRC_SPAN> buffer) {
    return ComputeCrc16(buffer.data(), static_cast<std::uint32_t>(buffer.size()), 0xFFFF, 0x0000);
}

std::string FormatCrcText(std::uint16_t crc) {
    char text[8];
    std::snprintf(text, sizeof text, "%4X", static_cast<unsigned>(crc));
    return std::string(text) + "h";
}

}  // namespace quell::hid
