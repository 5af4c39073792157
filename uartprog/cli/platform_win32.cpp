// uartprog-cli's platform pieces on Windows: the standard streams, the
// Win32 link, the simulated chip in process (there are no pseudo-terminals),
// how a port that would not open is listed, and names as Windows compares
// and forbids them.

#include "common/console.h"
#include "common/fleet.h"
#include "uartprog/cli/interruption.h"
#include "uartprog/cli/platform.h"
#include "uartprog/sim/in_process_link.h"
#include "uartprog/win32/com_win32.h"

namespace quell::uart::cli {

namespace {

class InProcessChip final : public SimulatedChip {
public:
    explicit InProcessChip(const quell::uartsim::SimConfig& config) : link_(config) {}
    ComLink& link() override { return link_; }
    const std::string& port() const override { return port_; }

private:
    quell::uartsim::InProcessLink link_;
    std::string port_ = quell::uartsim::InProcessLink::kPortName;
};

}  // namespace

void prepare_standard_streams() {
    // The log keeps its own line ends, as on Linux (binary streams).
    quell::console::prepare_standard_streams();
    // Nothing to fill in for a missing standard handle: the C runtime keeps
    // descriptors 0 to 2 for the standard streams whether or not they have
    // a handle, and the port and the log files are handles of their own, so
    // nothing opened later can take a standard stream's place. Writing to a
    // missing standard output fails, and the exit status says so.
}

std::unique_ptr<ComLink> make_port_link() { return make_win32_link(); }

std::unique_ptr<SimulatedChip> start_simulated_chip(const quell::uartsim::SimConfig& config,
                                                    std::string& why) {
    // In process, without a thread of its own: nothing here can fail but
    // memory, which would end the program anyway.
    (void)why;
    return std::make_unique<InProcessChip>(config);
}

// The Win32 link's codes and the link in process's errno values are both
// read by the core's hint; only the way to list the ports is Windows's.
const std::string_view kListPorts = "uartprog-cli list-ports";

std::optional<std::string> port_identity(const std::string& port) {
    // Windows has no device numbers to compare without opening the port; the
    // name the link opens, case folded, is what two spellings share.
    return quell::fleet::windows_name_key(win32_port_path(port));
}

std::string board_log_file_name(std::string_view board) {
    return quell::fleet::windows_log_file_name(board);
}

std::string board_dump_file_name(std::string_view board) {
    // The log's NAME, so that a board's two files sit side by side.
    std::string name = quell::fleet::windows_log_file_name(board);
    name.replace(name.size() - 4, 4, ".bin");
    return name;
}

std::string log_file_key(std::string_view file_name) {
    return quell::fleet::windows_name_key(file_name);
}

const HelpWords& help_words() {
    static const HelpWords words{
        "  -p, --port PATH    the serial port, e.g. COM5; the environment's\n"
        "                     UARTPROG_PORT when not given; repeated, one board each\n",
        "  --simulate         use a simulated chip in this process instead of a port\n",
        "  port with \\ / : and the other characters Windows forbids in a name made _,\n"
        "  and _ put before a device name (COM5: _COM5, \\\\.\\COM12: __._COM12),\n"
        "  or board-K. What a single burn writes to standard error comes with the board\n"
        "  in front (\"COM6: uartprog-cli: ...\"); on a console each board has a progress\n",
        "  130, 149  interrupted by Ctrl-C or Ctrl-Break, 129 by closing the console,\n"
        "     143 by the system's shutdown: stopped at the next exchange, port\n"
        "     restored and closed, nothing reported as done\n",
        "130 interrupted-SIGINT, 143 interrupted-SIGTERM, 149 interrupted-SIGBREAK.\n",
    };
    return words;
}

// The console's events come on a thread the system starts for each, never
// on the simulated chip's (which has none here): nothing to keep off.
StopSignalsBlocked::StopSignalsBlocked() = default;
StopSignalsBlocked::~StopSignalsBlocked() = default;

}  // namespace quell::uart::cli
