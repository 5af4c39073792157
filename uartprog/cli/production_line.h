// A production line from one command: the one loaded image burned into many
// boards at once, each on its own thread with its own link and programmer,
// its log in a file of its own, its messages marked with its name, and one
// summary line per board when all have ended.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/board_log_file.h"
#include "common/cli/records.h"
#include "common/fleet.h"
#include "uartprog/cli/command_line.h"
#include "uartprog/cli/platform.h"
#include "uartprog/core/image.h"

namespace quell::uart::cli {

struct LineBoard {
    std::string name;  // in the summary, the messages and the log's name: the port, or board-K
    std::string port;  // what is opened
    // Why the board has no port to open (its simulated chip did not
    // start); empty when it has one.
    std::string unavailable;
    // The board's simulated chip, whose link reaches `port`; none for a real
    // port, reached through a link of the platform's own.
    SimulatedChip* chip = nullptr;
};

// The command line's boards, in order: its ports, or board-1 to board-N for
// --simulate (their ports come with their chips: start_simulated_boards).
std::vector<LineBoard> boards_of(const Options& options);

// The simulated chip of every board, each its own, with --sim-info,
// --sim-wire, every --sim-fault and the board's own --board-fault; a chip
// that cannot start leaves its board unavailable (a null chip here), and the
// others go on.
std::vector<std::unique_ptr<SimulatedChip>> start_simulated_boards(const Options& options,
                                                                   std::vector<LineBoard>& boards);

// Simulated board `index`'s chip (from 0) as start_simulated_boards starts
// it, its port put into `board`; none, `board` left unavailable, when it
// cannot start.
quell::uartsim::SimConfig board_sim_config(const Options& options, std::size_t index);
std::unique_ptr<SimulatedChip> start_simulated_board(const Options& options, std::size_t index,
                                                     LineBoard& board);

struct BoardLog {
    std::string path;
    quell::fleet::BoardLogFile file;
};

// The log folder made, with its parents, if missing; false, with `error`
// saying why, when it cannot be.
bool make_log_folder(const std::string& dir, std::string& error);

// One log file per board in `dir` (made, with its parents, if missing),
// named by board_log_file_name and the run (run_log_file_name), each a new
// file, all made before any board starts: an earlier run's log is never
// replaced, nor a name planted there written through. nullopt, with `error`
// saying why, when any cannot be had.
std::optional<std::vector<BoardLog>> open_board_logs(const std::string& dir,
                                                     const std::vector<LineBoard>& boards,
                                                     const quell::cli::RunStamp& stamp,
                                                     std::string& error);

// Burns `image` into every board at once; `load_log` (the load's lines)
// begins each board's log, as it begins a single burn's output. Returns when
// all have ended, each board's result in order. A board's status is the one a
// single burn of it would have had; its log file that could not be written
// makes it 10, as a standard output would. `records`, when given, gets
// each board's records as they happen.
std::vector<quell::fleet::BoardResult> burn_boards(
    const Options& options, const std::vector<LineBoard>& boards, const Image& image,
    std::string_view load_log, std::vector<BoardLog>& logs, quell::fleet::BoardProgress& progress,
    bool speed_lines, quell::cli::RecordWriter* records = nullptr);

// One board of burn_boards, on the caller's thread: its log in `log`, its
// line `index` of `progress`.
quell::fleet::BoardResult burn_board(const Options& options, const LineBoard& board,
                                     std::size_t index, const Image& image,
                                     std::string_view load_log, BoardLog& log,
                                     quell::fleet::BoardProgress& progress, bool speed_lines,
                                     quell::cli::RecordWriter* records = nullptr);

}  // namespace quell::uart::cli
