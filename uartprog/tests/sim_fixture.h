// The simulated boot loader behind one of its two adapters: in process, its
// link the programmer's link, on a virtual clock of its own, so that a burn
// with its time-outs takes no real time and no timing margin; or on the
// other end of a pseudo-terminal, reached by the real termios link in real
// time, for the tests of the link itself.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "uartprog/core/burn.h"
#include "uartprog/core/com_link.h"
#include "uartprog/linux/termios_link.h"
#include "uartprog/sim/in_process_link.h"
#include "uartprog/sim/uart_sim.h"
#include "uartprog/tests/recording_sink.h"

namespace quell::uart::test {

enum class Adapter { PseudoTerminal, InProcess };

inline const char* adapter_name(Adapter a) {
    return a == Adapter::PseudoTerminal ? "pseudo-terminal" : "in process";
}

inline constexpr Adapter kAdapters[] = {Adapter::PseudoTerminal, Adapter::InProcess};

class SimulatedChip {
public:
    explicit SimulatedChip(uartsim::SimConfig config = {},
                           Adapter adapter = Adapter::PseudoTerminal) {
        if (adapter == Adapter::PseudoTerminal) {
            sim_.emplace(std::move(config));
            started_ = sim_->start();
            link_ = make_termios_link();
        } else {
            in_process_.emplace(std::move(config), virtual_clock_);
            started_ = true;
        }
    }
    bool started() const { return started_; }
    std::string error() const { return sim_ ? sim_->error() : std::string(); }
    // The pseudo-terminal's simulator, for what only it has.
    uartsim::UartSim& sim() { return *sim_; }
    ComLink& link() { return sim_ ? *link_ : static_cast<ComLink&>(*in_process_); }
    std::string port() const {
        return sim_ ? sim_->port_path() : std::string(uartsim::InProcessLink::kPortName);
    }

    std::vector<uartsim::ReceivedCommand> commands() const {
        return sim_ ? sim_->commands() : in_process_->model().commands();
    }
    std::vector<std::uint8_t> flash() const {
        return sim_ ? sim_->flash() : in_process_->model().flash();
    }
    int bad_requests() const {
        return sim_ ? sim_->bad_requests() : in_process_->model().bad_requests();
    }
    void set_flash(std::uint32_t address, const std::vector<std::uint8_t>& bytes) {
        if (sim_) {
            sim_->set_flash(address, bytes);
        } else {
            in_process_->model().set_flash(address, bytes);
        }
    }

    // The time the chip's link runs on: virtual in process, the machine's
    // on the pseudo-terminal.
    Clock& clock() { return link().clock(); }

private:
    VirtualClock virtual_clock_;
    std::optional<uartsim::UartSim> sim_;
    std::optional<uartsim::InProcessLink> in_process_;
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
