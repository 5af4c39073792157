// The read-back check of Verify and of the update: one block of the image
// against the data bytes of one read answer, and the texts that name the
// first difference.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "hidprog/core/isp_reports.h"

namespace quell::hid {

// The first index k, 0 to 255 in order, where the answer's data byte k
// (report byte 12 + k) differs from expected[k].
std::optional<std::size_t> FirstDifference(std::span<const std::uint8_t, ISP_BLOCK_SIZE> expected,
                                           const IspReport& answer);

// "CheckSum Fail! pBuffer[%x]:%x \n GetFeature_Buffer[%x]:%x \n" (Verify).
std::string VerifyMismatchText(std::size_t offset, std::uint8_t image_byte, std::size_t index,
                               std::uint8_t answer_byte);
// "pBuffer[%x]:%x \n GetFeature_Buffer[%x]:%x \n" (Auto Update).
std::string UpdateMismatchText(std::size_t offset, std::uint8_t image_byte, std::size_t index,
                               std::uint8_t answer_byte);

}  // namespace quell::hid
