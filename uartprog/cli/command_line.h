// uartprog-cli's command line: what it asks for, parsed by CLI11, with the
// usage, help and error texts scripts already know.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/cli/exit_status.h"
#include "common/part.h"
#include "uartprog/sim/sim_config.h"

namespace quell::uart::cli {

// The exit statuses of both programmers' command lines; the serial
// programmer's loading failure is the table's refused image.
using namespace quell::cli;
inline constexpr int kExitLoad = kExitImage;
inline constexpr int kExitPort = kExitNotFound;

// The most simulated boards: each is a pseudo-terminal and a thread, and a
// mistyped count should not exhaust the machine's.
inline constexpr int kMaxSimulatedBoards = 64;

// A --ports-from file larger than this is no list of ports.
inline constexpr std::size_t kMaxPortsFileBytes = 1 << 20;

struct Options {
    quell::Part part = quell::QUELLARD;
    // Every --port in the order given, then the ports of every --ports-from
    // file in order; else UARTPROG_PORT. `port` is the first of them.
    std::vector<std::string> ports;
    std::optional<std::string> port;
    bool simulate = false;
    std::optional<std::string> sim_info;
    bool sim_wire = false;
    // Faults of every simulated chip (--sim-fault), and of one simulated
    // board, numbered from 1 (--board-fault K:FAULT), in the order given.
    std::vector<quell::uartsim::Fault> sim_faults;
    std::vector<std::pair<int, quell::uartsim::Fault>> board_faults;
    int boards = 0;  // --boards N; 0 when not given
    // --log-dir: each board's log goes to a file there instead of standard
    // output, and standard output carries the summary.
    std::optional<std::string> log_dir;
    // --json FILE: the run's records, JSON Lines ("-": standard output,
    // which then carries them alone).
    std::optional<std::string> json;
    int verbose = 0;     // -v: every exchange on standard error
    bool quiet = false;  // -q: no progress bar and no speed line
    std::optional<double> wait_seconds;
    // --watch: a station; each board burned as it appears, until a stop
    // signal (uartprog/cli/station.h).
    bool watch = false;
    // burn, get-info, sync, list-ports, read, verify, erase, erase-pages or
    // blank-check
    std::string command;
    std::string file;  // burn's and verify's FILE, read's OUT
    // read and blank-check: --address and --length, each left to the chip
    // when not given; erase-pages: START and LENGTH. Within the part's flash.
    std::optional<std::uint32_t> address;
    std::optional<std::uint32_t> length;

    // How many boards the command runs on.
    std::size_t board_count() const {
        return simulate ? static_cast<std::size_t>(boards > 0 ? boards : 1) : ports.size();
    }
    // Several boards, or one given a log folder: a production line, each
    // board's log in its own file and a summary line per board on standard
    // output. Otherwise the single run, as ever.
    bool production_line() const { return board_count() > 1 || log_dir.has_value() || watch; }
};

// The commands a production line runs, one board each: the burn and the
// commands beside it, which all work on a board's flash.
bool is_flash_command(const std::string& command);

// A number as the command line takes addresses and lengths: decimal, or
// hexadecimal after 0x; nothing for anything else or above 0xFFFFFFFF.
std::optional<std::uint32_t> parse_flash_number(std::string_view text);

// The exit status when the command line ends the program here (help,
// version or a usage error, already printed); nothing when `options` says
// what to run. `port_from_environment` is UARTPROG_PORT's value, if set.
std::optional<int> parse_command_line(int argc, char** argv, const char* port_from_environment,
                                      Options& options);

}  // namespace quell::uart::cli
