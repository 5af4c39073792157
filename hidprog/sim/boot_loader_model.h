// The simulated HID boot loader as a pure device model: feature reports in,
// answer reports out, and the flash they change. No thread, no descriptor,
// no clock, no faults (fault shaping sits beside it); the same model runs
// in process and behind an emulated kernel device.
//
// Programming ANDs the data into the flash, as NOR flash does: a bit can
// only go from 1 to 0 until the next erase. After an erase the flash holds
// exactly what was written, and the update's last short write, which carries
// 0xFF for bytes already programmed, leaves them as they are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quell::hidsim {

// The report layout as the boot loader reads it. Kept apart from the host's
// own constants so that a wrong value on either side shows in the tests.
inline constexpr std::uint8_t kDataReportId = 1;
inline constexpr std::uint8_t kCommandReportId = 2;
inline constexpr std::uint8_t kCmdMassErase = 0xA7;
inline constexpr std::uint8_t kCmdWrite = 0xA8;
inline constexpr std::uint8_t kCmdExit = 0xA9;
inline constexpr std::uint8_t kCmdRead = 0xAA;
inline constexpr std::size_t kAddressOffset = 2;
inline constexpr std::size_t kLengthOffset = 6;
inline constexpr std::size_t kDataOffset = 12;
inline constexpr std::uint32_t kBlockLength = 256;
inline constexpr std::uint32_t kShortWriteLength = 32;

class BootLoaderModel {
public:
    // flash_size a positive multiple of 256 (65536 or 32768 for the two
    // parts); the flash starts erased (0xFF). Throws std::invalid_argument
    // for any other size.
    explicit BootLoaderModel(std::uint32_t flash_size);

    // The report descriptor the boot loader presents: one vendor collection
    // whose capabilities meet the programmer's signature.
    static const std::vector<std::uint8_t>& report_descriptor();
    // Its indexed string 1.
    static constexpr std::u16string_view kString1 = u"USB ISP";
    static constexpr std::size_t kReportLength = 268;
    // Bytes 1 to 11 of every answer. Deliberately no echo of the request,
    // so a host that checked them would fail against the simulator.
    static constexpr std::uint8_t kAnswerFill = 0x5A;

    // A feature report from the host, byte 0 the report ID. False when the
    // device refuses it (wrong report length, unknown command, wrong data
    // length for the command, an address off a 256-byte boundary or a range
    // beyond the flash, anything after the exit): the host's send fails.
    bool set_feature(const std::uint8_t* report, std::size_t length);
    // The answer to the last read request, into `report` (byte 0 the report
    // ID asked for, which must be 1). False when there is nothing to answer
    // with or the buffer is not one report long; `report` is then untouched.
    bool get_feature(std::uint8_t* report, std::size_t length);

    const std::vector<std::uint8_t>& flash() const { return flash_; }
    // Overwrites flash bytes from `address` on, for tests that need flash
    // that is not erased. Bytes beyond the flash are dropped.
    void set_flash(std::uint32_t address, const std::vector<std::uint8_t>& bytes);
    bool exited() const { return exited_; }
    // Every report set_feature received, accepted or not, in order.
    const std::vector<std::vector<std::uint8_t>>& received() const { return received_; }
    // Address of the block the next answer carries; none before the first
    // accepted read request.
    std::optional<std::uint32_t> answer_address() const { return answer_address_; }
    // Why the most recent refusal happened, for the adapters' failure texts.
    const std::string& last_refusal() const { return last_refusal_; }

private:
    bool refuse(std::string why);
    bool check_range(std::uint32_t address, std::uint32_t length, std::uint32_t expected_length);
    bool program(const std::uint8_t* report, std::uint32_t expected_length);

    std::vector<std::uint8_t> flash_;
    std::vector<std::vector<std::uint8_t>> received_;
    std::vector<std::uint8_t> answer_;
    std::optional<std::uint32_t> answer_address_;
    std::string last_refusal_;
    bool exited_ = false;
};

}  // namespace quell::hidsim
