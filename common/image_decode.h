// The images a build makes (Intel HEX, Motorola S-record, ELF) turned into
// the flash contents they describe. The file is hostile: every length,
// offset and address is checked against the bytes really given and against
// the part's flash before anything is laid down, and a refusal says where
// (the line of a text format, the file offset of an ELF) and which address.
// Pure: no I/O, no toolkit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "common/image_format.h"

namespace quell {

// Where the flash lies in the chip's address map (the flash algorithm's
// descriptor gives the same): an image may address its bytes either as flash
// offsets (0 up) or as the chip sees them (0x10000000 up), but every byte of
// one file through the same one of the two.
inline constexpr std::uint32_t kFlashMapAddress = 0x10000000;

// The most a non-raw image file may hold: an ELF with its debugging sections
// or a HEX file's text is several times its image, but a file beyond this is
// no image of a 64 KB flash, and reading it whole would only cost memory.
inline constexpr std::size_t kMaxImageFileBytes = 64u << 20;

struct DecodedImage {
    ImageFormat format = ImageFormat::IntelHex;
    // The flash from offset 0 up to the highest byte the file gives; what
    // the file leaves out is 0xFF (erased flash). Never empty.
    std::vector<std::uint8_t> flash;
    // The lowest flash offset the file gives a byte for.
    std::uint32_t lowest = 0;
    // The file gave chip addresses (kFlashMapAddress + offset).
    bool mapped = false;
};

struct ImageDecodeError {
    // What is wrong and where, for a person: "line 7: checksum 0x3C, the
    // record sums to 0x12 (address 0x00000100)", "offset 0x54: segment 2
    // runs past the end of the file (address 0x10000000)". Names the line or
    // file offset, and the address wherever the fault has one.
    std::string text;
    bool operator==(const ImageDecodeError&) const = default;
};

using ImageDecodeResult = std::variant<DecodedImage, ImageDecodeError>;

// Decodes a whole file of the given format (ImageFormatOf's answer; not
// RawBinary) into the contents of a flash of `flash_size` bytes. Refused:
// a malformed or truncated record or file, a bad checksum, two records or
// segments giving the same byte, a byte outside both of the flash's ranges,
// a file using both ranges, a file giving no byte at all.
ImageDecodeResult DecodeImage(ImageFormat format, std::span<const std::uint8_t> file,
                              std::uint32_t flash_size);

}  // namespace quell
