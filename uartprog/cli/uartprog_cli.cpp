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
#include "common/cli/records.h"
#include "common/console.h"
#include "common/crc16.h"
#include "common/diagnostics.h"
#include "common/fleet.h"
#include "common/part.h"
#include "common/terminal_text.h"
#include "uartprog/cli/board_records.h"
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

// The records' run record; the image's CRC follows once it is loaded. The
// image is read for its digest only when there are records to write.
quell::cli::RunRecord run_record(const Options& options, const std::vector<LineBoard>& boards,
                                 const quell::cli::RecordWriter* records) {
    quell::cli::RunRecord record{
        "uartprog-cli", QUELL_VERSION,  options.command, std::string(options.part.name), {},
        std::nullopt,   options.log_dir};
    for (const LineBoard& board : boards) record.boards.push_back(board.name);
    if (records != nullptr && takes_image(options.command))
        record.image = quell::cli::image_record(options.file);
    return record;
}

std::string crc_text(const quell::uart::Image& image) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X",
                  static_cast<unsigned>(quell::ComputeCrc16(image.image_buf.data(),
                                                            quell::uart::FLASH_SIZE, 0xFFFF, 0)));
    return text;
}

// A production line that ended before any board began: the run's failure and
// result, of no board.
void record_line_refused(quell::cli::RecordWriter* records, const quell::cli::RunRecord& run,
                         int status, const std::string& why) {
    if (records == nullptr) return;
    records->run(run);
    records->end_log();
    const std::string name = quell::cli::status_name(status, quell::cli::Programmer::Serial);
    records->failure({std::nullopt, name, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                      why.empty() ? std::nullopt : std::optional(why)});
    records->result({std::nullopt, status, name, 0, 0, std::nullopt, std::nullopt});
}

int run_production_line(const Options& options, const quell::cli::RunStamp& stamp,
                        quell::cli::RecordWriter* records) {
    std::vector<LineBoard> boards = boards_of(options);
    quell::cli::RunRecord run = run_record(options, boards, records);
    // The image first, once, as a single burn loads it: a file that fails to
    // load ends the command before any log file or port is touched, with the
    // single run's texts.
    LoadSink load;
    auto no_link = make_port_link();
    quell::uart::UartProgrammer loader(options.part, *no_link, load.sinks());
    if (takes_image(options.command)) {
        if (!loader.load_image(options.file.c_str())) {
            // Standard output given to the records takes the load's lines as
            // records too, of no board.
            if (records != nullptr && records->to_standard_output()) {
                records->log(std::nullopt, load.log);
            } else {
                std::fwrite(load.log.data(), 1, load.log.size(), stdout);
            }
            print_hint(load_failure(load.refusal, options.part));
            record_line_refused(records, run, kExitLoad, {});
            return kExitLoad;
        }
        if (const auto refused = refuse_image(loader.image(), options.file)) {
            std::fprintf(quell::diagnostics::stream(), "uartprog-cli: %s\n",
                         quell::terminal_text(*refused).c_str());
            record_line_refused(records, run, kExitLoad, *refused);
            return kExitLoad;
        }
    }
    if (run.image) run.image->crc = crc_text(loader.image());

    if (options.watch) return run_station(options, loader.image(), load.log, run, stamp, records);

    std::string why;
    auto logs = open_board_logs(*options.log_dir, boards, stamp, why);
    if (!logs) {
        std::fprintf(quell::diagnostics::stream(), "uartprog-cli: %s\nTry 'uartprog-cli --help'.\n",
                     why.c_str());
        record_line_refused(records, run, kExitUsage, why);
        return kExitUsage;
    }
    if (records != nullptr) records->run(run);
    std::vector<std::unique_ptr<SimulatedChip>> chips;
    if (options.simulate) chips = start_simulated_boards(options, boards);

    const bool terminal = quell::console::stderr_is_terminal();
    std::vector<std::string> names;
    names.reserve(boards.size());
    for (const LineBoard& board : boards) names.push_back(board.name);
    quell::fleet::BoardProgress progress(quell::diagnostics::stream(), names,
                                         terminal && !options.quiet,
                                         quell::console::terminal_columns());
    const auto results = burn_boards(
        options, boards, loader.image(), load.log, *logs, progress,
        quell::cli::speed_line_wanted(options.quiet, options.verbose, terminal), records);
    // Standard output given to the records carries them alone: their result
    // records are the summary.
    if (records == nullptr || !records->to_standard_output()) {
        std::fputs(quell::fleet::summary_header().c_str(), stdout);
        for (const quell::fleet::BoardResult& result : results) {
            std::fputs(quell::fleet::summary_line(result).c_str(), stdout);
        }
    }
    return quell::fleet::fleet_status(results);
}

