#include "hidprog/core/block_compare.h"

#include <cstdio>

namespace quell::hid {

std::optional<std::size_t> FirstDifference(std::span<const std::uint8_t, ISP_BLOCK_SIZE> expected,
                                           const IspReport& answer) {
    for (std::size_t k = 0; k < ISP_BLOCK_SIZE; ++k) {
        if (answer[ISP_DATA_OFFSET + k] != expected[k]) return k;
    }
    return std::nullopt;
}

namespace {

std::string mismatch_text(const char* prefix, std::size_t offset, std::uint8_t image_byte,
                          std::size_t index, std::uint8_t answer_byte) {
    char text[128];
    std::snprintf(text, sizeof text, "%spBuffer[%zx]:%x \n GetFeature_Buffer[%zx]:%x \n", prefix,
                  offset, static_cast<unsigned>(image_byte), index,
                  static_cast<unsigned>(answer_byte));
    return text;
}

}  // namespace

std::string VerifyMismatchText(std::size_t offset, std::uint8_t image_byte, std::size_t index,
                               std::uint8_t answer_byte) {
    return mismatch_text("CheckSum Fail! ", offset, image_byte, index, answer_byte);
}

std::string UpdateMismatchText(std::size_t offset, std::uint8_t image_byte, std::size_t index,
                               std::uint8_t answer_byte) {
    return mismatch_text("", offset, image_byte, index, answer_byte);
}

}  // namespace quell::hid
