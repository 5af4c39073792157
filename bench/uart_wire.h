// What the serial benchmarks share: the wire's own time for an exchange at
// 115200 8N1, the simulator's turnaround they run with, and a sink that
// keeps the log quietly.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "uartprog/core/isp.h"
#include "uartprog/core/sinks.h"
#include "uartprog/sim/uart_sim.h"

namespace quell::bench {

inline constexpr double kByteUs = 10.0 * 1e6 / 115200.0;  // start bit, 8 data bits, stop bit
inline constexpr std::uint32_t kTurnaroundUs = 100;       // the simulator's, before each reply
inline constexpr double kEndPauseUs = 10'000.0;           // the fixed pause before the port closes

// Bytes on the wire for one exchange: the request and its reply.
inline int wire_bytes(const quell::uartsim::ReceivedCommand& c) {
    switch (c.code) {
        case quell::uart::ISP_CMD_GET_INFO:
            return 6 + 38;
        case quell::uart::ISP_CMD_PROGRAM:  // data in the request
        case quell::uart::ISP_CMD_READ:     // data in the reply
            return 13 + c.count + 6;
        case quell::uart::ISP_CMD_ERASE_PAGE:
            return 13 + 6;
        default:
            return 6 + 6;
    }
}

// The log kept, a box shown on standard error, the events dropped.
class QuietSink final : public quell::uart::LogSink,
                        public quell::uart::MessageSink,
                        public quell::uart::EventSink {
public:
    void log_append(std::string_view text) override { log.append(text); }
    void message_box(std::string_view text, std::string_view title) override {
        std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(title.size()), title.data(),
                     static_cast<int>(text.size()), text.data());
    }
    void on_event(const quell::uart::Event& /*e*/) override {}
    std::string log;
};

}  // namespace quell::bench
