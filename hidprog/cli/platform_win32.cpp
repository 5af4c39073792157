// hidprog-cli's platform pieces on Windows: the standard streams, the HID
// transport on SetupDi and hid.dll with the walk on the hub drivers, device
// paths and file names as Windows compares and forbids them.

#include "common/console.h"
#include "common/fleet.h"
#include "hidprog/cli/platform.h"
#include "hidprog/win32/hid_win32_transport.h"
#include "hidprog/win32/hub_driver_win32.h"

#include <vector>

namespace quell::hid::cli {

void prepare_standard_streams() {
    // The messages keep their own line ends ("Get HID PREPARED DATA fail! \n"
    // included), as on Linux (binary streams).
    quell::console::prepare_standard_streams();
    // Nothing to fill in for a missing standard handle: the C runtime keeps
    // descriptors 0 to 2 for the standard streams whether or not they have
    // a handle, and the dump, the devices and the log files are handles of
    // their own, so nothing opened later takes a standard stream's place.
    // Writing to a missing standard output fails, and the exit status says so.
}

// SetupDi and hid.dll keep no state between callers that one board could
// spoil for another: each board's transport lists for itself. Permission is
// no matter of nodes here (the devices open without access rights), so there
// are no nodes denied to name.
BoardPlatform MachinePlatform() {
    BoardPlatform p;
    p.transport = make_win32_transport();
    p.walk = make_win32_chip_walk();
    return p;
}

// Device paths compare without regard to case, and \\.\ and \\?\ lead to the
// same device namespace.
std::string node_key(std::string_view node) {
    std::string key = quell::fleet::windows_name_key(node);
    if (key.starts_with(R"(\\.\)")) key[2] = '?';
    return key;
}

// The listing's own spelling of the path, which the session's filter meets.
std::string listed_node(const std::string& device, HidTransport& transport) {
    std::vector<HidInterface> interfaces;
    if (!transport.enumerate(interfaces)) return device;
    const std::string key = node_key(device);
    for (const HidInterface& listed : interfaces) {
        if (node_key(listed.path) == key) return listed.path;
    }
    return device;
}

std::string board_log_file_name(std::string_view board) {
    return quell::fleet::windows_log_file_name(board);
}

std::string log_file_key(std::string_view file_name) {
    return quell::fleet::windows_name_key(file_name);
}

const char* ChipCountAccess() {
    return "it opens the USB host controllers and hubs; the update does not";
}

const HelpWords& Help() {
    static const HelpWords words{
        "  device prints them, go to DIR/NAME-TIME-RUN.log, NAME being the node with\n"
        "  \\ / : ? and the other characters Windows forbids in a name made _, and _\n"
        "  put before a device name (COM1, NUL, ...), or board-K. What the single\n",
        "  130, 149  interrupted by Ctrl-C or Ctrl-Break, 129 by closing the console,\n"
        "     143 by the system's shutdown: the operation stopped at the next report\n"
        "     and is not done\n",
        "130 interrupted-SIGINT, 143 interrupted-SIGTERM, 149 interrupted-SIGBREAK.\n",
    };
    return words;
}

}  // namespace quell::hid::cli
