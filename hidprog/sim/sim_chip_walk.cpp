#include "hidprog/sim/sim_chip_walk.h"

namespace quell::hidsim {

void SimulatedChipWalk::CountAttachedChips(int* count) {
    ++walks_;
    if (count != nullptr) *count = attached_chips_;
}

}  // namespace quell::hidsim
