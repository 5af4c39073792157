// A 64 KB burn into the simulated chip with the wire modelled at 115200 8N1
// and a 0.1 ms turnaround. Prints two ratios:
//   elapsed / the protocol's own minimum (every request and reply byte at
//   86.8 us plus the turnarounds), goal <= 1.02;
//   CPU time of the burning thread / elapsed, goal <= 5 % of one core.

#include <time.h>

#include <cstdio>
#include <random>
#include <string>

#include "burn.h"
#include "com_link.h"
#include "isp.h"
#include "uart_sim.h"

namespace {

using namespace quell::uart;

constexpr double kByteUs = 10.0 * 1e6 / 115200.0;  // start bit, 8 data bits, stop bit
constexpr double kTurnaroundUs = 100.0;
constexpr double kEndPauseUs = 10'000.0;  // the fixed pause before the port closes

class QuietSink final : public UiSink {
public:
    void log_append(std::string_view text) override { log.append(text); }
    void message_box(std::string_view text, std::string_view title) override {
        std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(title.size()), title.data(),
                     static_cast<int>(text.size()), text.data());
    }
    void set_field(Field, std::string_view) override {}
    void set_lamp(Lamp) override {}
    std::string log;
};

double now_us(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

// Request and reply lengths of one command, as they cross the wire.
int wire_bytes(const quell::uartsim::ReceivedCommand& c) {
    switch (c.code) {
        case ISP_CMD_GET_INFO: return 6 + 38;
        case ISP_CMD_PROGRAM: return 13 + c.count + 6;
        case ISP_CMD_READ: return 13 + c.count + 6;
        case ISP_CMD_ERASE_PAGE: return 13 + 6;
        default: return 6 + 6;
    }
}

}  // namespace

int main() {
    std::string image(65536, '\0');
    std::mt19937 rng(5);
    for (auto& b : image) b = static_cast<char>(rng());
    const std::string path = "/tmp/uart_burn_bench.bin";
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(image.data(), 1, image.size(), f);
        std::fclose(f);
    }

    quell::uartsim::SimConfig config;
    config.wire_timing = true;
    config.turnaround_us = 100;
    quell::uartsim::UartSim sim(config);
    if (!sim.start()) {
        std::fprintf(stderr, "cannot start the simulated chip: %s\n", sim.error().c_str());
        return 1;
    }
    QuietSink sink;
    auto link = make_termios_link();
    UartProgrammer programmer(QUELLARD, *link, sink);
    if (!programmer.load_image(path.c_str())) return 1;
    std::remove(path.c_str());

    const double wall0 = now_us(CLOCK_MONOTONIC);
    const double cpu0 = now_us(CLOCK_THREAD_CPUTIME_ID);
    const double proc0 = now_us(CLOCK_PROCESS_CPUTIME_ID);
    const ActionResult result = programmer.bt_uart_burnClick(sim.port_path());
    const double wall = now_us(CLOCK_MONOTONIC) - wall0 - kEndPauseUs;
    const double cpu = now_us(CLOCK_THREAD_CPUTIME_ID) - cpu0;
    const double proc = now_us(CLOCK_PROCESS_CPUTIME_ID) - proc0;
    if (result != ActionResult::Completed) {
        std::fprintf(stderr, "burn did not complete: %s\n%s", to_string(result), sink.log.c_str());
        return 1;
    }

    double minimum = 0;
    const auto commands = sim.commands();
    for (const auto& c : commands) minimum += wire_bytes(c) * kByteUs + kTurnaroundUs;

    std::printf("64 KB burn, wire modelled at 115200 8N1, 0.1 ms turnaround, %zu exchanges\n",
                commands.size());
    std::printf("  elapsed %.3f s (end pause excluded), protocol minimum %.3f s\n", wall / 1e6,
                minimum / 1e6);
    std::printf("  elapsed / minimum: %.4f  (goal <= 1.02)\n", wall / minimum);
    std::printf("  programmer CPU / elapsed: %.2f %%  (goal <= 5 %%)\n", 100.0 * cpu / wall);
    std::printf("  whole process CPU / elapsed, simulator included: %.2f %%\n",
                100.0 * proc / wall);
    return 0;
}
