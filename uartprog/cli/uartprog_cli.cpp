// uartprog-cli: the serial programmer from a terminal, for scripts and
// production lines. Same core, same log texts as the window; the exit status
// says whether the whole image is in the chip.

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/cli/family.h"
#include "common/console.h"
#include "common/diagnostics.h"
#include "common/fleet.h"
#include "common/part.h"
#include "common/terminal_text.h"
#include "uartprog/cli/board_run.h"
#include "uartprog/cli/command_line.h"
#include "uartprog/cli/console_sink.h"
#include "uartprog/cli/failure_hints.h"
#include "uartprog/cli/guarded_link.h"
#include "uartprog/cli/interruption.h"
#include "uartprog/cli/platform.h"
#include "uartprog/cli/production_line.h"
#include "uartprog/cli/station.h"
#include "uartprog/core/burn.h"
#include "uartprog/core/com_link.h"

namespace {

using namespace quell::uart::cli;

// The status once standard output has had everything: a log that could
// not be written is a failure a script must see.
int checked_output(int status) {
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        std::fputs("uartprog-cli: standard output could not be written\n",
                   quell::diagnostics::stream());
        if (status < kExitSignalBase) return kExitOutput;
    }
    return status;
}

// The single run's standard error, the progress bar drawn by its sink.
class StandardError final : public BoardConsole {
public:
    explicit StandardError(quell::uart::ConsoleSink& sink) : sink_(sink) {}
    void say(std::string_view line) override {
        lines_to(quell::diagnostics::stream())(quell::terminal_text(line));
    }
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
        const std::string line =
            quell::terminal_text(std::string(title) + ": " + std::string(text));
        std::fprintf(quell::diagnostics::stream(), "%s\n", line.c_str());
        std::fflush(quell::diagnostics::stream());
    }
    void on_event(const quell::uart::Event& e) override {
        if (const auto* refused = std::get_if<quell::uart::ImageRefused>(&e)) refusal = *refused;
    }
    quell::uart::Sinks sinks() { return {*this, *this, *this}; }

    std::string log;
    std::optional<quell::uart::ImageRefused> refusal;
};

// The commands that load an image before any port is opened.
bool takes_image(const std::string& command) { return command == "burn" || command == "verify"; }

int run_production_line(const Options& options) {
    // The image first, once, as a single burn loads it: a file that fails to
    // load ends the command before any log file or port is touched, with the
    // single run's texts.
    LoadSink load;
    auto no_link = make_port_link();
    quell::uart::UartProgrammer loader(options.part, *no_link, load.sinks());
    if (takes_image(options.command)) {
        if (!loader.load_image(options.file.c_str())) {
            std::fwrite(load.log.data(), 1, load.log.size(), stdout);
            print_hint(load_failure(load.refusal, options.part));
            return kExitLoad;
        }
        if (const auto refused = refuse_image(loader.image(), options.file)) {
            std::fprintf(quell::diagnostics::stream(), "uartprog-cli: %s\n",
                         quell::terminal_text(*refused).c_str());
            return kExitLoad;
        }
    }

    if (options.watch) return run_station(options, loader.image(), load.log);

    std::vector<LineBoard> boards = boards_of(options);
    std::string why;
    auto logs = open_board_logs(*options.log_dir, boards, why);
    if (!logs) {
        std::fprintf(quell::diagnostics::stream(), "uartprog-cli: %s\nTry 'uartprog-cli --help'.\n",
                     why.c_str());
        return kExitUsage;
    }
    std::vector<std::unique_ptr<SimulatedChip>> chips;
    if (options.simulate) chips = start_simulated_boards(options, boards);

    const bool terminal = quell::console::stderr_is_terminal();
    std::vector<std::string> names;
    names.reserve(boards.size());
    for (const LineBoard& board : boards) names.push_back(board.name);
    quell::fleet::BoardProgress progress(quell::diagnostics::stream(), names,
                                         terminal && !options.quiet,
                                         quell::console::terminal_columns());
    const auto results =
        burn_boards(options, boards, loader.image(), load.log, *logs, progress,
                    quell::cli::speed_line_wanted(options.quiet, options.verbose, terminal));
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

    const bool terminal = quell::console::stderr_is_terminal();
    quell::uart::ConsoleSink sink(stdout, quell::diagnostics::stream(), terminal && !options.quiet,
                                  quell::console::stdout_is_terminal());
    // The link to a real port; with --simulate it stays unopened and the
    // chip's own link is used.
    std::unique_ptr<quell::uart::ComLink> port_link = make_port_link();

    // The image first: a burn of nothing would still erase the chip, and a
    // file that cannot be loaded ends the command before a chip is started.
    // Loaded by a programmer of its own, since the one that burns needs the
    // chip's link, which comes after.
    quell::uart::UartProgrammer loader(options.part, *port_link, sink.sinks());
    if (takes_image(options.command)) {
        if (!loader.load_image(options.file.c_str())) {
            print_hint(load_failure(sink.last_refusal(), options.part));
            return kExitLoad;
        }
        if (const auto refused = refuse_image(loader.image(), options.file)) {
            std::fprintf(quell::diagnostics::stream(), "uartprog-cli: %s\n",
                         quell::terminal_text(*refused).c_str());
            return kExitLoad;
        }
    }

    std::unique_ptr<SimulatedChip> chip;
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
        chip = start_simulated_chip(config, why);
        if (chip == nullptr) {
            std::fprintf(quell::diagnostics::stream(),
                         "uartprog-cli: cannot start the simulated chip: %s\n", why.c_str());
            return kExitSimulator;
        }
        port = chip->port();
    }

    GuardedLink link(
        chip != nullptr ? chip->link() : *port_link, [] { return interruption_signal() != 0; },
        options.verbose > 0 ? lines_to(quell::diagnostics::stream()) : LineOut{},
        options.quiet ? LineOut{} : lines_to(quell::diagnostics::stream()));
    quell::uart::UartProgrammer programmer(options.part, link, sink.sinks());
    if (takes_image(options.command)) programmer.use_image(loader.image());

    StandardError console(sink);
    return run_on_board(options, port, programmer, link, console,
                        quell::cli::speed_line_wanted(options.quiet, options.verbose, terminal),
                        options.command == "read" ? options.file : std::string())
        .status;
}

}  // namespace

int main(int argc, char** argv) {
    install_signal_handlers();
    prepare_standard_streams();
    Options options;
    const auto done = parse_command_line(argc, argv, std::getenv("UARTPROG_PORT"), options);
    const int status = checked_output(done ? *done : run(options));
    // What standard error has not taken yet, and what it did not take at all.
    quell::diagnostics::finish("uartprog-cli");
    return status;
}
