// Fault shaping for one simulated boot loader: given its configured faults
// and the traffic so far, what the host sees of the next report. Pure (no
// clock, no I/O) so that both adapters share it and tests can drive it as a
// table of events.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "hidprog/sim/sim_config.h"

namespace quell::hidsim {

enum class Verdict {
    Deliver,  // hand the report to the model (or the model's answer to the host)
    Fail,     // the call fails; the device is still there
    Gone,     // the device has vanished: this and every later call fails
};

class FaultShaper {
public:
    explicit FaultShaper(std::vector<Fault> faults);

    // Whether the device is listed `elapsed_ms` after the adapter started.
    bool present(std::int64_t elapsed_ms) const;
    bool vanished() const { return vanished_; }

    // A set-feature report on its way to the model. A device that vanishes
    // after this report still receives it; the next call finds it gone.
    Verdict on_set(const std::uint8_t* report, std::size_t length);
    // A get-feature call, before the model answers.
    Verdict on_get();
    // Inverts the answer's byte for each corrupted address inside the block
    // at `answer_address` that `report` (of `length` bytes) carries.
    void shape_answer(std::uint32_t answer_address, std::uint8_t* report, std::size_t length) const;

    // Why the last Fail or Gone, for the adapters' failure texts.
    const std::string& reason() const { return reason_; }

private:
    Verdict fail(std::string why);
    Verdict gone();

    std::vector<Fault> faults_;
    int sends_ = 0;
    int fetches_ = 0;
    int delivered_ = 0;
    bool vanished_ = false;
    std::string reason_;
};

}  // namespace quell::hidsim
