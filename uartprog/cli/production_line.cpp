#include "uartprog/cli/production_line.h"

#include <cerrno>
#include <chrono>
#include <exception>
#include <filesystem>
#include <system_error>
#include <variant>

#include "common/crc16.h"
#include "common/system_error_text.h"
#include "uartprog/cli/board_records.h"
#include "uartprog/cli/board_run.h"
#include "uartprog/cli/guarded_link.h"
#include "uartprog/cli/interruption.h"
#include "uartprog/core/burn.h"
#include "uartprog/core/com_link.h"

namespace quell::uart::cli {

namespace {

// One board's face: its log to its file, its standard error lines marked
// with its name above the progress block, its stages on its progress line.
class BoardSink final : public LogSink, public MessageSink, public EventSink, public BoardConsole {
public:
    BoardSink(const LineBoard& board, std::size_t index, BoardLog& log,
              quell::fleet::BoardProgress& progress)
        : board_(board), index_(index), log_(log), progress_(progress) {}

    Sinks sinks() { return {*this, *this, *this}; }

    void log_append(std::string_view text) override {
        if (text.empty()) return;
        // Written as it comes, as a single run's standard output is
        // flushed: the log can be followed while the board burns.
        if (!log_.file.write(text)) note_log_error();
    }
    void message_box(std::string_view text, std::string_view title) override {
        say(std::string(title) + ": " + std::string(text));
    }
    void on_event(const Event& e) override {
        if (const auto* started = std::get_if<StageStarted>(&e)) {
            progress(started->stage, 0, started->total);
        } else if (const auto* advanced = std::get_if<StageProgress>(&e)) {
            progress(advanced->stage, advanced->done, advanced->total);
        }
    }

    void say(std::string_view line) override {
        progress_.print_above(board_.name + ": " + std::string(line));
    }
    void keep_progress() override {}  // every board's line stays as it is

    LineOut lines() {
        return [this](std::string_view line) { say(line); };
    }

    // Writes out what is left; false when any of the log was lost, with the
    // reason in log_error().
    bool close_log() {
        if (!log_.file.close()) note_log_error();
        return log_error_ == 0;
    }
    int log_error() const { return log_error_; }

private:
    void progress(Stage stage, int done, int total) {
        progress_.update(index_, static_cast<std::uint64_t>(done > 0 ? done : 0),
                         static_cast<std::uint64_t>(total > 0 ? total : 0),
                         stage_record_name(stage));
    }
    void note_log_error() {
        if (log_error_ == 0)
            log_error_ = log_.file.error_number() != 0 ? log_.file.error_number() : EIO;
    }

    const LineBoard& board_;
    std::size_t index_;
    BoardLog& log_;
    quell::fleet::BoardProgress& progress_;
    int log_error_ = 0;
};

BoardOutcome burn_one(const Options& options, const LineBoard& board, const Image& image,
                      std::string_view load_log, BoardSink& sink, BoardRecorder& recorder,
                      bool speed_lines) {
    sink.log_append(load_log);
    if (!board.unavailable.empty()) {
        sink.say("uartprog-cli: cannot start the simulated chip: " + board.unavailable);
        BoardOutcome unavailable;
        unavailable.status = kExitSimulator;
        return unavailable;
    }
    std::unique_ptr<ComLink> port_link;
    if (board.chip == nullptr) port_link = make_port_link();
    GuardedLink link(
        board.chip != nullptr ? board.chip->link() : *port_link,
        [] { return interruption_signal() != 0; }, options.verbose > 0 ? sink.lines() : LineOut{},
        options.quiet ? LineOut{} : sink.lines());
    UartProgrammer programmer(options.part, link, {sink, sink, recorder});
    programmer.use_image(image);
    // A read's OUT is the line's folder, one file a board.
    const std::string read_out =
        options.command == "read"
            ? (std::filesystem::path(options.file) / board_dump_file_name(board.name)).string()
            : std::string();
    const BoardOutcome outcome =
        run_on_board(options, board.port, programmer, link, sink, speed_lines, read_out);
    recorder.note_run(programmer, link);
    return outcome;
}

}  // namespace

std::vector<LineBoard> boards_of(const Options& options) {
    std::vector<LineBoard> boards;
    if (options.simulate) {
        for (std::size_t k = 1; k <= options.board_count(); ++k) {
            boards.push_back({"board-" + std::to_string(k), {}, {}});
        }
    } else {
        for (const std::string& port : options.ports) boards.push_back({port, port, {}});
    }
    return boards;
}

std::vector<std::unique_ptr<SimulatedChip>> start_simulated_boards(const Options& options,
                                                                   std::vector<LineBoard>& boards) {
    std::vector<std::unique_ptr<SimulatedChip>> chips;
    for (std::size_t index = 0; index < boards.size(); ++index) {
        chips.push_back(start_simulated_board(options, index, boards[index]));
    }
    return chips;
}

quell::uartsim::SimConfig board_sim_config(const Options& options, std::size_t index) {
    quell::uartsim::SimConfig config = quell::uartsim::sim_config_for(options.part);
    if (options.sim_info) config.info_text = *options.sim_info;
    config.wire_timing = options.sim_wire;
    config.faults = options.sim_faults;
    for (const auto& [board, fault] : options.board_faults) {
        if (static_cast<std::size_t>(board) == index + 1) config.faults.push_back(fault);
    }
    return config;
}

std::unique_ptr<SimulatedChip> start_simulated_board(const Options& options, std::size_t index,
                                                     LineBoard& board) {
    std::string why;
    std::unique_ptr<SimulatedChip> chip =
        start_simulated_chip(board_sim_config(options, index), why);
    if (chip != nullptr) {
        board.chip = chip.get();
        board.port = chip->port();
    } else {
        board.unavailable = why;
    }
    return chip;
}

bool make_log_folder(const std::string& dir, std::string& error) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (std::filesystem::is_directory(dir)) return true;
    error = "--log-dir " + dir + " is no folder that can be made" +
            (ec ? ": " + ec.message() : std::string());
    return false;
}

