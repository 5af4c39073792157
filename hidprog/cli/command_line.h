// hidprog-cli's command line: what it asks for, parsed by CLI11, with the
// usage and help texts scripts already know.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/cli/exit_status.h"
#include "common/part.h"

namespace quell::hid::cli {

// The exit statuses of both programmers' command lines.
using namespace quell::cli;

// The view first, then the flags, so that no padding sits between them.
struct Command {
    std::string_view name;
    bool takes_argument;  // FILE follows the command
    bool reads_image;     // FILE is an image to flash or compare
};

// Boards a production line takes under --simulate --boards, at most.
inline constexpr int kMaxBoards = 64;

struct Options {
    quell::Part part = quell::QUELLARD;
    // The one --device of a single command; unset in a production line.
    std::optional<std::string> device;
    // Every --device in the order given (the production line's boards).
    std::vector<std::string> devices;
    bool all = false;                    // --all: every boot loader present
    std::optional<std::string> log_dir;  // --log-dir
    // --json FILE: the run's records, JSON Lines ("-": standard output,
    // which then carries them alone).
    std::optional<std::string> json;
    int boards = 0;  // --boards N (0: not given)
    std::vector<std::string> board_faults;
    bool simulate = false;
    std::vector<std::string> faults;
    int verbose = 0;     // -v: every report on standard error
    bool quiet = false;  // -q: no progress bar
    // --wait: how long to poll for the boot loader before the operation.
    std::optional<double> wait_seconds;
    // --watch: a station; each boot loader updated as it attaches, until a
    // stop signal (hidprog/cli/station.h).
    bool watch = false;
    const Command* command = nullptr;
    std::string argument;

    // Several boards at once: --all, several --device, or --log-dir; or
    // boards one after another (--watch).
    bool production_line() const {
        return all || devices.size() > 1 || log_dir.has_value() || watch;
    }
};

// The exit status when the command line ends the program here (help,
// version, a usage error, all already printed); nothing when `options`
// says what to run.
std::optional<int> parse_command_line(int argc, char** argv, Options& options);

// A usage error after parsing (a bad --sim-fault switch): the reason, the
// usage line, and status 1.
int usage_error(const std::string& what);

}  // namespace quell::hid::cli
