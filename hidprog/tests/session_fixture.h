// A session on a virtual clock against the in-process simulated boot loader,
// with recording sinks: everything the dialog would see, and everything the
// device received, without a wait that takes real time.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/part.h"
#include "hidprog/core/isp_session.h"
#include "hidprog/sim/sim_chip_walk.h"
#include "hidprog/sim/sim_config.h"
#include "hidprog/sim/sim_transport.h"
#include "hidprog/tests/recording_sinks.h"

namespace quell::hid::test {

// A simulated machine for `part`, with --sim-fault texts applied in order.
inline hidsim::SimConfig sim_config(const quell::Part& part,
                                    std::initializer_list<const char*> faults = {}) {
    hidsim::SimConfig config;
    config.flash_size = static_cast<std::uint32_t>(part.flash_size);
    for (const char* fault : faults) {
        std::string error;
        EXPECT_TRUE(hidsim::apply_fault_text(fault, config, error)) << fault << ": " << error;
    }
    return config;
}

struct SessionRig {
    explicit SessionRig(const quell::Part& part = quell::QUELLARD,
                        std::initializer_list<const char*> faults = {})
        : SessionRig(part, sim_config(part, faults)) {}
    SessionRig(const quell::Part& part, const hidsim::SimConfig& config)
        : transport(config, clock), session(part, transport, walk, clock, sinks.sinks()) {}

    // The calls of one kind the host made, in order.
    std::vector<hidsim::SimCall> calls(const std::string& name) const {
        std::vector<hidsim::SimCall> found;
        for (const hidsim::SimCall& call : transport.calls())
            if (call.call == name) found.push_back(call);
        return found;
    }
    // The reports the first boot loader received, in order.
    const std::vector<std::vector<std::uint8_t>>& received() const {
        return transport.boot_loader().received();
    }

    VirtualClock clock;
    hidsim::SimulatedHidTransport transport;
    hidsim::SimulatedChipWalk walk;
    RecordingSinks sinks;
    IspSession session;
};

// Image bytes that differ from one block to the next, so that a block sent
// for the wrong address shows.
inline std::string counting_bytes(std::size_t length) {
    std::string bytes(length, '\0');
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>((i + i / 256) & 0xFF);
    return bytes;
}

inline std::vector<std::uint8_t> as_bytes(const std::string& text) {
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

}  // namespace quell::hid::test
