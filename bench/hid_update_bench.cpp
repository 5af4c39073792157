// An Auto Update of a 64 KB image into the simulated HID boot loader, each
// set and get feature report modelled as taking 1 ms on the real clock, as a
// USB control transfer would. Prints two ratios:
//   elapsed / (the modelled report times + the update's own sleeps: three
//   100 ms settles and 100 ms before the exit), goal <= 1.02;
//   CPU time of the process / elapsed, goal <= 5 % of one core;
// and, beside the first, the same ratio with the lateness of the machine's
// sleeps and the simulator's own work, measured in the same run, set aside.

#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/part.h"
#include "hidprog/core/isp_session.h"
#include "hidprog/sim/sim_chip_walk.h"
#include "hidprog/sim/sim_config.h"
#include "hidprog/sim/sim_transport.h"

namespace {

using namespace quell;
using namespace quell::hid;

constexpr std::int64_t kReportMs = 1;
constexpr double kUpdateSleepsMs = 3 * 100.0 + 100.0;
constexpr int kRuns = 5;

double monotonic_ms(clockid_t clock = CLOCK_MONOTONIC) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Sinks that keep only the messages, to check that the update succeeded.
class QuietSinks final : public MessageSink,
                         public FieldSink,
                         public ProgressSink,
                         public ButtonSink,
                         public FileDialogSink {
public:
    DialogSinks sinks() { return DialogSinks{*this, *this, *this, *this, *this}; }
    void message_box(std::string_view text, MessageIcon, MessageOwner) override {
        messages.emplace_back(text);
    }
    void show_fields(const DialogFields& fields) override { controls = fields; }
    void take_fields(DialogFields& fields) override { fields = controls; }
    void progress_range(int, int) override {}
    void progress_position(int) override {}
    void progress_step(int) override {}
    void DisableOperationButtons() override {}
    void EnableOperationButtons() override {}
    std::optional<std::string> choose_file(const FileDialogRequest&) override {
        return std::nullopt;
    }
    std::vector<std::string> messages;
    DialogFields controls;
};

// The real clock, keeping how much longer than asked its sleeps took: the
// machine's lateness, not the programmer's work.
class TimedClock final : public Clock {
public:
    std::int64_t now_ns() const override { return system_clock().now_ns(); }
    void sleep_until_ns(std::int64_t until_ns) override {
        system_clock().sleep_until_ns(until_ns);
        const std::int64_t late = system_clock().now_ns() - until_ns;
        if (late > 0) late_ms += static_cast<double>(late) / static_cast<double>(kNsPerMs);
    }
    double late_ms = 0;
};

// The simulated boot loader, timing each feature report: everything past
// the modelled millisecond is the simulator's wake-up lateness and work.
class TimedTransport final : public ForwardingTransport {
public:
    explicit TimedTransport(HidTransport& inner) : ForwardingTransport(inner) {}
    bool set_feature(HidHandle handle, const std::uint8_t* report, std::size_t length) override {
        const double t0 = monotonic_ms();
        const bool ok = inner().set_feature(handle, report, length);
        count(t0);
        return ok;
    }
    bool get_feature(HidHandle handle, std::uint8_t* report, std::size_t length) override {
        const double t0 = monotonic_ms();
        const bool ok = inner().get_feature(handle, report, length);
        count(t0);
        return ok;
    }
    std::size_t reports = 0;
    double late_ms = 0;

private:
    void count(double t0) {
        late_ms += monotonic_ms() - t0 - static_cast<double>(kReportMs);
        ++reports;
    }
};

struct RunResult {
    double elapsed_ms = 0;
    double cpu_ms = 0;
    double modelled_ms = 0;
    double late_ms = 0;  // sleeps and reports past their modelled time
    std::size_t reports = 0;
};

bool run_once(const std::string& image, RunResult& result) {
    quell::hidsim::SimConfig config;
    config.flash_size = static_cast<std::uint32_t>(quell::QUELLARD.flash_size);
    config.report_time_ms = kReportMs;
    quell::hidsim::SimulatedHidTransport sim(config, system_clock());
    TimedTransport transport(sim);
    TimedClock clock;
    quell::hidsim::SimulatedChipWalk walk;
    QuietSinks sinks;
    IspSession session(quell::QUELLARD, transport, walk, clock, sinks.sinks());
    session.set_file_path(image);

    const double wall0 = monotonic_ms();
    const double cpu0 = monotonic_ms(CLOCK_PROCESS_CPUTIME_ID);
    session.OnAutoUpdate();
    result.cpu_ms = monotonic_ms(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
    result.elapsed_ms = monotonic_ms() - wall0;

    if (sinks.messages != std::vector<std::string>{std::string(text::kAutoUpdateOk)}) {
        std::fprintf(stderr, "the update did not succeed:");
        for (const std::string& m : sinks.messages) std::fprintf(stderr, " [%s]", m.c_str());
        std::fprintf(stderr, "\n");
        return false;
    }
    result.reports = transport.reports;
    result.late_ms = transport.late_ms + clock.late_ms;
    result.modelled_ms =
        static_cast<double>(result.reports) * static_cast<double>(kReportMs) + kUpdateSleepsMs;
    return true;
}

}  // namespace

int main() {
    // Timers may fire up to 50 us late by default (timer slack); with 771
    // modelled reports that alone would be 3 % of the run, and it belongs to
    // the machine, not to the programmer.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);

    const auto image = std::filesystem::temp_directory_path() /
                       ("hid_update_bench_" + std::to_string(getpid()) + ".bin");
    {
        std::mt19937 random(1);
        std::string bytes(65536, '\0');
        for (char& b : bytes) b = static_cast<char>(random() & 0xFF);
        std::ofstream(image, std::ios::binary) << bytes;
    }
    std::vector<RunResult> runs;
    for (int i = 0; i < kRuns; ++i) {
        RunResult r;
        if (!run_once(image.string(), r)) {
            std::filesystem::remove(image);
            return 1;
        }
        runs.push_back(r);
    }
    std::filesystem::remove(image);
    std::sort(runs.begin(), runs.end(),
              [](const RunResult& a, const RunResult& b) { return a.elapsed_ms < b.elapsed_ms; });
    const RunResult& median = runs[runs.size() / 2];

    std::printf(
        "64 KB auto update into the simulated HID boot loader, %lld ms per report, "
        "%zu reports, median of %d runs\n",
        static_cast<long long>(kReportMs), median.reports, kRuns);
    std::printf("  elapsed %.1f ms, modelled %.1f ms (reports %.0f ms + sleeps %.0f ms)\n",
                median.elapsed_ms, median.modelled_ms, median.modelled_ms - kUpdateSleepsMs,
                kUpdateSleepsMs);
    std::printf("  elapsed / modelled: %.4f  (goal <= 1.02; runs %.4f to %.4f)\n",
                median.elapsed_ms / median.modelled_ms,
                runs.front().elapsed_ms / runs.front().modelled_ms,
                runs.back().elapsed_ms / runs.back().modelled_ms);
    std::printf("  process CPU / elapsed: %.2f %%  (goal <= 5 %%)\n",
                100.0 * median.cpu_ms / median.elapsed_ms);
    std::printf("  of the %.1f ms over, %.1f ms are late wake-ups and simulator work\n",
                median.elapsed_ms - median.modelled_ms, median.late_ms);
    std::printf("  elapsed / (modelled + those): %.4f\n",
                median.elapsed_ms / (median.modelled_ms + median.late_ms));
    return 0;
}
