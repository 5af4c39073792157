// The 64 KB burn of uartprog-cli.exe under wine beside the Linux
// uartprog-cli, in turns in the same run, each through a pseudo-terminal to
// a fresh simulated chip with the wire's timing (115200 8N1, 0.1 ms
// turnaround); wine's COM port is a link in the prefix to that terminal.
// Prints for each program, as ranges over the rounds:
//   the chip's time from the first request to the last over the wire's own
//   time for the exchanges between them (start-up, wine's included, left
//   out), and the whole run's time over the wire time of every exchange;
//   the program's processor time, and the prefix's wine server's, as shares
//   of one core over the run;
// then wine's span over Linux's and what wine adds per exchange. A probe
// under wine (com_calls_win32_bench.exe, when given) then times the link's
// Win32 calls one by one on the same kind of port, to say where that goes.
//
// usage: uart_burn_wine_bench WINE_RUN WINE_PREFIX UARTPROG_CLI_EXE [PROBE_EXE] [ROUNDS]
// (./run bench starts the prefix's wine server first and gives the paths.)
// With QUELL_BENCH_OTHER_EXE naming another build of uartprog-cli.exe (an
// earlier one, say), that one burns in the same turns too, and the two are
// compared: the machine's load changes by more than a change does.

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/testing/temp_dir.h"
#include "uartprog/core/isp.h"
#include "uartprog/sim/uart_sim.h"

namespace {

namespace fs = std::filesystem;
using quell::uartsim::ReceivedCommand;

constexpr double kByteS = 10.0 / 115200.0;  // start bit, 8 data bits, stop bit
constexpr int kTurnaroundUs = 100;
constexpr const char* kComPort = "COM46";

double now_s() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// One exchange's time on the wire: its request, the turnaround, its reply.
double exchange_wire_s(const ReceivedCommand& c) {
    int request = 6;
    int reply = 6;
    switch (c.code) {
        case quell::uart::ISP_CMD_GET_INFO:
            reply = 6 + quell::uart::ISP_INFO_SIZE;
            break;
        case quell::uart::ISP_CMD_PROGRAM:
            request = 13 + c.count;
            break;
        case quell::uart::ISP_CMD_READ:
            request = 13;
            reply = c.count + 6;
            break;
        case quell::uart::ISP_CMD_ERASE_PAGE:
            request = 13;
            break;
        default:
            break;
    }
    return (request + reply) * kByteS + kTurnaroundUs / 1e6;
}

// The processor seconds the wine server of `prefix` has used so far: the
// server works in a folder named after the prefix's device and inode.
std::optional<double> server_cpu_s(const std::string& prefix) {
    struct stat st {};
    if (stat(prefix.c_str(), &st) != 0) return std::nullopt;
    char folder[64];
    std::snprintf(folder, sizeof folder, "server-%llx-%llx",
                  static_cast<unsigned long long>(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string pid = entry.path().filename();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        const fs::path cwd = fs::read_symlink(entry.path() / "cwd", error);
        if (error || cwd.filename() != folder) continue;
        std::ifstream in(entry.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(in)), {});
        std::istringstream fields(text.substr(text.rfind(')') + 2));
        std::string field;
        double ticks = 0;
        for (int i = 0; i < 13 && fields >> field; ++i) {
            if (i >= 11) ticks += std::stod(field);  // utime, stime
        }
        return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
    }
    return std::nullopt;
}

struct Burn {
    bool ok = false;
    std::size_t exchanges = 0;
    double span_s = 0;     // the chip's: first request to last
    double span_wire = 0;  // the wire's time for the exchanges in between
    double whole_s = 0;    // the process's, start to end
    double whole_wire = 0;
    double cpu_s = 0;
    std::optional<double> server_s;
};

class Bench {
public:
    Bench(std::string wine_run, std::string prefix)
        : wine_run_(std::move(wine_run)), prefix_(std::move(prefix)) {
        std::string image(65536, '\0');
        std::mt19937 rng(5);
        for (char& b : image) b = static_cast<char>(rng());
        image_ = dir_.write("fw.bin", image);
    }

