// A simulated serial boot loader on a pseudo-terminal pair: the programmer
// opens port_path() like any serial port and the simulator answers every
// command the way the chip does, with faults that can be switched on. This
// is the thin adapter: a thread, the wire's timing and the hang-up around
// the device model and the fault shaping.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/clock.h"
#include "uartprog/sim/sim_config.h"

namespace quell::uartsim {

class UartSim {
public:
    // The simulator's thread waits in poll() on the pseudo-terminal, in the
    // machine's time: `clock` must run in real time (the system's, or one
    // that reads it).
    explicit UartSim(SimConfig config = {}, Clock& clock = system_clock());
    ~UartSim();
    UartSim(const UartSim&) = delete;
    UartSim& operator=(const UartSim&) = delete;

    // Opens the pseudo-terminal pair and starts answering on a thread of its
    // own. false (with error() saying why) when the pair cannot be made.
    bool start();
    void stop();
    const std::string& error() const;

    // The slave side's path, e.g. /dev/pts/7: what the programmer opens.
    const std::string& port_path() const;

    // Snapshot of the flash (flash_size bytes, erased reads 0xFF).
    std::vector<std::uint8_t> flash() const;
    void set_flash(std::uint32_t address, const std::vector<std::uint8_t>& bytes);
    // Every well-formed request received so far, in order.
    std::vector<ReceivedCommand> commands() const;
    // Requests that were malformed (bad header, length or checksum), dropped.
    // Each stretch of unusable input counts once: a run of bytes that start
    // no header, or a header whose length or checksum is wrong (the bytes
    // skipped after it belong to it).
    int bad_requests() const;
    void set_info_text(const std::string& text);

    // Well-formed requests that got no reply because they could not be
    // served (see SimConfig::acknowledge_out_of_range).
    int unserved_requests() const;
    // Finish commands answered.
    int finish_count() const;
    // True once a HangUp fault has closed the line.
    bool hung_up() const;
    // Replaces the faults; every fault's count of matching requests starts again.
    void set_faults(std::vector<Fault> faults);
    // Waits until at least `count` well-formed requests have been handled
    // (their reply, if any, is on its way). false on time-out.
    bool wait_for_commands(std::size_t count, std::chrono::milliseconds timeout) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace quell::uartsim
