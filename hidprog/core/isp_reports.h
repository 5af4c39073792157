// The boot loader's feature reports: 268 bytes, byte 0 the report ID,
// big-endian fields. A builder writes only the bytes its command owns; the
// rest of the buffer goes out as the previous command left it, which the
// boot loader has always been sent, so it is kept.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace quell::hid {

inline constexpr std::uint8_t COMMAND_REPORT_ID = 2;
inline constexpr std::uint8_t DATA_REPORT_ID = 1;
inline constexpr std::size_t ISP_REPORT_LENGTH = 268;

inline constexpr std::uint8_t ISP_CMD_MASS_ERASE = 0xA7;
inline constexpr std::uint8_t ISP_CMD_WRITE = 0xA8;
inline constexpr std::uint8_t ISP_CMD_EXIT = 0xA9;
inline constexpr std::uint8_t ISP_CMD_READ = 0xAA;

inline constexpr std::size_t ISP_BLOCK_SIZE = 256;
inline constexpr std::size_t ISP_SHORT_WRITE_SIZE = 32;
// Where the payload of a write, and the flash bytes of a read answer, begin.
inline constexpr std::size_t ISP_DATA_OFFSET = 12;

using IspReport = std::array<std::uint8_t, ISP_REPORT_LENGTH>;

// Bytes 0, 1 and 10.
void WriteMassEraseReport(IspReport& report);
// Bytes 0 to 10, and the block at 12 to 267.
void WriteBlockWriteReport(IspReport& report, std::uint32_t address,
                           std::span<const std::uint8_t, ISP_BLOCK_SIZE> data);
// Bytes 0 to 10 (address 0, length 32), and the data at 12 to 43.
void WriteShortWriteReport(IspReport& report,
                           std::span<const std::uint8_t, ISP_SHORT_WRITE_SIZE> data);
// Bytes 0 to 10.
void WriteReadRequestReport(IspReport& report, std::uint32_t address);
// Bytes 0 and 1 only: the exit carries whatever address and length came before.
void WriteExitReport(IspReport& report);

// The answer buffer before a fetch: byte 0 DATA_REPORT_ID, bytes 1 to 10 those
// of the read request just sent.
void PrepareReadAnswer(IspReport& answer, const IspReport& request);

}  // namespace quell::hid