    // One burn into a fresh chip, by the Linux program or by `exe` under
    // wine; `expected` requests when known (0: wait for the process alone).
    Burn burn(const std::string& exe, std::size_t expected) {
        const bool wine = !exe.empty();
        Burn b;
        quell::uartsim::SimConfig config;
        config.wire_timing = true;
        config.turnaround_us = kTurnaroundUs;
        quell::uartsim::UartSim sim(config);
        if (!sim.start()) {
            std::fprintf(stderr, "cannot start the simulated chip: %s\n", sim.error().c_str());
            return b;
        }
        const fs::path link = fs::path(prefix_) / "dosdevices" / "com46";
        std::vector<std::string> argv;
        if (wine) {
            std::error_code error;
            fs::remove(link, error);
            fs::create_symlink(sim.port_path(), link);
            argv = {wine_run_, exe, "-q", "--port", kComPort, "burn", image_};
        } else {
            argv = {UARTPROG_CLI_PATH, "-q", "--port", sim.port_path(), "burn", image_};
        }
        const std::optional<double> server0 = server_cpu_s(prefix_);
        const double t0 = now_s();
        const pid_t pid = spawn(argv);
        double first = 0;
        double last = 0;
        if (expected > 0 && sim.wait_for_commands(1, std::chrono::seconds(60))) {
            first = now_s();
            if (sim.wait_for_commands(expected, std::chrono::seconds(300))) last = now_s();
        }
        int status = 0;
        rusage usage{};
        while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
        }
        b.whole_s = now_s() - t0;
        b.cpu_s = seconds(usage.ru_utime) + seconds(usage.ru_stime);
        if (const std::optional<double> server1 = server_cpu_s(prefix_); server0 && server1) {
            b.server_s = *server1 - *server0;
        }
        if (wine) {
            std::error_code error;
            fs::remove(link, error);
        }
        const std::vector<ReceivedCommand> commands = sim.commands();
        b.exchanges = commands.size();
        for (std::size_t i = 0; i < commands.size(); ++i) {
            const double wire = exchange_wire_s(commands[i]);
            b.whole_wire += wire;
            if (i + 1 < commands.size()) b.span_wire += wire;
        }
        b.span_s = last - first;
        b.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
               (expected == 0 || (commands.size() == expected && last > 0));
        if (!b.ok) {
            std::fprintf(stderr, "%s burn did not complete (status %d, %zu requests)\n",
                         wine ? "the wine" : "the Linux", status, commands.size());
        }
        return b;
    }

private:
    // Standard output (the log) goes nowhere; standard error stays the
    // bench's, so a failure says why.
    static pid_t spawn(std::vector<std::string> argv) {
        std::vector<char*> args;
        for (std::string& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        const pid_t pid = fork();
        if (pid == 0) {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            execv(args[0], args.data());
            _exit(127);
        }
        return pid;
    }

    quell::testing::TempDir dir_;
    std::string wine_run_;
    std::string prefix_;
    std::string image_;
};

struct Range {
    double low = 0;
    double high = 0;
};

Range range_of(const std::vector<double>& values) {
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    return {*low, *high};
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void print_side(const char* name, const std::vector<Burn>& burns) {
    std::vector<double> span;
    std::vector<double> whole;
    std::vector<double> cpu;
    std::vector<double> server;
    for (const Burn& b : burns) {
        span.push_back(b.span_s / b.span_wire);
        whole.push_back(b.whole_s / b.whole_wire);
        cpu.push_back(100.0 * b.cpu_s / b.whole_s);
        if (b.server_s) server.push_back(100.0 * *b.server_s / b.whole_s);
    }
    const Range s = range_of(span);
    const Range w = range_of(whole);
    const Range c = range_of(cpu);
    std::printf("  %-26s span / wire %.4f-%.4f   whole run / wire %.4f-%.4f   CPU %.1f-%.1f %%",
                name, s.low, s.high, w.low, w.high, c.low, c.high);
    if (!server.empty()) {
        const Range v = range_of(server);
        std::printf("   wine server %.1f-%.1f %%", v.low, v.high);
    }
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4 || argc > 6) {
        std::fprintf(stderr,
                     "usage: uart_burn_wine_bench WINE_RUN WINE_PREFIX UARTPROG_CLI_EXE "
                     "[PROBE_EXE] [ROUNDS]\n");
        return 2;
    }
    const std::string probe = argc >= 5 ? argv[4] : "";
    const int rounds = argc >= 6 ? std::max(1, std::atoi(argv[5])) : 3;
    // The simulator's thread wakes for each reply piece when it is due, not
    // up to 50 us later (timer slack); it inherits the setting.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    Bench bench(argv[1], argv[2]);
    std::vector<std::string> exes = {argv[3]};
    if (const char* other = std::getenv("QUELL_BENCH_OTHER_EXE"); other != nullptr && *other) {
        exes.emplace_back(other);
    }

    // Unmeasured: the request count, a warm page cache and wine's DLLs read.
    const Burn warm = bench.burn("", 0);
    if (!warm.ok) return 1;
    const std::size_t exchanges = warm.exchanges;
    for (const std::string& exe : exes) {
        if (!bench.burn(exe, exchanges).ok) return 1;
    }

    // Linux's burns, then each wine program's, in turns.
    std::vector<std::vector<Burn>> burns(1 + exes.size());
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t side = 0; side < burns.size(); ++side) {
            burns[side].push_back(bench.burn(side == 0 ? "" : exes[side - 1], exchanges));
            if (!burns[side].back().ok) return 1;
        }
    }
    std::printf(
        "64 KB burn through a pseudo-terminal, the wire modelled at 115200 8N1, 0.1 ms "
        "turnaround: %zu exchanges, %.3f s of wire time; %d rounds in turns\n",
        exchanges, burns[0].front().whole_wire, rounds);
    print_side("uartprog-cli (Linux)", burns[0]);
    for (std::size_t side = 1; side < burns.size(); ++side) {
        print_side(side == 1 ? "uartprog-cli.exe (wine)" : "the other .exe (wine)", burns[side]);
    }
    // Each against the burn before it in the same turn.
    const auto compare = [&](const char* what, std::size_t a, std::size_t b) {
        std::vector<double> ratio;
        std::vector<double> extra_s;
        for (std::size_t round = 0; round < burns[a].size(); ++round) {
            ratio.push_back(burns[a][round].span_s / burns[b][round].span_s);
            extra_s.push_back(burns[a][round].span_s - burns[b][round].span_s);
        }
        const Range r = range_of(ratio);
        std::printf("  %s: %.4f-%.4f; %+.3f s a burn (median), %+.0f us an exchange\n", what, r.low,
                    r.high, median(extra_s),
                    1e6 * median(extra_s) / static_cast<double>(exchanges));
    };
    compare("wine's span / Linux's", 1, 0);
    if (burns.size() > 2) {
        compare("the other .exe's span / Linux's", 2, 0);
        compare("uartprog-cli.exe's span / the other's", 1, 2);
    }

    if (probe.empty()) return 0;
    // The link's calls one by one, on a line to a chip that answers nothing
    // it is sent (the probe writes no whole request).
    quell::uartsim::UartSim sim;
    if (!sim.start()) return 1;
    const fs::path link = fs::path(argv[2]) / "dosdevices" / "com46";
    std::error_code error;
    fs::remove(link, error);
    fs::create_symlink(sim.port_path(), link);
    std::fflush(stdout);
    const std::string line =
        std::string("'") + argv[1] + "' '" + probe + "' '\\\\.\\" + kComPort + "'";
    const int status = std::system(line.c_str());
    fs::remove(link, error);
    return status == 0 ? 0 : 1;
}
