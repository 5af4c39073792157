// Reports built byte by byte for the simulator's tests, from the report
// layout itself rather than from the host's builders, so that the tests of
// the device and of the host cannot share one mistake.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quell::hidsim::reports {

inline constexpr std::size_t kReportLength = 268;

inline std::vector<std::uint8_t> report(std::uint8_t id, std::uint8_t command,
                                        std::uint32_t address = 0, std::uint32_t length = 0) {
    std::vector<std::uint8_t> bytes(kReportLength, 0);
    bytes[0] = id;
    bytes[1] = command;
    bytes[2] = static_cast<std::uint8_t>(address >> 24);
    bytes[3] = static_cast<std::uint8_t>(address >> 16);
    bytes[4] = static_cast<std::uint8_t>(address >> 8);
    bytes[5] = static_cast<std::uint8_t>(address);
    bytes[6] = static_cast<std::uint8_t>(length >> 24);
    bytes[7] = static_cast<std::uint8_t>(length >> 16);
    bytes[8] = static_cast<std::uint8_t>(length >> 8);
    bytes[9] = static_cast<std::uint8_t>(length);
    return bytes;
}

inline std::vector<std::uint8_t> mass_erase() { return report(2, 0xA7); }
inline std::vector<std::uint8_t> exit_report() { return report(2, 0xA9); }
inline std::vector<std::uint8_t> read_request(std::uint32_t address) {
    return report(2, 0xAA, address, 256);
}

// `data` lands in bytes 12 onwards (256 bytes for a block, 32 for the short write).
inline std::vector<std::uint8_t> with_data(std::vector<std::uint8_t> bytes,
                                           const std::vector<std::uint8_t>& data) {
    for (std::size_t i = 0; i < data.size() && 12 + i < bytes.size(); ++i) bytes[12 + i] = data[i];
    return bytes;
}

inline std::vector<std::uint8_t> block_write(std::uint32_t address,
                                             const std::vector<std::uint8_t>& data) {
    return with_data(report(1, 0xA8, address, 256), data);
}

inline std::vector<std::uint8_t> short_write(const std::vector<std::uint8_t>& data) {
    return with_data(report(2, 0xA8, 0, 32), data);
}

// `count` bytes counting up from `first`, wrapping at 256.
inline std::vector<std::uint8_t> counting(std::size_t count, std::uint8_t first = 0) {
    std::vector<std::uint8_t> bytes(count);
    for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(first + i);
    return bytes;
}

}  // namespace quell::hidsim::reports
