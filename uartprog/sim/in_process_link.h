// The simulated boot loader in process: a serial link that hands the
// request bytes straight to the device model and the faults' replies back,
// with no pseudo-terminal and no thread. For builds and tests where no
// pseudo-terminal can be had. Replies become readable when their time has
// come on the link's clock, as on the line; waiting for one sleeps on it, so
// on a VirtualClock a whole burn, time-outs included, takes no real time.
// One thread at a time.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "uartprog/core/com_link.h"
#include "uartprog/sim/boot_loader_model.h"
#include "uartprog/sim/fault_shaping.h"
#include "uartprog/sim/sim_config.h"

namespace quell::uartsim {

class InProcessLink final : public uart::ComLink {
public:
    // The name the link opens under; any other name fails as a missing port.
    static constexpr const char* kPortName = "in-process";

    explicit InProcessLink(SimConfig config = {}, Clock& clock = system_clock());

    bool com_open(const std::string& name) override;
    void com_close() override;
    void com_write(const std::uint8_t* bytes, std::size_t count) override;
    int com_read(std::uint8_t* buffer, std::size_t count) override;
    void com_purge_rx() override;
    void com_wait_rx(std::int32_t timeout_us) override;
    // As a port would: ENOENT for another name, EIO once the line is dead.
    uart::LinkFailure last_failure() const override { return failure_; }
    Clock& clock() const override { return clock_; }

    BootLoaderModel& model() { return model_; }
    const BootLoaderModel& model() const { return model_; }
    void set_faults(std::vector<Fault> faults) { shaper_.set_faults(std::move(faults)); }
    // True once a HangUp fault has taken the line down.
    bool hung_up() const { return dead_; }

private:
    // Hands over the reply pieces that are due and, with no reply in
    // flight, takes the next request.
    void pump();

    SimConfig config_;
    Clock& clock_;
    BootLoaderModel model_;
    FaultShaper shaper_;
    bool open_ = false;
    bool dead_ = false;
    uart::LinkFailure failure_;
    std::deque<Piece> in_flight_;
    std::deque<std::uint8_t> arrived_;
    std::int64_t last_write_ns_ = 0;
    std::int64_t request_end_ns_ = 0;  // when the last request byte crossed the wire
    std::int64_t tx_wire_free_ns_ = 0;
};

}  // namespace quell::uartsim