// The single run's log as `log` records, when standard output carries the
// records.
class RecordLog final : public quell::uart::LogSink {
public:
    RecordLog(quell::cli::RecordWriter& records, std::optional<std::string> board)
        : records_(records), board_(std::move(board)) {}
    void log_append(std::string_view text) override { records_.log(board_, text); }

private:
    quell::cli::RecordWriter& records_;
    std::optional<std::string> board_;
};

int run_single(const Options& options, quell::cli::RecordWriter* records) {
    const bool terminal = quell::console::stderr_is_terminal();
    quell::uart::ConsoleSink sink(stdout, quell::diagnostics::stream(), terminal && !options.quiet,
                                  quell::console::stdout_is_terminal());
    // The board as a production line would name it.
    const std::optional<std::string> board =
        options.simulate ? std::optional<std::string>("board-1") : options.port;
    std::optional<RecordLog> record_log;
    if (records != nullptr && records->to_standard_output()) record_log.emplace(*records, board);
    BoardRecorder recorder(records, board, sink);
    const quell::uart::Sinks sinks{record_log ? static_cast<quell::uart::LogSink&>(*record_log)
                                              : static_cast<quell::uart::LogSink&>(sink),
                                   sink, recorder};
    quell::cli::RunRecord run = run_record(
        options, {LineBoard{board.value_or(""), options.port.value_or(""), {}}}, records);
    // The status, once the records have had the board's end.
    auto ended = [&](int status, double seconds, std::uint64_t bytes = 0) {
        if (records != nullptr) {
            records->run(run);  // written already unless the run ended before its board began
            records->end_log();
            recorder.finish(status, seconds, bytes, std::nullopt);
        }
        return status;
    };
    // The link to a real port; with --simulate it stays unopened and the
    // chip's own link is used.
    std::unique_ptr<quell::uart::ComLink> port_link = make_port_link();

    // The image first: a burn of nothing would still erase the chip, and a
    // file that cannot be loaded ends the command before a chip is started.
    // Loaded by a programmer of its own, since the one that burns needs the
    // chip's link, which comes after.
    quell::uart::UartProgrammer loader(options.part, *port_link, sinks);
    if (takes_image(options.command)) {
        if (!loader.load_image(options.file.c_str())) {
            print_hint(load_failure(sink.last_refusal(), options.part));
            if (sink.last_refusal()) recorder.set_refusal(*sink.last_refusal());
            return ended(kExitLoad, 0);
        }
        if (const auto refused = refuse_image(loader.image(), options.file)) {
            std::fprintf(quell::diagnostics::stream(), "uartprog-cli: %s\n",
                         quell::terminal_text(*refused).c_str());
            return ended(kExitLoad, 0);
        }
        if (run.image) run.image->crc = crc_text(loader.image());
    }
    if (records != nullptr) records->run(run);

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
            return ended(kExitSimulator, 0);
        }
        port = chip->port();
    }

    GuardedLink link(
        chip != nullptr ? chip->link() : *port_link, [] { return interruption_signal() != 0; },
        options.verbose > 0 ? lines_to(quell::diagnostics::stream()) : LineOut{},
        options.quiet ? LineOut{} : lines_to(quell::diagnostics::stream()));
    quell::uart::UartProgrammer programmer(options.part, link, sinks);
    if (takes_image(options.command)) programmer.use_image(loader.image());

    StandardError console(sink);
    const BoardOutcome outcome =
        run_on_board(options, port, programmer, link, console,
                     quell::cli::speed_line_wanted(options.quiet, options.verbose, terminal),
                     options.command == "read" ? options.file : std::string());
    recorder.note_run(programmer, link);
    return ended(outcome.status, outcome.seconds,
                 options.command == "burn" ? recorder.bytes_programmed() : outcome.bytes);
}

int run(const Options& options) {
    if (options.command == "list-ports") {
        for (const std::string& name : quell::uart::com_list_ports()) {
            std::printf("%s\n", name.c_str());
        }
        return kExitOk;
    }
    const quell::cli::RunStamp stamp = quell::cli::new_run_stamp();
    quell::cli::RecordWriter records;
    if (options.json) {
        std::string why;
        if (!records.open(*options.json, stamp, why)) {
            std::fprintf(quell::diagnostics::stream(),
                         "uartprog-cli: %s\nTry 'uartprog-cli --help'.\n",
                         quell::terminal_text(why).c_str());
            return kExitUsage;
        }
    }
    quell::cli::RecordWriter* kept = options.json ? &records : nullptr;
    const int status = options.production_line() ? run_production_line(options, stamp, kept)
                                                 : run_single(options, kept);
    if (kept != nullptr && !records.close()) {
        std::fprintf(quell::diagnostics::stream(), "uartprog-cli: %s\n",
                     quell::terminal_text(records.error_text()).c_str());
        if (status < kExitSignalBase) return kExitOutput;
    }
    return status;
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
