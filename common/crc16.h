// CRC-16 as every program of the tool set shows it: polynomial 0x1021,
// most significant bit first, no reflection. With initial 0xFFFF and final
// XOR 0 this is the catalogued CRC-16/IBM-3740 (also known as CCITT-FALSE).
#pragma once

#include <array>
#include <cstdint>

namespace quell {

namespace detail {
constexpr std::array<std::uint16_t, 256> MakeCrc16Table() {
    std::array<std::uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned reg = i << 8;
        for (int bit = 0; bit < 8; ++bit) {
            reg = (reg & 0x8000U) != 0 ? (reg << 1) ^ 0x1021U : reg << 1;
        }
        table[i] = static_cast<std::uint16_t>(reg & 0xFFFFU);
    }
    return table;
}
}  // namespace detail

// Computed by the compiler: the table is constant data from the program's
// start and nothing builds it at run time.
inline constexpr std::array<std::uint16_t, 256> Crc16Table = detail::MakeCrc16Table();

static_assert(Crc16Table[0] == 0x0000 && Crc16Table[1] == 0x1021 && Crc16Table[2] == 0x2042 &&
              Crc16Table[3] == 0x3063 && Crc16Table[254] == 0x0ED1 && Crc16Table[255] == 0x1EF0);

// One table look-up per byte. Stateless and thread-safe.
std::uint16_t ComputeCrc16(const std::uint8_t* data, std::uint32_t length, std::uint16_t initial,
                           std::uint16_t final_xor);

}  // namespace quell
