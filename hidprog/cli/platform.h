// The few things hidprog-cli does differently on each platform, each a
// small function: the standard streams and the terminal, the machine's HID
// transport and chip walk, what names one device node, a board's log file
// name, the platform's words in --help. One
// implementation per platform (platform_posix.cpp, platform_win32.cpp),
// chosen by the build; the rest of the command line is the same code
// everywhere.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "hidprog/cli/fleet_update.h"
#include "hidprog/core/transport.h"

namespace quell::hid::cli {

// Before anything is opened or written: no file opened later can take a
// standard stream's place, and the messages reach standard output and
// error byte for byte (no line ends changed on the way); the console as
// quell::console sets it up.
void prepare_standard_streams();

// The machine's HID transport and chip walk, new for each caller (each
// keeps its own failure record and handles).
BoardPlatform MachinePlatform();

// The node the listing gives for the device the user named (a link
// followed, a spelling made the listing's), so that the session's filter,
// which compares paths exactly, meets it; the name as given when it leads
// nowhere known.
std::string listed_node(const std::string& device, HidTransport& transport);

// The form in which two nodes are one device on this platform.
std::string node_key(std::string_view node);

// A board's log file name in the log folder, and the form in which two such
// names are one file on this platform's file systems.
std::string board_log_file_name(std::string_view board);
std::string log_file_key(std::string_view file_name);

// Where the chip count needs access it did not have.
const char* ChipCountAccess();

// The lines of --help that differ between platforms, each whole lines with
// their line ends.
struct HelpWords {
    const char* log_names;          // how NAME is made from a device node
    const char* interrupted;        // the exit statuses of a stop asked for
    const char* interrupted_names;  // the summary's last names: those of the stops
};
const HelpWords& Help();

}  // namespace quell::hid::cli
