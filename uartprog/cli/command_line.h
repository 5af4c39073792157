// uartprog-cli's command line: what it asks for, parsed by CLI11, with the
// usage, help and error texts scripts already know.
#pragma once

#include <optional>
#include <string>

#include "common/part.h"

namespace quell::uart::cli {

enum Exit {
    kExitOk = 0,
    kExitUsage = 1,
    kExitLoad = 2,
    kExitPort = 3,
    kExitInfo = 4,
    kExitInfoText = 5,
    kExitCommand = 6,
    kExitMismatch = 7,
    kExitSimulator = 8,
    kExitNotWhole = 9,
    kExitOutput = 10,
    // 128 + the signal's number, as a shell reports a program a signal ended.
    kExitSignalBase = 128,
};

// The longest --wait taken: an hour is a stalled production line, not a
// board that is still powering up.
inline constexpr double kMaxWaitSeconds = 3600;

struct Options {
    quell::Part part = quell::QUELLARD;
    std::optional<std::string> port;  // --port, else UARTPROG_PORT
    bool simulate = false;
    std::optional<std::string> sim_info;
    bool sim_wire = false;
    int verbose = 0;     // -v: every exchange on standard error
    bool quiet = false;  // -q: no progress bar and no speed line
    std::optional<double> wait_seconds;
    std::string command;  // burn, get-info, sync or list-ports
    std::string file;     // burn's FILE
};

// The exit status when the command line ends the program here (help,
// version or a usage error, already printed); nothing when `options` says
// what to run. `port_from_environment` is UARTPROG_PORT's value, if set.
std::optional<int> parse_command_line(int argc, char** argv, const char* port_from_environment,
                                      Options& options);

}  // namespace quell::uart::cli
