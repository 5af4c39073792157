// uartprog-cli's platform pieces on Linux: file descriptors, termios ports,
// the simulated chip on a pseudo-terminal with a thread of its own, device
// numbers for a port's identity.

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

#include "common/console.h"
#include "common/fleet.h"
#include "common/stop_signals_posix.h"
#include "uartprog/cli/interruption.h"
#include "uartprog/cli/platform.h"
#include "uartprog/linux/termios_link.h"
#include "uartprog/sim/uart_sim.h"

namespace quell::uart::cli {

namespace {

class PseudoTerminalChip final : public SimulatedChip {
public:
    explicit PseudoTerminalChip(const quell::uartsim::SimConfig& config)
        : sim_(config), link_(make_termios_link()) {}

    bool start(std::string& why) {
        if (sim_.start()) return true;
        why = sim_.error();
        return false;
    }
    ComLink& link() override { return *link_; }
    const std::string& port() const override { return sim_.port_path(); }

private:
    quell::uartsim::UartSim sim_;
    std::unique_ptr<ComLink> link_;
};

}  // namespace

// A program started with one of its standard descriptors closed would give
// that number to the first file it opens: the port, whose bytes would then
// go out as the log. Fill the gaps. Standard output gets a pipe nobody
// reads, so writing the log fails as it would on any output that cannot
// take it, and the exit status says so.
void prepare_standard_streams() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1) continue;
        if (fd == STDOUT_FILENO) {
            int ends[2];
            // pipe() takes the lowest free numbers: 1 among them, as 0 and
            // 2 are open by now or opened after.
            if (pipe(ends) == 0) {
                if (ends[1] != STDOUT_FILENO) {
                    dup2(ends[1], STDOUT_FILENO);
                    close(ends[1]);
                }
                close(ends[0]);
                continue;
            }
        }
        const int null_fd = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (null_fd >= 0 && null_fd != fd) {
            dup2(null_fd, fd);
            close(null_fd);
        }
    }
    quell::console::prepare_standard_streams();
}

std::unique_ptr<ComLink> make_port_link() { return make_termios_link(); }

std::unique_ptr<SimulatedChip> start_simulated_chip(const quell::uartsim::SimConfig& config,
                                                    std::string& why) {
    try {
        // The chip's thread must not take the stop signals: the threads that
        // burn act on them.
        const StopSignalsBlocked blocked;
        auto chip = std::make_unique<PseudoTerminalChip>(config);
        if (chip->start(why)) return chip;
    } catch (const std::system_error& e) {
        // No thread to be had (the process limit reached).
        why = e.what();
    }
    if (why.empty()) why = "unknown failure";
    return nullptr;
}

const std::string_view kListPorts = "ls /dev/ttyUSB* /dev/ttyACM*";

std::optional<std::string> port_identity(const std::string& port) {
    struct stat st {};
    // stat() opens nothing: a port is never touched before its board's burn.
    if (::stat(port.c_str(), &st) != 0) return std::nullopt;
    // Two device nodes of one device share its number; any other file is
    // one by its node, whatever links lead to it.
    if (S_ISCHR(st.st_mode)) return "device " + std::to_string(st.st_rdev);
    return "node " + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

std::string board_log_file_name(std::string_view board) {
    return quell::fleet::log_file_name(board);
}

std::string board_dump_file_name(std::string_view board) {
    // The log's NAME, so that a board's two files sit side by side.
    std::string name = quell::fleet::log_file_name(board);
    name.replace(name.size() - 4, 4, ".bin");
    return name;
}

std::string log_file_key(std::string_view file_name) { return std::string(file_name); }

const HelpWords& help_words() {
    static const HelpWords words{
        "  -p, --port PATH    the serial port, e.g. /dev/ttyUSB0; the environment's\n"
        "                     UARTPROG_PORT when not given; repeated, one board each\n",
        "  --simulate         use a simulated chip on a pseudo-terminal instead of a port\n",
        "  port with every / made _ (/dev/ttyUSB0: _dev_ttyUSB0) or board-K. What a\n"
        "  single burn writes to standard error comes with the board in front\n"
        "  (\"/dev/ttyUSB1: uartprog-cli: ...\"); on a terminal each board has a progress\n",
        "  129, 130, 143  interrupted by SIGHUP, SIGINT or SIGTERM: stopped at the next\n"
        "     exchange, port restored and closed, nothing reported as done\n",
        "130 interrupted-SIGINT, 143 interrupted-SIGTERM.\n",
    };
    return words;
}

StopSignalsBlocked::StopSignalsBlocked() {
    const sigset_t set = stop_signals::set();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

StopSignalsBlocked::~StopSignalsBlocked() {
    const sigset_t set = stop_signals::set();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

}  // namespace quell::uart::cli
