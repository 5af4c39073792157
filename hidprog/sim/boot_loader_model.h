// The simulated HID boot loader as a pure device model: feature reports in,
// answer reports out, and the flash they change. No thread, no descriptor,
// no clock, no faults (fault shaping sits beside it); the same model runs
// in process and behind an emulated kernel device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace quell::hidsim {

class BootLoaderModel {
public:
    // flash_size 65536 or 32768; the flash starts erased (0xFF).
    explicit BootLoaderModel(std::uint32_t flash_size);

    // The report descriptor the boot loader presents: one vendor collection
    // whose capabilities meet the programmer's signature.
    static const std::vector<std::uint8_t>& report_descriptor();
    // Its indexed string 1.
    static constexpr std::u16string_view kString1 = u"USB ISP";
    static constexpr std::size_t kReportLength = 268;

    // A feature report from the host, byte 0 the report ID. False when the
    // device refuses it (wrong length, unknown command, address beyond the
    // flash): the host's send fails.
    bool set_feature(const std::uint8_t* report, std::size_t length);
    // The answer to the last read request, into `report` (byte 0 the report
    // ID asked for). False when there is nothing to answer with.
    bool get_feature(std::uint8_t* report, std::size_t length);

    const std::vector<std::uint8_t>& flash() const { return flash_; }
    bool exited() const { return exited_; }
    // Every report set_feature received, accepted or not, in order.
    const std::vector<std::vector<std::uint8_t>>& received() const { return received_; }

private:
    std::vector<std::uint8_t> flash_;
    std::vector<std::vector<std::uint8_t>> received_;
    std::vector<std::uint8_t> pending_answer_;
    bool exited_ = false;
};

}  // namespace quell::hidsim
