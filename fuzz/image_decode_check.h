// What the build images' readers promise for any file, checked on both
// parts' flash in one pass: the harnesses of the three formats share it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "common/image_decode.h"
#include "fuzz/harness_check.h"

namespace quell::fuzz {

inline void check_image_decode(const char* harness, ImageFormat format, const std::uint8_t* data,
                               std::size_t size) {
    constexpr std::uint32_t kSmall = 32768;  // QUELLINE
    constexpr std::uint32_t kLarge = 65536;  // QUELLARD
    const std::span<const std::uint8_t> file(data, size);
    const auto large = DecodeImage(format, file, kLarge);
    const auto small = DecodeImage(format, file, kSmall);
    const std::string where = format == ImageFormat::Elf ? "offset 0x" : "line ";
    for (const auto* result : {&large, &small}) {
        if (const auto* error = std::get_if<ImageDecodeError>(result)) {
            // Printed after the file's name: says where, and carries no
            // byte of the file that a terminal would act on.
            QUELL_FUZZ_EXPECT(harness, error->text.starts_with(where));
            QUELL_FUZZ_EXPECT(harness, std::all_of(error->text.begin(), error->text.end(),
                                                   [](char c) { return c >= 0x20 && c < 0x7F; }));
            continue;
        }
        const auto& image = std::get<DecodedImage>(*result);
        const std::uint32_t flash_size = result == &large ? kLarge : kSmall;
        QUELL_FUZZ_EXPECT(harness, image.format == format);
        QUELL_FUZZ_EXPECT(harness, !image.flash.empty() && image.flash.size() <= flash_size);
        QUELL_FUZZ_EXPECT(harness, image.lowest < image.flash.size());
        // What lies below the lowest byte given is erased flash: compared
        // whole, as a byte loop's coverage calls would cost most of a run.
        static const std::vector<std::uint8_t> erased(kLarge, 0xFF);
        QUELL_FUZZ_EXPECT(harness,
                          std::memcmp(image.flash.data(), erased.data(), image.lowest) == 0);
    }
    // The smaller flash takes a file exactly when the larger one does and
    // the image fits the smaller, and then it is the same image.
    const auto* large_image = std::get_if<DecodedImage>(&large);
    const auto* small_image = std::get_if<DecodedImage>(&small);
    QUELL_FUZZ_EXPECT(harness, (small_image != nullptr) ==
                                   (large_image != nullptr && large_image->flash.size() <= kSmall));
    if (small_image != nullptr) {
        QUELL_FUZZ_EXPECT(harness, small_image->flash == large_image->flash &&
                                       small_image->lowest == large_image->lowest &&
                                       small_image->mapped == large_image->mapped);
    }
}

}  // namespace quell::fuzz
