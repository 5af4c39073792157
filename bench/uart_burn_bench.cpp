// A 64 KB burn into the simulated chip with the wire modelled at 115200 8N1
// and a 0.1 ms turnaround. Prints two ratios:
//   elapsed / the protocol's own minimum (every request and reply byte at
//   86.8 us plus the turnarounds), goal <= 1.02;
//   CPU time of the burning thread / elapsed, goal <= 5 % of one core;
// and what a 16 ms hold-back per reply would add, from the exchanges counted.

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>
#include <thread>

#include "uartprog/core/burn.h"
#include "uartprog/core/com_link.h"
#include "uartprog/core/isp.h"
#include "uartprog/linux/termios_link.h"
#include "uartprog/sim/uart_sim.h"

namespace {

using namespace quell::uart;

constexpr double kByteUs = 10.0 * 1e6 / 115200.0;  // start bit, 8 data bits, stop bit
constexpr double kTurnaroundUs = 100.0;
constexpr double kEndPauseUs = 10'000.0;  // the fixed pause before the port closes

class QuietSink final : public LogSink, public MessageSink, public EventSink {
public:
    void log_append(std::string_view text) override { log.append(text); }
    void message_box(std::string_view text, std::string_view title) override {
        std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(title.size()), title.data(),
                     static_cast<int>(text.size()), text.data());
    }
    void on_event(const Event& /*e*/) override {}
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
        case ISP_CMD_GET_INFO:
            return 6 + 38;
        case ISP_CMD_PROGRAM:  // data in the request
        case ISP_CMD_READ:     // data in the reply
            return 13 + c.count + 6;
        case ISP_CMD_ERASE_PAGE:
            return 13 + 6;
        default:
            return 6 + 6;
    }
}

// What this machine charges for one exchange before any protocol logic: a
// pseudo-terminal round trip between two threads (6 bytes each way) and the
// lateness of an absolute-time sleep. Measured in the same run as the burn.
struct MachineFloor {
    double pty_round_trip_us = 0;
    double sleep_overshoot_us = 0;
};

MachineFloor measure_machine_floor() {
    MachineFloor floor;
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return floor;
    const int slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_NONBLOCK);
    termios tio{};
    tcgetattr(slave, &tio);
    cfmakeraw(&tio);
    tcsetattr(slave, TCSANOW, &tio);
    constexpr int kRounds = 2000;
    std::thread echo([&] {
        std::uint8_t buf[64];
        for (int i = 0; i < kRounds; ++i) {
            for (long got = 0; got < 6;) {
                pollfd p{master, POLLIN, 0};
                poll(&p, 1, 1000);
                const ssize_t n = read(master, buf, sizeof buf);
                if (n > 0) got += n;
            }
            [[maybe_unused]] const ssize_t sent = write(master, buf, 6);
        }
    });
    const double t0 = now_us(CLOCK_MONOTONIC);
    std::uint8_t req[6] = {1, 2, 3, 4, 5, 6};
    for (int i = 0; i < kRounds; ++i) {
        tcflush(slave, TCIFLUSH);
        [[maybe_unused]] const ssize_t sent = write(slave, req, sizeof req);
        tcdrain(slave);
        for (long got = 0; got < 6;) {
            pollfd p{slave, POLLIN, 0};
            poll(&p, 1, 1000);
            const ssize_t n = read(slave, req, sizeof req);
            if (n > 0) got += n;
        }
    }
    floor.pty_round_trip_us = (now_us(CLOCK_MONOTONIC) - t0) / kRounds;
    echo.join();
    close(slave);
    close(master);

    double late = 0;
    constexpr int kSleeps = 200;
    for (int i = 0; i < kSleeps; ++i) {
        const double due = now_us(CLOCK_MONOTONIC) + 1000;
        const auto due_ns = static_cast<long long>(due * 1000);
        const timespec ts{static_cast<time_t>(due_ns / 1'000'000'000),
                          static_cast<long>(due_ns % 1'000'000'000)};
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
        late += now_us(CLOCK_MONOTONIC) - due;
    }
    floor.sleep_overshoot_us = late / kSleeps;
    return floor;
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

    // Timers here may fire up to 50 us late by default (timer slack), which
    // over 4,000 exchanges is a measurable share of the wire time. The
    // simulator's thread inherits the setting.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);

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
    UartProgrammer programmer(quell::QUELLARD, *link, {sink, sink, sink});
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

    const MachineFloor floor = measure_machine_floor();
    const auto n = static_cast<double>(commands.size());
    const double per_exchange = (wall - minimum) / n;
    const double machine = floor.pty_round_trip_us + floor.sleep_overshoot_us;
    std::printf(
        "  time over the minimum per exchange: %.1f us; this machine's floor: %.1f us\n"
        "    (pseudo-terminal round trip %.1f us + simulator's sleep overshoot %.1f us)\n",
        per_exchange, machine, floor.pty_round_trip_us, floor.sleep_overshoot_us);
    std::printf("  elapsed / (minimum + machine floor per exchange): %.4f\n",
                wall / (minimum + n * machine));
    // Each exchange ends in one short reply, and an adapter that waits for
    // its latency timer before passing a short read on (FTDI's default)
    // makes every one of them that much later.
    constexpr double kHoldBackMs = 16.0;
    std::printf(
        "  a %.0f ms hold-back per reply (a USB adapter's latency timer left at its default)\n"
        "    would add %.1f s to this burn (%zu replies), %.1f times its elapsed time\n",
        kHoldBackMs, n * kHoldBackMs / 1e3, commands.size(), n * kHoldBackMs * 1e3 / wall);
    return 0;
}
