// The USB walk under --simulate: nothing is asked of the machine's real
// devices; the count is whatever the simulated machine is said to hold.
#pragma once

#include "hidprog/core/chip_walk.h"

namespace quell::hidsim {

class SimulatedChipWalk final : public hid::ChipWalk {
public:
    explicit SimulatedChipWalk(int attached_chips = 0) : attached_chips_(attached_chips) {}

    void CountAttachedChips(int* count) override;

    // How many walks ran, so tests can tell a walk from none.
    int walks() const { return walks_; }
    void set_attached_chips(int count) { attached_chips_ = count; }

private:
    int attached_chips_;
    int walks_ = 0;
};

}  // namespace quell::hidsim
