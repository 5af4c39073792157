// Which kind of file an image is, from its first bytes: the programmers
// flash raw binaries only, and an Intel HEX, Motorola S-record or ELF file
// taken for one would put its text or headers into the flash. Pure: no I/O.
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
// Text formats are recognised only when the first record is well formed
// (a whole first record must also have its length and checksum right), so a
// binary that merely starts with ':' or 'S' stays a binary.
ImageFormat ImageFormatOf(std::span<const std::uint8_t> head);

// "Intel HEX", "Motorola S-record", "ELF", "raw binary".
std::string_view ImageFormatName(ImageFormat format);

// The command that turns `in` into a raw binary `out`, for example
// "arm-none-eabi-objcopy -I ihex -O binary fw.hex fw.bin"; empty for a raw
// binary. The names are quoted for a POSIX shell where they need it.
std::string ImageConversionCommand(ImageFormat format, std::string_view in, std::string_view out);

// `in` with its extension replaced by ".bin" (or ".bin" added), the natural
// OUT of the conversion.
std::string BinaryNameFor(std::string_view in);

}  // namespace quell
