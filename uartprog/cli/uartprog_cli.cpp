// uartprog-cli: the serial programmer from a terminal, for scripts and
// production lines. Same core, same log texts as the window; the exit status
// says whether the whole image is in the chip.

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include "common/fleet.h"
#include "common/part.h"
#include "uartprog/cli/board_run.h"
#include "uartprog/cli/command_line.h"
#include "uartprog/cli/console_sink.h"
#include "uartprog/cli/failure_hints.h"
#include "uartprog/cli/guarded_link.h"
#include "uartprog/cli/interruption.h"
#include "uartprog/cli/production_line.h"
#include "uartprog/core/burn.h"
#include "uartprog/core/com_link.h"
#include "uartprog/sim/uart_sim.h"

namespace {

using namespace quell::uart::cli;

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

// The single run's standard error, the progress bar drawn by its sink.
class StandardError final : public BoardConsole {
public:
    explicit StandardError(quell::uart::ConsoleSink& sink) : sink_(sink) {}
    void say(std::string_view line) override { lines_to(stderr)(line); }
    void keep_progress() override { sink_.keep_bar(); }

private:
    quell::uart::ConsoleSink& sink_;
};

// Loading the image for a production line: its log lines kept for every
// board's log, its message boxes on standard error as a single run shows
// them.
class LoadSink final : public quell::uart::LogSink,
                       public quell::uart::MessageSink,
                       public quell::uart::EventSink {
public:
    void log_append(std::string_view text) override { log.append(text); }
    void message_box(std::string_view text, std::string_view title) override {
        std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(title.size()), title.data(),
                     static_cast<int>(text.size()), text.data());
        std::fflush(stderr);
    }
    void on_event(const quell::uart::Event& e) override {
        if (const auto* refused = std::get_if<quell::uart::ImageRefused>(&e)) {
            refusal = refused->why;
        }
    }
    quell::uart::Sinks sinks() { return {*this, *this, *this}; }

    std::string log;
    std::optional<quell::uart::Refusal> refusal;
};

std::size_t terminal_columns() {
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

int run_production_line(const Options& options) {
    // The image first, once, as a single burn loads it: a file that fails to
    // load ends the command before any log file or port is touched, with the
    // single run's texts.
    LoadSink load;
    auto no_link = quell::uart::make_termios_link();
    quell::uart::UartProgrammer loader(options.part, *no_link, load.sinks());
    if (!loader.load_image(options.file.c_str())) {
        std::fwrite(load.log.data(), 1, load.log.size(), stdout);
        print_hint(load_failure(load.refusal, options.part));
        return kExitLoad;
    }
    if (const auto refused = refuse_image(loader.image(), options.file)) {
        std::fprintf(stderr, "uartprog-cli: %s\n", refused->c_str());
        return kExitLoad;
    }

    std::vector<LineBoard> boards = boards_of(options);
    std::string why;
    auto logs = open_board_logs(*options.log_dir, boards, why);
    if (!logs) {
        std::fprintf(stderr, "uartprog-cli: %s\nTry 'uartprog-cli --help'.\n", why.c_str());
        return kExitUsage;
    }
    std::vector<std::unique_ptr<quell::uartsim::UartSim>> sims;
    if (options.simulate) sims = start_simulated_boards(options, boards);

    const bool terminal = isatty(STDERR_FILENO) == 1;
    std::vector<std::string> names;
    names.reserve(boards.size());
    for (const LineBoard& board : boards) names.push_back(board.name);
    quell::fleet::BoardProgress progress(stderr, names, terminal && !options.quiet,
                                         terminal_columns());
    const auto results = burn_boards(options, boards, loader.image(), load.log, *logs, progress,
                                     !options.quiet && (options.verbose > 0 || terminal));
    for (const quell::fleet::BoardResult& result : results) {
        std::fputs(quell::fleet::summary_line(result).c_str(), stdout);
    }
    return quell::fleet::fleet_status(results);
}

int run(const Options& options) {
    if (options.command == "list-ports") {
        for (const std::string& name : quell::uart::com_list_ports()) {
            std::printf("%s\n", name.c_str());
        }
        return kExitOk;
    }
    if (options.production_line()) return run_production_line(options);

    const bool terminal = isatty(STDERR_FILENO) == 1;
    quell::uart::ConsoleSink sink(stdout, stderr, terminal && !options.quiet);
    auto real_link = quell::uart::make_termios_link();
    GuardedLink link(
        *real_link, [] { return interruption_signal() != 0; },
        options.verbose > 0 ? lines_to(stderr) : LineOut{},
        options.quiet ? LineOut{} : lines_to(stderr));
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
        config.faults = options.sim_faults;
        for (const auto& board_fault : options.board_faults) {
            config.faults.push_back(board_fault.second);  // board 1, the only one
        }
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

    StandardError console(sink);
    return run_on_board(options, port, programmer, link, console,
                        !options.quiet && (options.verbose > 0 || terminal))
        .status;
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
