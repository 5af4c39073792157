// A production line of eight simulated boards, the wire modelled at 115200
// 8N1 with a 0.1 ms turnaround, a 64 KB image each, burned by the code
// uartprog-cli runs (burn_boards). Prints two ratios, measured in this run:
//   wall time of the eight over one board's wall time, goal <= 1.05;
//   CPU time per board over elapsed, goal <= 5 % of a core each.
// A board's CPU time is the process's during the eight burns less that of the
// threads that outlive them (the simulated chips and the waiting main
// thread), shared out over the eight boards.

#include <dirent.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/fleet.h"
#include "common/testing/temp_dir.h"
#include "uartprog/cli/command_line.h"
#include "uartprog/cli/production_line.h"
#include "uartprog/core/burn.h"
#include "uartprog/core/com_link.h"
#include "uartprog/linux/termios_link.h"
#include "uartprog/sim/uart_sim.h"

namespace {

using namespace quell::uart;
using namespace quell::uart::cli;

constexpr std::size_t kBoards = 8;

double now_s(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// CPU seconds of every thread of this process now, by thread id.
std::map<long, double> thread_cpu() {
    std::map<long, double> cpu;
    const auto tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return cpu;
    while (const dirent* entry = readdir(tasks)) {
        const long tid = std::strtol(entry->d_name, nullptr, 10);
        if (tid <= 0) continue;
        std::ifstream stat("/proc/self/task/" + std::string(entry->d_name) + "/stat");
        std::string line;
        std::getline(stat, line);
        // After the name in parentheses: state, then 10 fields, then utime and stime.
        const std::size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(line.substr(close + 2));
        std::string field;
        double ticks = 0;
        for (int i = 0; i <= 12 && fields >> field; ++i) {
            if (i == 11 || i == 12) ticks += std::strtod(field.c_str(), nullptr);
        }
        cpu[tid] = ticks / tick;
    }
    closedir(tasks);
    return cpu;
}

class NullSink final : public LogSink, public MessageSink, public EventSink {
public:
    void log_append(std::string_view /*text*/) override {}
    void message_box(std::string_view text, std::string_view title) override {
        std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(title.size()), title.data(),
                     static_cast<int>(text.size()), text.data());
    }
    void on_event(const Event& /*e*/) override {}
};

struct LineRun {
    double wall = 0;
    double board_cpu = 0;  // all boards' programmers together
    double sim_cpu = 0;    // all simulated chips together (and the waiting main thread)
    bool all_ok = true;
};

LineRun burn_line(std::size_t n, const Image& image) {
    quell::uartsim::SimConfig config;
    config.wire_timing = true;
    config.turnaround_us = 100;
    std::vector<std::unique_ptr<quell::uartsim::UartSim>> chips;
    std::vector<LineBoard> boards;
    for (std::size_t k = 0; k < n; ++k) {
        chips.push_back(std::make_unique<quell::uartsim::UartSim>(config));
        if (!chips.back()->start()) {
            std::fprintf(stderr, "cannot start a simulated chip: %s\n",
                         chips.back()->error().c_str());
            std::exit(1);
        }
        boards.push_back({"board-" + std::to_string(k + 1), chips.back()->port_path(), {}});
    }
    // The logs as the command writes them: regular files in a folder of
    // their own (a few kilobytes each).
    const quell::testing::TempDir log_dir;
    std::string why;
    auto opened = open_board_logs(log_dir.path("logs"), boards, quell::cli::new_run_stamp(), why);
    if (!opened) {
        std::fprintf(stderr, "cannot make the log files: %s\n", why.c_str());
        std::exit(1);
    }
    std::vector<BoardLog> logs = std::move(*opened);
    Options options;
    options.command = "burn";
    options.quiet = true;
    std::vector<std::string> names;
    names.reserve(boards.size());
    for (const LineBoard& board : boards) names.push_back(board.name);
    quell::fleet::BoardProgress progress(stderr, names, false);

    const std::map<long, double> cpu_before = thread_cpu();
    const double process0 = now_s(CLOCK_PROCESS_CPUTIME_ID);
    const double wall0 = now_s(CLOCK_MONOTONIC);
    const auto results = burn_boards(options, boards, image, "", logs, progress, false);
    LineRun run;
    run.wall = now_s(CLOCK_MONOTONIC) - wall0;
    const double process = now_s(CLOCK_PROCESS_CPUTIME_ID) - process0;
    const std::map<long, double> cpu_after = thread_cpu();

    // Threads alive before and after: the chips' and this one, which only
    // waits for the boards.
    double lasting = 0;
    for (const auto& [tid, seconds] : cpu_after) {
        const auto before = cpu_before.find(tid);
        if (before != cpu_before.end()) lasting += seconds - before->second;
    }
    run.sim_cpu = lasting;
    run.board_cpu = process - lasting;
    for (const auto& result : results) {
        if (result.status != 0) {
            std::fprintf(stderr, "%s did not burn: %s\n", result.board.c_str(),
                         result.status_name.c_str());
            run.all_ok = false;
        }
    }
    return run;
}

int run() {
    std::string bytes(65536, '\0');
    std::mt19937 rng(7);
    for (auto& b : bytes) b = static_cast<char>(rng());
    // The image in a folder of the bench's own, not at a fixed name in /tmp
    // that anybody could have planted a link at.
    const quell::testing::TempDir image_dir;
    const std::string path = image_dir.write("image.bin", bytes);
    // As in uart_burn_bench: timers may fire up to 50 us late by default,
    // a measurable share of the wire time over 4,000 exchanges. Threads
    // started from here on inherit it.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);

    NullSink sink;
    auto unused = make_termios_link();
    UartProgrammer loader(quell::QUELLARD, *unused, {sink, sink, sink});
    if (!loader.load_image(path.c_str())) return 1;

    const LineRun one = burn_line(1, loader.image());
    const LineRun eight = burn_line(kBoards, loader.image());
    if (!one.all_ok || !eight.all_ok) return 1;

    const double wall_ratio = eight.wall / one.wall;
    const double cpu_share = eight.board_cpu / static_cast<double>(kBoards) / eight.wall;
    std::printf(
        "production line: %zu simulated boards, 64 KB each, wire modelled at 115200 8N1, "
        "0.1 ms turnaround\n",
        kBoards);
    std::printf("  one board alone %.3f s, %zu boards at once %.3f s\n", one.wall, kBoards,
                eight.wall);
    std::printf("  wall of %zu / wall of one: %.4f  (goal <= 1.05: %s)\n", kBoards, wall_ratio,
                wall_ratio <= 1.05 ? "met" : "NOT met");
    std::printf("  programmer CPU per board / elapsed: %.2f %%  (goal <= 5 %%: %s)\n",
                100.0 * cpu_share, cpu_share <= 0.05 ? "met" : "NOT met");
    std::printf("  one board alone, programmer CPU / elapsed: %.2f %%\n",
                100.0 * one.board_cpu / one.wall);
    std::printf("  simulated chips' CPU per board / elapsed: %.2f %%\n",
                100.0 * eight.sim_cpu / static_cast<double>(kBoards) / eight.wall);
    return 0;
}
}  // namespace

int main() {
    // A bench that cannot run (no pseudo-terminal, no thread) says why
    // rather than ending in std::terminate.
    try {
        return run();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "uart_fleet_bench: %s\n", e.what());
        return 1;
    }
}
