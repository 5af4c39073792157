#include "hidprog/core/block_plan.h"

#include "hidprog/core/isp_reports.h"

namespace quell::hid {

namespace {

void add_phase(std::vector<BlockStep>& plan, IspPhase phase, std::size_t blocks, int* counter) {
    const int total = static_cast<int>(blocks);
    for (int n = 0; n < total; ++n) {
        BlockStep step{phase,
                       static_cast<std::uint32_t>(static_cast<std::size_t>(n) * ISP_BLOCK_SIZE),
                       n + 1,
                       total,
                       {}};
        if (counter != nullptr) step.bar = kBarAfterErase + ++*counter / 2;
        plan.push_back(step);
    }
}

}  // namespace

std::vector<BlockStep> plan_blocks(IspPhase phase, std::size_t blocks) {
    std::vector<BlockStep> plan;
    plan.reserve(blocks);
    add_phase(plan, phase, blocks, nullptr);
    return plan;
}

std::vector<BlockStep> plan_update(std::size_t blocks) {
    std::vector<BlockStep> plan;
    plan.reserve(2 * blocks);
    int counter = 0;  // blocks of the write and verify phases together
    add_phase(plan, IspPhase::Write, blocks, &counter);
    add_phase(plan, IspPhase::Verify, blocks, &counter);
    return plan;
}

int update_bar_maximum(std::size_t blocks) { return kBarAfterErase + static_cast<int>(blocks); }

}  // namespace quell::hid
