// uartprog-cli's read of 64 KB against the simulated chip with the wire
// modelled at 115200 8N1 (a pseudo-terminal, the termios link), in 128-byte
// requests, beside the burn's read-back in its 32-byte requests over the
// same line. Each is printed as elapsed over the wire's own minimum for
// its exchanges: every request and reply byte at 10 bits / 115200 baud
// (goal <= 1.03 for the read), and over that minimum plus the simulator's
// turnaround before each reply, which no host can win back.

#include <sys/prctl.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench/uart_wire.h"
#include "uartprog/core/burn.h"
#include "uartprog/core/isp.h"
#include "uartprog/linux/termios_link.h"
#include "uartprog/sim/uart_sim.h"

namespace {

using namespace quell::uart;
using namespace quell::bench;

constexpr std::uint32_t kFlash = 65536;

double now_us() {
    return std::chrono::duration<double, std::micro>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct Minimum {
    double bytes_us = 0;
    double with_turnaround_us = 0;
    std::size_t exchanges = 0;
};

Minimum minimum_of(const std::vector<quell::uartsim::ReceivedCommand>& commands) {
    Minimum m;
    for (const auto& c : commands) {
        m.bytes_us += wire_bytes(c) * kByteUs;
        m.with_turnaround_us += wire_bytes(c) * kByteUs + kTurnaroundUs;
    }
    m.exchanges = commands.size();
    return m;
}

void print(const char* what, double elapsed_us, const Minimum& m) {
    std::printf("%s: %zu exchanges\n", what, m.exchanges);
    std::printf("  elapsed %.3f s, wire minimum %.3f s (%.3f s with the turnarounds)\n",
                elapsed_us / 1e6, m.bytes_us / 1e6, m.with_turnaround_us / 1e6);
    std::printf("  elapsed / wire minimum: %.4f; / minimum with turnarounds: %.4f\n",
                elapsed_us / m.bytes_us, elapsed_us / m.with_turnaround_us);
    // What is left is the host's and the pseudo-terminal's: per exchange, a
    // round trip between two threads and a wake from a sleep.
    std::printf("  beyond the turnarounds: %.1f us an exchange\n",
                (elapsed_us - m.with_turnaround_us) / static_cast<double>(m.exchanges));
}

quell::uartsim::SimConfig wire_config() {
    quell::uartsim::SimConfig config;
    config.wire_timing = true;
    config.turnaround_us = kTurnaroundUs;
    return config;
}

}  // namespace

int main() {
    // Timers may fire up to 50 us late by default (timer slack); the
    // simulator's thread inherits the setting, as in the burn's bench.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);

    std::vector<std::uint8_t> flash(kFlash);
    std::mt19937 rng(7);
    for (auto& b : flash) b = static_cast<std::uint8_t>(rng());

    // The command: read_flash from the start address to the end of flash.
    double read_us = 0;
    Minimum read_minimum;
    {
        quell::uartsim::UartSim sim(wire_config());
        if (!sim.start()) {
            std::fprintf(stderr, "cannot start the simulated chip: %s\n", sim.error().c_str());
            return 1;
        }
        sim.set_flash(0, flash);
        QuietSink sink;
        auto link = make_termios_link();
        UartProgrammer programmer(quell::QUELLARD, *link, {sink, sink, sink});
        const double t0 = now_us();
        const CommandOutcome outcome = programmer.read_flash(sim.port_path(), {});
        read_us = now_us() - t0 - kEndPauseUs;
        if (outcome.result != ActionResult::Completed || outcome.bytes != flash) {
            std::fprintf(stderr, "the read did not complete: %s\n%s", to_string(outcome.result),
                         sink.log.c_str());
            return 1;
        }
        read_minimum = minimum_of(sim.commands());
    }

    // The burn's read-back: 32-byte requests, as its verify sends them.
    double burn_us = 0;
    Minimum burn_minimum;
    {
        quell::uartsim::UartSim sim(wire_config());
        if (!sim.start()) return 1;
        sim.set_flash(0, flash);
        auto link = make_termios_link();
        if (!link->com_open(sim.port_path())) return 1;
        std::uint8_t buffer[256];
        const double t0 = now_us();
        for (std::uint32_t a = 0; a < kFlash; a += 32) {
            if (isp_read(*link, 0, a, 32, buffer) != 32) {
                std::fprintf(stderr, "a 32-byte read at %04X failed\n", static_cast<unsigned>(a));
                return 1;
            }
        }
        burn_us = now_us() - t0;
        link->com_close();
        burn_minimum = minimum_of(sim.commands());
    }

    std::printf("64 KB read over the wire modelled at 115200 8N1, %u us turnaround\n",
                static_cast<unsigned>(kTurnaroundUs));
    print("  read, 128-byte requests (goal <= 1.03 over the wire minimum)", read_us, read_minimum);
    print("  the burn's read-back, 32-byte requests", burn_us, burn_minimum);
    std::printf("  read / burn's read-back, elapsed: %.4f\n", read_us / burn_us);
    return 0;
}
