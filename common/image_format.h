// Which kind of file an image is, from its first bytes: an Intel HEX,
// Motorola S-record or ELF file taken for a raw binary would put its text or
// headers into the flash, so each goes to its reader (common/image_decode.h).
// Pure: no I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quell {

enum class ImageFormat {
    RawBinary,  // none of the others: taken as it is
    IntelHex,
    MotorolaSRecord,
    Elf,
};

// How many leading bytes ImageFormatOf looks at; pass at least this many
// where the file has them (fewer from a shorter file).
inline constexpr std::size_t kImageFormatProbeBytes = 1024;

// Recognises the format by content alone, whatever the file is called.
// Text formats are recognised only when the first record has the format's
// shape (a whole first record must also have its length right; its checksum
// is the reader's to judge, by its line), so a binary that merely starts
// with ':' or 'S' stays a binary.
ImageFormat ImageFormatOf(std::span<const std::uint8_t> head);

// "Intel HEX", "Motorola S-record", "ELF", "raw binary".
std::string_view ImageFormatName(ImageFormat format);

}  // namespace quell
