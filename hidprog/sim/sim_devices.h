// The interfaces a simulated machine lists, in order: the configured decoys,
// then the boot loaders. What each presents (descriptor, string 1, ids) is
// fixed here once, so that the in-process adapter and the emulated kernel
// device show the same machine.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hidprog/core/transport.h"
#include "hidprog/sim/sim_config.h"

namespace quell::hidsim {

struct SimDevice {
    // unique: "sim:decoy-wrong-caps", "sim:boot-loader", "sim:boot-loader-2" (or
    // "board-1", "board-2" under SimConfig::board_names)
    std::string name;
    std::vector<std::uint8_t> report_descriptor;
    std::u16string string1;
    hid::HidAttributes attributes;
    int boot_loader = -1;  // which boot loader (0-based), -1 for a decoy
};

std::vector<SimDevice> sim_devices(const SimConfig& config);

// The descriptor a decoy presents. For Decoy::CapsQueryFails it is cut off
// in the middle of an item, so that no parser can take it.
const std::vector<std::uint8_t>& decoy_descriptor(Decoy decoy);

}  // namespace quell::hidsim
