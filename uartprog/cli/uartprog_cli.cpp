// uartprog-cli: the serial programmer from a terminal, for scripts and
// production lines. Same core, same log texts as the window; the exit status
// says whether the whole image is in the chip.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "common/part.h"
#include "uartprog/cli/command_line.h"
#include "uartprog/cli/console_sink.h"
#include "uartprog/cli/failure_hints.h"
#include "uartprog/cli/guarded_link.h"
#include "uartprog/cli/interruption.h"
#include "uartprog/core/burn.h"
#include "uartprog/core/clock.h"
#include "uartprog/core/com_link.h"
#include "uartprog/core/hints.h"
#include "uartprog/core/isp.h"
#include "uartprog/sim/uart_sim.h"

namespace {

using quell::uart::ActionResult;
using namespace quell::uart::cli;

constexpr int kHeadBytes = 8;

int exit_code(ActionResult result) {
    switch (result) {
        case ActionResult::Completed:
            return kExitOk;
        case ActionResult::PortNotOpened:
            return kExitPort;
        case ActionResult::InfoFailed:
            return kExitInfo;
        case ActionResult::InfoUnparsable:
            return kExitInfoText;
        case ActionResult::CommandFailed:
            return kExitCommand;
        case ActionResult::VerifyMismatch:
            return kExitMismatch;
    }
    return kExitCommand;
}

// A program started with one of its standard descriptors closed would give
// that number to the first file it opens: the port, whose bytes would then
// go out as the log. Fill the gaps. Standard output gets a pipe nobody
// reads, so writing the log fails as it would on any output that cannot
// take it, and the exit status says so.
void fill_standard_descriptors() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1) continue;
        if (fd == STDOUT_FILENO) {
            int ends[2];
            // pipe() takes the lowest free numbers: 1 among them, as 0 and
            // 2 are open by now or opened after.
            if (pipe(ends) == 0) {
                if (ends[1] != STDOUT_FILENO) {
                    dup2(ends[1], STDOUT_FILENO);
                    close(ends[1]);
                }
                close(ends[0]);
                continue;
            }
        }
        const int null_fd = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (null_fd >= 0 && null_fd != fd) {
            dup2(null_fd, fd);
            close(null_fd);
        }
    }
}

// The status once standard output has had everything: a log that could
// not be written is a failure a script must see.
int checked_output(int status) {
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        std::fputs("uartprog-cli: standard output could not be written\n", stderr);
        if (status < kExitSignalBase) return kExitOutput;
    }
    return status;
}

// How much of the image the burn laid down: the whole of it, or a part cut
// at the end of flash, with its head written only from 8 bytes on.
bool wholly_programmed(const quell::uart::UartProgrammer& programmer) {
    const int len = programmer.image().image_len;
    const int fits = quell::uart::FLASH_SIZE - programmer.start_addr();
    const int n = len < fits ? len : fits;
    return n == len && n >= kHeadBytes;
}

void say_not_wholly_programmed(const quell::uart::UartProgrammer& programmer) {
    const int len = programmer.image().image_len;
    const int fits = quell::uart::FLASH_SIZE - programmer.start_addr();
    if (len > fits) {
        std::fprintf(stderr,
                     "uartprog-cli: image not wholly programmed: %d of its %d bytes fit between "
                     "0x%04X and the end of flash\n",
                     fits, len, static_cast<unsigned>(programmer.start_addr()));
    } else {
        std::fprintf(stderr,
                     "uartprog-cli: image not wholly programmed: under %d bytes, so nothing "
                     "but the erase was done\n",
                     kHeadBytes);
    }
}

// --wait: SYNC and get_info until the chip answers, the port opened afresh
// each time, since the port itself may appear only with the board's power.
void wait_for_chip(quell::uart::ComLink& link, const std::string& port, double seconds,
                   bool verbose) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(seconds));
    constexpr auto kRetryGap = std::chrono::milliseconds(100);
    constexpr std::uint8_t kSyncByte = 0x03;
    if (verbose) std::fprintf(stderr, "uartprog-cli: waiting up to %g s for the chip\n", seconds);
    for (;;) {
        if (link.com_open(port)) {
            for (int i = 0; i < 5; ++i) {
                link.com_write(&kSyncByte, 1);
                quell::uart::delay_us(200);
            }
            std::uint8_t info[256] = {};
            const int r = quell::uart::isp_get_info(link, info);
            link.com_close();
            if (r >= 0) {
                if (verbose) std::fputs("uartprog-cli: the chip answered\n", stderr);
                return;
            }
        }
        const auto now = Clock::now();
        if (interruption_signal() != 0 || now >= deadline) break;
        std::this_thread::sleep_for(deadline - now < kRetryGap ? deadline - now : kRetryGap);
    }
    if (verbose) std::fputs("uartprog-cli: no answer in time; going on\n", stderr);
}

