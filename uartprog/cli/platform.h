// The few things uartprog-cli does differently on each platform, each a
// small function: the standard streams and the terminal, the link to a
// port and to a simulated chip, what a failed open means, how two names of
// one port are told apart, what a board's log file is called, and the
// platform's words in --help. One implementation per platform
// (platform_posix.cpp, platform_win32.cpp), chosen by the build; the rest
// of the command line is the same code everywhere.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "uartprog/core/com_link.h"
#include "uartprog/sim/sim_config.h"

namespace quell::uart::cli {

// Before anything is opened or written: standard input, output and error
// made such that no file or port opened later can take their place, and
// that the log's bytes reach standard output as they are (no line ends
// changed on the way); the console as quell::console sets it up.
void prepare_standard_streams();

// A new link to real serial ports.
std::unique_ptr<ComLink> make_port_link();

// A board's simulated chip: the link that reaches it and the port name to
// open on that link. The chip lives as long as this object.
class SimulatedChip {
public:
    virtual ~SimulatedChip() = default;
    virtual ComLink& link() = 0;
    virtual const std::string& port() const = 0;
};

// Starts one simulated chip; nullptr, with `why` saying why, when it cannot
// be had. Threads it starts never take the stop signals.
std::unique_ptr<SimulatedChip> start_simulated_chip(const quell::uartsim::SimConfig& config,
                                                    std::string& why);

// How the platform's ports are listed, for the hint after a port name that
// leads nowhere.
extern const std::string_view kListPorts;

// What two names of one port have in common, so that a production line
// never burns one port twice at once; nullopt when that cannot be known
// without opening it (the port is compared by its name then).
std::optional<std::string> port_identity(const std::string& port);

// The name of a board's log file in the log folder, and the form in which
// two such names are one file on this platform's file systems.
std::string board_log_file_name(std::string_view board);
// A board's file in a production line's read folder: NAME.bin, NAME as the
// log file's.
std::string board_dump_file_name(std::string_view board);
std::string log_file_key(std::string_view file_name);

// The lines of --help that differ between platforms, each whole lines
// with their line ends.
struct HelpWords {
    const char* port_option;        // --port's two lines, with a port's example
    const char* simulate_option;    // --simulate's line: what the chip runs on
    const char* log_names;          // how NAME is made from a port, a board's messages
    const char* interrupted;        // the statuses of a stop asked for
    const char* interrupted_names;  // the summary's last names: those of the stops
};
const HelpWords& help_words();

}  // namespace quell::uart::cli
