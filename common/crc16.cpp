#include "common/crc16.h"

namespace quell {

std::uint16_t ComputeCrc16(const std::uint8_t* data, std::uint32_t length, std::uint16_t initial,
                           std::uint16_t final_xor) {
    // The register lives in a full-width integer so the loop needs no
    // truncation per byte; bits above 15 never reach the index (masked) or
    // the result (truncated once at the end).
    std::uint32_t reg = initial;
    for (std::uint32_t i = 0; i < length; ++i) {
        const std::uint32_t index = ((reg >> 8) ^ data[i]) & 0xFFU;
        reg = (reg << 8) ^ Crc16Table[index];
    }
    return static_cast<std::uint16_t>((reg ^ final_xor) & 0xFFFFU);
}

}  // namespace quell