std::optional<std::vector<BoardLog>> open_board_logs(const std::string& dir,
                                                     const std::vector<LineBoard>& boards,
                                                     const quell::cli::RunStamp& stamp,
                                                     std::string& error) {
    if (!make_log_folder(dir, error)) return std::nullopt;
    std::vector<BoardLog> logs;
    for (const LineBoard& board : boards) {
        BoardLog log;
        log.path = (std::filesystem::path(dir) /
                    quell::cli::run_log_file_name(board_log_file_name(board.name), stamp))
                       .string();
        if (!log.file.create(log.path, error)) return std::nullopt;
        logs.push_back(std::move(log));
    }
    return logs;
}

std::vector<quell::fleet::BoardResult> burn_boards(
    const Options& options, const std::vector<LineBoard>& boards, const Image& image,
    std::string_view load_log, std::vector<BoardLog>& logs, quell::fleet::BoardProgress& progress,
    bool speed_lines, quell::cli::RecordWriter* records) {
    // A read's folder, made as the log folder is; one that cannot be had
    // fails each board's write, after its read, as a single read's OUT would.
    if (options.command == "read") {
        std::error_code ec;
        std::filesystem::create_directories(options.file, ec);
    }
    std::vector<quell::fleet::BoardResult> results(boards.size());
    quell::fleet::run_boards(boards.size(), [&](std::size_t index) {
        results[index] = burn_board(options, boards[index], index, image, load_log, logs[index],
                                    progress, speed_lines, records);
    });
    return results;
}

quell::fleet::BoardResult burn_board(const Options& options, const LineBoard& board,
                                     std::size_t index, const Image& image,
                                     std::string_view load_log, BoardLog& log,
                                     quell::fleet::BoardProgress& progress, bool speed_lines,
                                     quell::cli::RecordWriter* records) {
    const std::uint16_t crc =
        quell::ComputeCrc16(image.image_buf.data(), FLASH_SIZE, 0xFFFF, 0x0000);
    const auto started = std::chrono::steady_clock::now();
    BoardSink sink(board, index, log, progress);
    BoardRecorder recorder(records, board.name, sink);
    int status = kExitCommand;
    std::uint64_t bytes = 0;
    // The image's, for the commands that have one.
    std::uint16_t board_crc = options.command == "burn" || options.command == "verify" ? crc : 0;
    try {
        const BoardOutcome outcome =
            burn_one(options, board, image, load_log, sink, recorder, speed_lines);
        status = outcome.status;
        bytes = options.command == "burn" ? recorder.bytes_programmed() : outcome.bytes;
        if (outcome.crc) board_crc = *outcome.crc;
    } catch (const std::exception& e) {
        // Never reported as done; the other boards go on.
        sink.say("uartprog-cli: the " + options.command + " stopped: " + e.what());
    }
    if (!sink.close_log()) {
        sink.say("uartprog-cli: the log file " + log.path +
                 " could not be written: " + quell::errno_text(sink.log_error()));
        if (status < kExitSignalBase) status = kExitOutput;
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
    quell::fleet::BoardResult result{board.name, status,    status_name(status, Programmer::Serial),
                                     bytes,      board_crc, elapsed.count()};
    recorder.finish(status, elapsed.count(), bytes, log.path);
    progress.finish(index, result.status_name);
    return result;
}

}  // namespace quell::uart::cli
