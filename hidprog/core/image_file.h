// Image files and the CRC text the dialog shows. An image comes from outside
// and is hostile: only a regular file is read (common/regular_file.h), so a
// FIFO or a device can neither hang the open nor slip past the size limit
// (it is refused as an open error).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "common/image_read.h"
#include "common/regular_file.h"

namespace quell::hid {

// The displayed CRC-16 always covers 64 KB, in the 32 KB build too.
inline constexpr std::size_t CRC_SPAN = 65536;

class ImageFile {
public:
    ImageFile() = default;
    ~ImageFile() = default;
    ImageFile(const ImageFile&) = delete;
    ImageFile& operator=(const ImageFile&) = delete;

    // False, with error_number() set, when the path cannot be opened or is
    // not a regular file.
    bool open(const std::string& path);
    // The size at the moment it was opened; what read_start gives is the
    // one to judge an image by.
    std::uint64_t size() const { return file_.size(); }
    // Up to buffer.size() bytes from the start of the file into the buffer;
    // what lies past the end of the file is left as it was. False on a read
    // error: a half-read image must not be taken for a short one.
    bool read(std::span<std::uint8_t> buffer);
    // The same, and whether the file holds more than the buffer takes: the
    // count read, buffer.size() + 1 when it holds more, or nothing on a read
    // error. A file that grows after its open is judged by what is there.
    std::optional<std::size_t> read_start(std::span<std::uint8_t> buffer);
    void close();

    int error_number() const { return error_number_; }

private:
    RegularFile file_;
    int error_number_ = 0;
};

// An image as Open File and the production line take it (common/image_read.h)
// into a checksum buffer: a raw binary's first image_size bytes, or the
// flash contents an Intel HEX, S-record or ELF file gives for a flash of
// image_size bytes, the rest 0xFF.
ImageRead LoadImageFile(const std::string& path, std::span<std::uint8_t, CRC_SPAN> buffer,
                        std::size_t image_size);

// CRC-16 (initial 0xFFFF, final XOR 0) of a CRC_SPAN-byte checksum buffer.
std::uint16_t ChecksumImageCrc(std::span<const std::uint8_t, CRC_SPAN> buffer);

// "%4X" followed by "h": " 840h", "   0h".
std::string FormatCrcText(std::uint16_t crc);

}  // namespace quell::hid
