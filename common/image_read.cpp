#include "common/image_read.h"

#include <algorithm>
#include <cstdio>
#include <variant>
#include <vector>

#include "common/image_decode.h"
#include "common/regular_file.h"

namespace quell {

namespace {

ImageRead failed(ImageReadFault fault, int error_number) {
    ImageRead read;
    read.fault = fault;
    read.error_number = error_number;
    return read;
}

ImageRead refused(ImageFormat format, std::string why) {
    ImageRead read;
    read.fault = ImageReadFault::Refused;
    read.format = format;
    read.refusal = std::move(why);
    return read;
}

// The rest of a file that did not fit the first read, from its start: as
// much as its size at the open says, more if it grew since, never beyond
// kMaxImageFileBytes. A file larger than that is refused before a byte of
// it is held; nothing.
bool read_whole(RegularFile& file, std::vector<std::uint8_t>& text, std::int64_t& n) {
    if (file.size() > kMaxImageFileBytes) {
        n = static_cast<std::int64_t>(kMaxImageFileBytes) + 1;
        return true;
    }
    std::size_t limit = std::max<std::size_t>(static_cast<std::size_t>(file.size()), 1);
    for (;;) {
        text.resize(limit);
        n = file.read_start(text.data(), limit);
        if (n < 0) return false;
        if (static_cast<std::size_t>(n) <= limit) break;
        if (limit >= kMaxImageFileBytes) return true;  // grew past the bound
        limit = std::min(kMaxImageFileBytes, limit * 2);
    }
    text.resize(static_cast<std::size_t>(n));
    return true;
}

}  // namespace

ImageRead ReadImageFile(const std::string& path, std::span<std::uint8_t> buffer,
                        std::size_t raw_limit, std::uint32_t flash_size) {
    RegularFile file;
    if (!file.open(path)) return failed(ImageReadFault::CannotOpen, file.error_number());
    std::fill(buffer.begin(), buffer.end(), std::uint8_t{0xFF});
    raw_limit = std::min(raw_limit, buffer.size());
    // A raw binary costs this one read, as it always did; the format is
    // told from what it brought.
    std::int64_t n = file.read_start(buffer.data(), raw_limit);
    if (n < 0) return failed(ImageReadFault::CannotRead, file.error_number());
    const std::size_t held = std::min(static_cast<std::size_t>(n), raw_limit);
    const ImageFormat format = ImageFormatOf(buffer.first(std::min(held, kImageFormatProbeBytes)));
    ImageRead read;
    read.format = format;
    if (format == ImageFormat::RawBinary) {
        read.count = static_cast<std::size_t>(n);
        return read;
    }

    std::vector<std::uint8_t> text;
    if (static_cast<std::size_t>(n) <= raw_limit) {
        text.assign(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
    } else if (!read_whole(file, text, n)) {
        return failed(ImageReadFault::CannotRead, file.error_number());
    } else if (static_cast<std::size_t>(n) > kMaxImageFileBytes) {
        return refused(format, "larger than " + std::to_string(kMaxImageFileBytes) + " bytes, no " +
                                   std::string(ImageFormatName(format)) + " image of a " +
                                   std::to_string(flash_size) + "-byte flash");
    }
    file.close();
    std::fill(buffer.begin(), buffer.end(), std::uint8_t{0xFF});
    ImageDecodeResult decoded = DecodeImage(format, text, flash_size);
    if (const auto* error = std::get_if<ImageDecodeError>(&decoded)) {
        return refused(format, error->text);
    }
    const DecodedImage& image = std::get<DecodedImage>(decoded);
    // The decoder keeps within flash_size; the buffer is the caller's bound.
    if (image.flash.size() > std::min<std::size_t>(flash_size, buffer.size())) {
        return refused(format,
                       "the image runs past the " + std::to_string(flash_size) + "-byte flash");
    }
    std::copy(image.flash.begin(), image.flash.end(), buffer.begin());
    read.count = image.flash.size();
    read.lowest = image.lowest;
    read.mapped = image.mapped;
    return read;
}

std::string ImageRefusalText(const std::string& path, const ImageRead& read) {
    return "Cannot load " + path + ": " + read.refusal;
}

std::string DecodedImageRange(const ImageRead& read) {
    char range[64];
    const unsigned last = read.count == 0 ? 0u : static_cast<unsigned>(read.count - 1);
    std::snprintf(range, sizeof range, " image, flash 0x%04X to 0x%04X",
                  static_cast<unsigned>(read.lowest), last);
    return std::string(ImageFormatName(read.format)) + range;
}

}  // namespace quell
