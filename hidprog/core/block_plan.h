// The block walk of the operations as a plan: which block each step sends,
// in which phase, and where Auto Update's progress bar stands when the step
// begins. A pure function of the block count, so the walk and the bar's
// positions the dialog shows are tested as a table, apart from any device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "hidprog/core/isp_events.h"

namespace quell::hid {

struct BlockStep {
    IspPhase phase = IspPhase::Write;  // Write, Verify or Read
    std::uint32_t address = 0;         // the block's flash address, n × 256
    int block = 0;                     // 1 to `total` within its phase
    int total = 0;                     // blocks in the phase
    std::optional<int> bar;            // Auto Update's bar position as the step begins
    bool operator==(const BlockStep&) const = default;
};

// Every block of the flash once, in address order, in one phase (Write,
// Read and Verify's own walks); the bar is not moved.
std::vector<BlockStep> plan_blocks(IspPhase phase, std::size_t blocks);

// Auto Update's walk: every block written, then every block verified, the
// bar at 10 + (blocks handled so far, this one included) / 2.
std::vector<BlockStep> plan_update(std::size_t blocks);

// Auto Update's bar: its range is 0 to this, and it stands at 10 once the
// flash is erased.
int update_bar_maximum(std::size_t blocks);
inline constexpr int kBarAfterErase = 10;

}  // namespace quell::hid
