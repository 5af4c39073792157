// The window's link around the real one, which a stop asked from the
// window's thread ends at the next exchange: from then on no port is
// opened and no request goes out (its write is dropped and the reply's read
// fails at once, ISP_ERR_READ), and the link's waits end early, so the
// action leaves by its own failure path, ABORT and END, closing the port as
// after any failure. A reply already on its way is still taken, so the log
// shows the last exchange as it really ended. The command line's guarded
// link does the same on a signal's record (uartprog/cli/guarded_link.h).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/clock.h"
#include "uartprog/core/forwarding_link.h"

namespace quell::uart {

class StoppableLink final : public ForwardingLink {
public:
    explicit StoppableLink(ComLink& inner) : ForwardingLink(inner), clock_(inner.clock()) {}

    // From any thread; for good.
    void stop() {
        stop_asked_.store(true, std::memory_order_release);
        clock_.stop();
    }
    bool stop_asked() const { return stop_asked_.load(std::memory_order_acquire); }

    bool com_open(const std::string& name) override;
    void com_write(const std::uint8_t* bytes, std::size_t count) override;
    int com_read(std::uint8_t* buffer, std::size_t count) override;
    void com_purge_rx() override;
    void com_wait_rx(std::int32_t timeout_us) override;
    // The inner link's clock, its waits cut short by the stop.
    Clock& clock() const override { return clock_; }

private:
    std::atomic<bool> stop_asked_{false};
    // Set by the first request the stop kept back; the action's thread only.
    bool stopped_ = false;
    mutable StoppableClock clock_;
};

}  // namespace quell::uart
