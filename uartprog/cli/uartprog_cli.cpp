// uartprog-cli: the serial programmer from a terminal, for scripts and
// production lines. Same core, same log texts as the window.

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/part.h"
#include "uartprog/cli/console_sink.h"
#include "uartprog/core/burn.h"
#include "uartprog/core/com_link.h"
#include "uartprog/sim/uart_sim.h"

namespace {

using quell::uart::ActionResult;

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
};

constexpr const char* kHelp =
    "usage: uartprog-cli [--part quellard|quelline] (--port PATH | --simulate [SIM OPTIONS])\n"
    "                    burn FILE | get-info | sync\n"
    "       uartprog-cli list-ports\n"
    "\n"
    "Burns a raw firmware image (*.bin) into a QUELLARD or QUELLINE through the\n"
    "chip's serial boot loader at 115200 baud, or asks the boot loader for its\n"
    "information text. The log goes to standard output exactly as the window shows\n"
    "it; messages go to standard error, with a progress bar when it is a terminal.\n"
    "\n"
    "commands:\n"
    "  burn FILE     load FILE, erase, program, verify, write the first 8 bytes, finish\n"
    "  get-info      print the boot loader's information text\n"
    "  sync          send five sync bytes, then ask for the information text\n"
    "  list-ports    print the serial ports the system knows, one a line\n"
    "\n"
    "options:\n"
    "  --part NAME        quellard (64 KB images, the default) or quelline (32 KB)\n"
    "  --port PATH        the serial port, e.g. /dev/ttyUSB0\n"
    "  --simulate         use a simulated chip on a pseudo-terminal instead of a port\n"
    "  --sim-info TEXT    the simulated chip's information text\n"
    "                     (default \"<PART> ISP-V1.0 0000\": start address 0)\n"
    "  --sim-wire         simulate 115200 baud wire timing\n"
    "  -h, --help         this text\n"
    "\n"
    "exit status:\n"
    "  0  the action completed (a burn reached \"Total elapsed time\")\n"
    "  1  bad command line\n"
    "  2  the image file could not be loaded (nothing was sent to the chip)\n"
    "  3  the port could not be opened\n"
    "  4  the get-information command failed\n"
    "  5  the information text did not hold two words and a number\n"
    "  6  an erase, program or read command failed: the burn was aborted\n"
    "  7  the read-back differed from the image\n"
    "  8  the simulated chip could not be started\n";

int usage_error(const char* what) {
    std::fprintf(stderr, "uartprog-cli: %s\nTry 'uartprog-cli --help'.\n", what);
    return kExitUsage;
}

int exit_code(ActionResult result) {
    switch (result) {
        case ActionResult::Completed:
            return kExitOk;
        case ActionResult::PortNotOpened:
            return kExitPort;
        case ActionResult::InfoFailed:
            return kExitInfo;
        case ActionResult::InfoUnparsable:
            return kExitInfoText;
        case ActionResult::CommandFailed:
            return kExitCommand;
        case ActionResult::VerifyMismatch:
            return kExitMismatch;
    }
    return kExitCommand;
}

struct Options {
    quell::Part part = quell::QUELLARD;
    std::optional<std::string> port;
    bool simulate = false;
    std::optional<std::string> sim_info;
    bool sim_wire = false;
    std::string command;
    std::string file;
};

// Returns an exit code when the command line ends the program here.
std::optional<int> parse(int argc, char** argv, Options& o) {
    std::vector<std::string_view> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (arg == "-h" || arg == "--help") {
            std::fputs(kHelp, stdout);
            return kExitOk;
        }
        if (arg == "--part") {
            const char* v = value();
            if (v == nullptr) return usage_error("--part needs a name: quellard or quelline");
            const auto part = quell::find_part(v);
            if (!part) return usage_error("unknown part (expected quellard or quelline)");
            o.part = *part;
        } else if (arg == "--port") {
            const char* v = value();
            if (v == nullptr) return usage_error("--port needs a path");
            o.port = v;
        } else if (arg == "--simulate") {
            o.simulate = true;
        } else if (arg == "--sim-info") {
            const char* v = value();
            if (v == nullptr) return usage_error("--sim-info needs a text");
            o.sim_info = v;
        } else if (arg == "--sim-wire") {
            o.sim_wire = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            return usage_error(("unknown option " + std::string(arg)).c_str());
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.empty()) return usage_error("no command given");
    o.command = positional[0];
    const std::size_t wanted = o.command == "burn" ? 2 : 1;
    if (o.command != "burn" && o.command != "get-info" && o.command != "sync" &&
        o.command != "list-ports") {
        return usage_error(("unknown command " + o.command).c_str());
    }
    if (positional.size() != wanted) {
        return usage_error(o.command == "burn" ? "burn needs exactly one FILE"
                                               : "too many arguments");
    }
    if (o.command == "burn") o.file = positional[1];
    if (o.command != "list-ports") {
        if (o.simulate == o.port.has_value()) {
            return usage_error("give exactly one of --port PATH and --simulate");
        }
    }
    if (!o.simulate && (o.sim_info || o.sim_wire)) {
        return usage_error("--sim-info and --sim-wire need --simulate");
    }
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (auto done = parse(argc, argv, options)) return *done;

    if (options.command == "list-ports") {
        for (const std::string& name : quell::uart::com_list_ports()) {
            std::printf("%s\n", name.c_str());
        }
        return kExitOk;
    }

    quell::uart::ConsoleSink sink(stdout, stderr, isatty(STDERR_FILENO) == 1);
    auto link = quell::uart::make_termios_link();
    quell::uart::UartProgrammer programmer(options.part, *link, sink.sinks());

    // The image first: a burn of nothing would still erase the chip.
    if (options.command == "burn" && !programmer.load_image(options.file.c_str())) {
        return kExitLoad;
    }

    std::optional<quell::uartsim::UartSim> sim;
    std::string port = options.port.value_or("");
    if (options.simulate) {
        // The same chip as uartsim --part gives.
        quell::uartsim::SimConfig config = quell::uartsim::sim_config_for(options.part);
        if (options.sim_info) config.info_text = *options.sim_info;
        config.wire_timing = options.sim_wire;
        sim.emplace(config);
        if (!sim->start()) {
            std::fprintf(stderr, "uartprog-cli: cannot start the simulated chip: %s\n",
                         sim->error().c_str());
            return kExitSimulator;
        }
        port = sim->port_path();
    }

    ActionResult result = ActionResult::Completed;
    if (options.command == "burn") {
        result = programmer.bt_uart_burnClick(port);
    } else if (options.command == "get-info") {
        result = programmer.bt_get_infoClick(port);
    } else {
        result = programmer.bt_syncClick(port);
    }
    return exit_code(result);
}
