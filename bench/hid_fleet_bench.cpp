// hidprog-cli's production line: eight simulated HID boot loaders updated
// with a 64 KB image each from one command, each set and get feature report
// modelled as taking 1 ms on the real clock (as hid_update_bench models one
// board), through the same code and clock the command runs. In the same run,
// one board alone through the same code. Prints two ratios:
//   the eight boards' wall time / one board's wall time, goal <= 1.05;
//   process CPU time per board / the eight boards' wall time, goal <= 5 % of
//   one core each;
// and whether each goal is met (medians of a few runs).

#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/clock.h"
#include "hidprog/cli/fleet_update.h"
#include "hidprog/cli/interruption.h"
#include "hidprog/sim/sim_chip_walk.h"
#include "hidprog/sim/sim_machine.h"
#include "hidprog/sim/sim_transport.h"

namespace {

using namespace quell;
using namespace quell::hid;

constexpr int kBoards = 8;
constexpr std::int64_t kReportMs = 1;
constexpr int kRuns = 5;
constexpr double kWallGoal = 1.05;
constexpr double kCpuGoalPercent = 5.0;

double seconds(clockid_t clock = CLOCK_MONOTONIC) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

struct Measure {
    double wall = 0;
    double cpu = 0;
};

// One production line of `boards` boards; false when any board failed.
bool run_line(int boards, const std::string& image, const std::filesystem::path& logs, Clock& clock,
              std::FILE* sink, Measure& measure) {
    quell::hidsim::SimConfig config;
    config.boot_loaders = boards;
    config.board_names = true;
    config.report_time_ms = kReportMs;
    auto machine = std::make_shared<quell::hidsim::SimMachine>(config, clock);
    hid::cli::FleetJob job;
    job.image = image;
    job.log_dir = logs.string();
    for (int k = 1; k <= boards; ++k) {
        const std::string name = "board-" + std::to_string(k);
        job.boards.push_back({name, name});
    }
    const hid::cli::PlatformFactory platform = [machine] {
        hid::cli::BoardPlatform p;
        p.transport = std::make_unique<quell::hidsim::SimulatedHidTransport>(machine);
        p.walk = std::make_unique<quell::hidsim::SimulatedChipWalk>();
        return p;
    };
    std::vector<quell::fleet::BoardResult> results;
    const double wall0 = seconds();
    const double cpu0 = seconds(CLOCK_PROCESS_CPUTIME_ID);
    const int status = hid::cli::run_fleet_update(job, platform, clock, sink, sink, &results);
    measure.cpu = seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
    measure.wall = seconds() - wall0;
    if (status != 0) {
        std::fprintf(stderr, "the line of %d boards ended with status %d:", boards, status);
        for (const auto& r : results)
            std::fprintf(stderr, " %s %s", r.board.c_str(), r.status_name.c_str());
        std::fprintf(stderr, "\n");
        return false;
    }
    return true;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main() {
    // Timers may fire up to 50 us late by default (timer slack); over 771
    // modelled reports per board that belongs to the machine, not to us.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);

    const auto dir =
        std::filesystem::temp_directory_path() / ("hid_fleet_bench_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string image = (dir / "fw.bin").string();
    {
        std::mt19937 random(1);
        std::string bytes(65536, '\0');
        for (char& b : bytes) b = static_cast<char>(random() & 0xFF);
        std::ofstream(image, std::ios::binary) << bytes;
    }
    std::FILE* sink = std::fopen("/dev/null", "w");
    if (sink == nullptr) {
        std::perror("/dev/null");
        return 1;
    }
    // The command's own clock: the real one, its sleeps sliced so a signal
    // ends them early.
    hid::cli::InterruptibleClock clock(system_clock());

    std::vector<double> single_wall;
    std::vector<double> fleet_wall;
    std::vector<double> ratios;
    std::vector<double> cpu_per_board;
    bool ok = true;
    for (int run = 0; run < kRuns && ok; ++run) {
        Measure one;
        Measure eight;
        ok = run_line(1, image, dir / "one", clock, sink, one) &&
             run_line(kBoards, image, dir / "eight", clock, sink, eight);
        if (!ok) break;
        single_wall.push_back(one.wall);
        fleet_wall.push_back(eight.wall);
        ratios.push_back(eight.wall / one.wall);
        cpu_per_board.push_back(100.0 * eight.cpu / kBoards / eight.wall);
    }
    std::fclose(sink);
    std::filesystem::remove_all(dir);
    if (!ok) return 1;

    const double ratio = median(ratios);
    const double cpu = median(cpu_per_board);
    std::printf(
        "hidprog-cli production line: %d simulated HID boot loaders, 64 KB image each, "
        "%lld ms per report, median of %d runs\n",
        kBoards, static_cast<long long>(kReportMs), kRuns);
    std::printf("  one board %.3f s, %d boards %.3f s\n", median(single_wall), kBoards,
                median(fleet_wall));
    std::printf(
        "  %d boards' wall time / one board's: %.4f  (goal <= %.2f: %s; runs %.4f to %.4f)\n",
        kBoards, ratio, kWallGoal, ratio <= kWallGoal ? "met" : "NOT met",
        *std::min_element(ratios.begin(), ratios.end()),
        *std::max_element(ratios.begin(), ratios.end()));
    std::printf("  CPU per board / wall time: %.2f %% of a core  (goal <= %.0f %%: %s)\n", cpu,
                kCpuGoalPercent, cpu <= kCpuGoalPercent ? "met" : "NOT met");
    return 0;
}
