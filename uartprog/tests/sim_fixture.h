// The real termios link on one end of a pseudo-terminal, the simulated boot
// loader on the other.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "uartprog/core/burn.h"
#include "uartprog/core/com_link.h"
#include "uartprog/tests/recording_sink.h"
#include "uartprog/sim/uart_sim.h"

namespace quell::uart::test {

class SimulatedChip {
public:
    explicit SimulatedChip(uartsim::SimConfig config = {}) : sim_(std::move(config)) {
        started_ = sim_.start();
        link_ = make_termios_link();
    }
    bool started() const { return started_; }
    uartsim::UartSim& sim() { return sim_; }
    ComLink& link() { return *link_; }
    const std::string& port() const { return sim_.port_path(); }

private:
    uartsim::UartSim sim_;
    bool started_ = false;
    std::unique_ptr<ComLink> link_;
};

inline uartsim::Fault fault(uartsim::FaultKind kind, int command = -1, int occurrence = 0,
                            int value = 0, std::uint32_t address = 0) {
    uartsim::Fault f{};
    f.kind = kind;
    f.command = command;
    f.occurrence = occurrence;
    f.value = value;
    f.address = address;
    return f;
}

}  // namespace quell::uart::test
