// A 64 KB burn into the simulated chip with the wire modelled at 115200 8N1
// and a 0.1 ms turnaround. Prints two ratios:
//   elapsed / the protocol's own minimum (every request and reply byte at
//   86.8 us plus the turnarounds), goal <= 1.02;
//   CPU time of the burning thread / elapsed, goal <= 5 % of one core;
// and what a 16 ms hold-back per reply would add, from the exchanges counted.
// Then the command line's progress bar: the same burn in process, with the
// bar drawn on a pseudo-terminal against none, as a ratio of their times.

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/uart_wire.h"
#include "common/clock.h"
#include "uartprog/cli/console_sink.h"
#include "uartprog/core/burn.h"
#include "uartprog/core/com_link.h"
#include "uartprog/core/isp.h"
#include "uartprog/linux/termios_link.h"
#include "uartprog/sim/in_process_link.h"
#include "uartprog/sim/uart_sim.h"

namespace {

using namespace quell::uart;
using namespace quell::bench;

double now_us(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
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

// A pseudo-terminal whose master side is read, and counted, on a thread of
// its own, as a terminal emulator would take the bar's drawings.
class DrainedTerminal {
public:
    DrainedTerminal() : master_(posix_openpt(O_RDWR | O_NOCTTY)) {
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
        const int slave = open(ptsname(master_), O_RDWR | O_NOCTTY);
        if (slave < 0) return;
        termios tio{};
        tcgetattr(slave, &tio);
        cfmakeraw(&tio);
        tcsetattr(slave, TCSANOW, &tio);
        // Unbuffered, as standard error is.
        slave_ = fdopen(slave, "w");
        if (slave_ != nullptr) std::setvbuf(slave_, nullptr, _IONBF, 0);
        reader_ = std::thread([this] {
            char buf[4096];
            std::string tail;
            for (;;) {
                const ssize_t got = read(master_, buf, sizeof buf);
                if (got <= 0) {
                    if (got < 0 && errno == EINTR) continue;
                    break;
                }
                // Each drawing and each erasing begins with "\r\033[K".
                tail.append(buf, static_cast<std::size_t>(got));
                for (std::size_t at = tail.find("\r\033[K"); at != std::string::npos;
                     at = tail.find("\r\033[K", at + 1)) {
                    ++redraws_;
                }
                tail.erase(0, tail.size() > 3 ? tail.size() - 3 : 0);
            }
        });
    }
    ~DrainedTerminal() {
        finish();
        if (master_ >= 0) close(master_);
    }
    // Closes the slave side and waits for the reader to take the rest.
    void finish() {
        if (slave_ != nullptr) std::fclose(slave_);
        slave_ = nullptr;
        if (reader_.joinable()) reader_.join();
    }
    DrainedTerminal(const DrainedTerminal&) = delete;
    DrainedTerminal& operator=(const DrainedTerminal&) = delete;

    std::FILE* stream() const { return slave_; }
    // Drawings and erasings the terminal has been given; all of them once
    // finished.
    long redraws() const { return redraws_; }

private:
    int master_ = -1;
    std::FILE* slave_ = nullptr;
    std::thread reader_;
    std::atomic<long> redraws_{0};
};

// One 64 KB burn into the chip in process, on a virtual clock: no wire and
// no waits, so the time is the programmer's own work and its console's.
double in_process_burn_us(const Image& image, std::FILE* log, std::FILE* bar_to, bool bar) {
    quell::VirtualClock clock;
    quell::uartsim::InProcessLink chip({}, clock);
    ConsoleSink console(log, bar_to, bar);
    UartProgrammer programmer(quell::QUELLARD, chip, console.sinks());
    programmer.use_image(image);
    const double t0 = now_us(CLOCK_MONOTONIC);
    const ActionResult result =
        programmer.bt_uart_burnClick(quell::uartsim::InProcessLink::kPortName);
    const double elapsed = now_us(CLOCK_MONOTONIC) - t0;
    return result == ActionResult::Completed ? elapsed : -1;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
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
    config.turnaround_us = kTurnaroundUs;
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

    // The bar against none, in turns, so that the machine's drift meets
    // both alike.
    DrainedTerminal terminal;
    std::FILE* log = std::fopen("/dev/null", "w");
    if (terminal.stream() == nullptr || log == nullptr) {
        std::fprintf(stderr, "no pseudo-terminal for the progress bar\n");
        return 1;
    }
    constexpr int kRounds = 9;
    std::vector<double> with_bar;
    std::vector<double> without_bar;
    for (int round = 0; round < kRounds; ++round) {
        with_bar.push_back(in_process_burn_us(programmer.image(), log, terminal.stream(), true));
        without_bar.push_back(
            in_process_burn_us(programmer.image(), log, terminal.stream(), false));
    }
    std::fclose(log);
    if (*std::min_element(with_bar.begin(), with_bar.end()) < 0 ||
        *std::min_element(without_bar.begin(), without_bar.end()) < 0) {
        std::fprintf(stderr, "an in-process burn did not complete\n");
        return 1;
    }
    const double bar_us = median(with_bar);
    const double no_bar_us = median(without_bar);
    terminal.finish();
    const double redraws_per_burn = static_cast<double>(terminal.redraws()) / kRounds;
    std::printf(
        "64 KB burn in process (no wire, virtual clock), median of %d each, in turns:\n"
        "  progress bar on a pseudo-terminal: %.1f ms (%.0f terminal writes a burn)\n"
        "  no progress bar: %.1f ms\n"
        "  with the bar / without: %.3f\n"
        "  the bar's %.1f ms are %.2f %% of the wire-modelled burn's elapsed time\n",
        kRounds, bar_us / 1e3, redraws_per_burn, no_bar_us / 1e3, bar_us / no_bar_us,
        (bar_us - no_bar_us) / 1e3, 100.0 * (bar_us - no_bar_us) / wall);
    return 0;
}
