// hidprog-cli's production line: one Auto Update per boot loader, all at
// once, each on its own thread with its own session pinned to its device
// node, its own transport and chip walk, over the same image file. Each
// board's messages go to its own log file exactly as the single command
// prints them on standard output; what the single command writes to
// standard error comes with the board's name in front; standard output
// carries the summary once every board has ended.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/board_log_file.h"
#include "common/cli/records.h"
#include "common/clock.h"
#include "common/fleet.h"
#include "common/part.h"
#include "hidprog/core/chip_walk.h"
#include "hidprog/core/transport.h"

namespace quell::hid::cli {

struct FleetBoard {
    std::string name;  // in the summary, in front of its lines, and its log's name
    std::string node;  // the device node its session is pinned to
};

struct FleetJob {
    quell::Part part = quell::QUELLARD;
    std::string image;    // FILE, read by every board's session as the single update reads it
    std::string log_dir;  // made if missing
    std::vector<FleetBoard> boards;
    std::optional<double> wait_seconds;  // --wait, per board, before its update
    int verbose = 0;                     // -v: every report on standard error, board in front
    bool speed_lines = false;            // each board's speed line after its update
    bool progress = false;               // one progress line per board on standard error
    std::size_t columns = 80;            // the terminal's width, for the progress lines
    // The run: its logs are named by it (DIR/NAME-TIME-RUN.log), and
    // `records`, when given, gets each board's records as they happen.
    quell::cli::RunStamp stamp = quell::cli::new_run_stamp();
    quell::cli::RecordWriter* records = nullptr;
};

// What one board needs of the machine. Both keep per-caller state (the
// last failure, the open handles, the nodes refused), so no two boards share
// one.
struct BoardPlatform {
    std::unique_ptr<HidTransport> transport;
    std::unique_ptr<ChipWalk> walk;
    // The nodes the transport was refused for lack of permission, for the
    // hint after a failure; unset where the transport has no such notion.
    std::function<std::vector<std::string>()> nodes_denied;
};
using PlatformFactory = std::function<BoardPlatform()>;

// Runs the job and returns its exit status: 0 only when every board's update
// succeeded and everything was written; else that of the first failing board
// in the order of job.boards, 1 when a log file or the log folder cannot be
// made (then no board is touched), or 10 when the summary cannot be written.
// `results`, when given, receives each board's.
int run_fleet_update(const FleetJob& job, const PlatformFactory& platform, Clock& clock,
                     std::FILE* out, std::FILE* err,
                     std::vector<fleet::BoardResult>* results = nullptr);

// The run record of `job`, with the image's CRC-16, to job.records (when
// given): a station's first record.
void record_run(const FleetJob& job);

// The log folder made, with its parents, if missing; false, having said
// why on `err`, when it cannot be.
bool make_log_folder(const std::string& dir, std::FILE* err);

// Board `index` of `job` alone, on the caller's thread, as run_fleet_update
// runs each: its messages to `log` (open; closed here), whose path is
// `log_path`, its lines on `err` through `progress`; its result.
fleet::BoardResult update_board(const FleetJob& job, std::size_t index, BoardPlatform& platform,
                                Clock& clock, std::FILE* err, fleet::BoardProgress& progress,
                                fleet::BoardLogFile& log, const std::string& log_path);

}  // namespace quell::hid::cli
