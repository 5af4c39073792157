// One board's action once its image is loaded: --wait, the burn (or
// get-info, sync), then the hint, the speed line and the exit status. The
// single run and every board of a production line go through it, so a
// board's log and messages are the single run's by construction.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "uartprog/cli/command_line.h"
#include "uartprog/cli/guarded_link.h"
#include "uartprog/core/burn.h"

namespace quell::uart::cli {

// Where one board's run writes besides its log: standard error, for the
// single run as it is, for a board of a production line marked with its name.
class BoardConsole {
public:
    virtual ~BoardConsole() = default;
    // One whole line, without its line end.
    virtual void say(std::string_view line) = 0;
    // A failure or a stop: whatever shows the progress stays in view.
    virtual void keep_progress() = 0;
};

struct BoardOutcome {
    int status = kExitOk;
    double seconds = 0;  // the action's, --wait excluded
    // The commands beside the burn: the bytes they read, compared, checked
    // or erased (the burn's are counted from its progress).
    std::uint64_t bytes = 0;
    // A whole read: the CRC-16 of its bytes, as the summary gives an image's.
    std::optional<std::uint16_t> crc;
};

// Runs options.command on `port` through `programmer`, whose link is `link`.
// `speed_line`: end a whole burn or flash command with its effective speed.
// `read_out`: where a read's bytes go once all are read (the single run's
// OUT, a production line's OUT/NAME.bin).
BoardOutcome run_on_board(const Options& options, const std::string& port,
                          UartProgrammer& programmer, GuardedLink& link, BoardConsole& console,
                          bool speed_line, const std::string& read_out = {});

// Whether a boot loader answers on `port` now: the port opened afresh, five
// SYNC bytes, get_info, the port closed again (--wait's look, and a
// station's).
bool chip_answers(ComLink& link, const std::string& port);

// The exit status of an action that ended as `result`.
int exit_code(ActionResult result);

}  // namespace quell::uart::cli
