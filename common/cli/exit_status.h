// The exit statuses of the programmers' command lines (uartprog-cli and
// hidprog-cli): one table, one meaning per number, the names a production
// line's summary gives them, and the lines each --help prints of it.
#pragma once

#include <string>
#include <string_view>

namespace quell::cli {

enum ExitStatus {
    kExitOk = 0,
    kExitUsage = 1,      // bad command line; a log folder, log or records file not made
    kExitImage = 2,      // the image refused before anything was sent
    kExitNotFound = 3,   // the port or device could not be opened, no boot loader found
    kExitInfo = 4,       // the serial information request failed
    kExitInfoText = 5,   // its text did not parse
    kExitCommand = 6,    // a command or report failed during the operation
    kExitMismatch = 7,   // the read-back differed from the image
    kExitSimulator = 8,  // the simulated chip could not be started
    kExitNotWhole = 9,   // the image was not wholly programmed (serial only)
    kExitOutput = 10,    // an output could not be made or written; the action ran to its end
    // 128 + the signal's number, as a shell reports a program a signal ended.
    kExitSignalBase = 128,
};

// Which programmer speaks: the names and the help differ only where the
// thing differs (a port or a device).
enum class Programmer { Serial, Hid };

// A status's name in a production line's summary: "ok", "image-refused",
// "command-failed", ... ; "interrupted-SIGTERM" for 128 + 15.
std::string status_name(int status, Programmer programmer);

// The table as both --help print it: "exit status" and a line or two a
// status. The platform's lines for the stop signals follow it.
std::string_view exit_status_help();
// The summary's names as --help gives them, up to the stop signals' (the
// platform's), which end the sentence.
std::string_view status_names_help(Programmer programmer);

// The longest --wait either command line takes: a day. Beyond that a typo is
// likelier than intent.
inline constexpr double kMaxWaitSeconds = 86400;

}  // namespace quell::cli
