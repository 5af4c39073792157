// An image file as both programmers take it: the first bytes decide what it
// is (common/image_format.h). A raw binary is read as it always was, into
// the buffer from its first byte, at most a limit and a byte more so that
// the caller's size test sees a file too large. Any other format is read
// whole (bounded by kMaxImageFileBytes, judged before it is read) and decoded
// (common/image_decode.h) into the flash contents it gives, laid into the
// buffer at their flash offsets. Only a regular file is read
// (common/regular_file.h). Toolkit-free and platform-free.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "common/image_format.h"

namespace quell {

enum class ImageReadFault {
    None,
    CannotOpen,  // not a regular file, or the system refused it: error_number
    CannotRead,  // a read failed: error_number
    Refused,     // not a raw binary and no image of this flash: refusal
};

struct ImageRead {
    ImageReadFault fault = ImageReadFault::None;
    int error_number = 0;
    // Why a decoded file was refused, naming its line or file offset and
    // the address: the decoder's text, or that the file is too large.
    std::string refusal;
    ImageFormat format = ImageFormat::RawBinary;
    // A raw binary: the bytes read, raw_limit + 1 when the file holds more.
    // A decoded image: its extent, the highest flash offset given + 1.
    std::size_t count = 0;
    // A decoded image: the lowest flash offset it gives a byte for, and
    // whether it gave them as chip addresses (kFlashMapAddress + offset).
    std::uint32_t lowest = 0;
    bool mapped = false;

    bool ok() const { return fault == ImageReadFault::None; }
    bool decoded() const { return ok() && format != ImageFormat::RawBinary; }
};

// Fills `buffer` with 0xFF and reads `path` into it: a raw binary's first
// raw_limit bytes (raw_limit <= buffer.size()), or a decoded image for a
// flash of flash_size bytes (flash_size <= buffer.size()). On a fault the
// buffer's contents are of no use.
ImageRead ReadImageFile(const std::string& path, std::span<std::uint8_t> buffer,
                        std::size_t raw_limit, std::uint32_t flash_size);

// What a person is told of a refused decoded file: "Cannot load PATH: WHY".
std::string ImageRefusalText(const std::string& path, const ImageRead& read);

// "Intel HEX image, flash 0x2000 to 0x2FFF" (the last byte's offset), for
// a decoded image's load line.
std::string DecodedImageRange(const ImageRead& read);

}  // namespace quell