int run(const Options& options) {
    if (options.command == "list-ports") {
        for (const std::string& name : quell::uart::com_list_ports()) {
            std::printf("%s\n", name.c_str());
        }
        return kExitOk;
    }

    const bool terminal = isatty(STDERR_FILENO) == 1;
    quell::uart::ConsoleSink sink(stdout, stderr, terminal && !options.quiet);
    auto real_link = quell::uart::make_termios_link();
    GuardedLink link(
        *real_link, [] { return interruption_signal() != 0; },
        options.verbose > 0 ? stderr : nullptr, options.quiet ? nullptr : stderr);
    quell::uart::UartProgrammer programmer(options.part, link, sink.sinks());

    // The image first: a burn of nothing would still erase the chip.
    if (options.command == "burn") {
        if (!programmer.load_image(options.file.c_str())) {
            print_hint(load_failure(sink.last_refusal(), options.part));
            return kExitLoad;
        }
        if (const auto refused = refuse_image(programmer.image(), options.file)) {
            std::fprintf(stderr, "uartprog-cli: %s\n", refused->c_str());
            return kExitLoad;
        }
    }

    std::optional<quell::uartsim::UartSim> sim;
    std::string port = options.port.value_or("");
    if (options.simulate) {
        // The same chip as uartsim --part gives.
        quell::uartsim::SimConfig config = quell::uartsim::sim_config_for(options.part);
        if (options.sim_info) config.info_text = *options.sim_info;
        config.wire_timing = options.sim_wire;
        std::string why;
        try {
            const StopSignalsBlocked blocked;
            sim.emplace(config);
            if (!sim->start()) why = sim->error();
        } catch (const std::system_error& e) {
            // No thread to be had (the process limit reached).
            why = e.what();
        }
        if (!why.empty()) {
            std::fprintf(stderr, "uartprog-cli: cannot start the simulated chip: %s\n",
                         why.c_str());
            return kExitSimulator;
        }
        port = sim->port_path();
    }

    if (options.wait_seconds && interruption_signal() == 0) {
        wait_for_chip(link, port, *options.wait_seconds, options.verbose > 0);
    }

    ActionResult result = ActionResult::Completed;
    const std::uint64_t bytes_before = link.bytes_over_wire();
    const auto started = std::chrono::steady_clock::now();
    if (interruption_signal() != 0) {
        // Stopped before the port was even opened: nothing to undo.
    } else if (options.command == "burn") {
        result = programmer.bt_uart_burnClick(port);
    } else if (options.command == "get-info") {
        result = programmer.bt_get_infoClick(port);
    } else {
        result = programmer.bt_syncClick(port);
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;

    if (const int signal_number = interruption_signal(); signal_number != 0) {
        sink.keep_bar();
        std::fprintf(stderr, "uartprog-cli: interrupted by %s: %s\n", signal_name(signal_number),
                     options.command == "burn"
                         ? "the burn was stopped and the port closed; the chip is not wholly "
                           "programmed, burn again"
                         : "stopped and the port closed");
        return kExitSignalBase + signal_number;
    }
    if (result != ActionResult::Completed) {
        sink.keep_bar();
        print_hint(action_failure(result, programmer, link.last_failure()));
        return exit_code(result);
    }
    if (options.command == "burn") {
        if (!wholly_programmed(programmer)) {
            say_not_wholly_programmed(programmer);
            return kExitNotWhole;
        }
        if (!options.quiet && (options.verbose > 0 || terminal)) {
            const auto bytes = static_cast<double>(link.bytes_over_wire() - bytes_before);
            std::fprintf(stderr, "uartprog-cli: %.0f bytes over the wire in %.3f s: %.0f bytes/s\n",
                         bytes, elapsed.count(),
                         elapsed.count() > 0 ? bytes / elapsed.count() : 0.0);
        }
    }
    return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
    install_signal_handlers();
    fill_standard_descriptors();
    Options options;
    if (auto done = parse_command_line(argc, argv, std::getenv("UARTPROG_PORT"), options)) {
        return checked_output(*done);
    }
    return checked_output(run(options));
}
