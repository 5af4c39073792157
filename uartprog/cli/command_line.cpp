#include "uartprog/cli/command_line.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>
#include <vector>

namespace quell::uart::cli {

namespace {

constexpr const char* kHelp =
    "usage: uartprog-cli [--part quellard|quelline] (--port PATH | --simulate [SIM OPTIONS])\n"
    "                    [-v] [-q] [--wait SECONDS] burn FILE | get-info | sync\n"
    "       uartprog-cli list-ports\n"
    "       uartprog-cli --version\n"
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
    "options (--opt VALUE and --opt=VALUE alike):\n"
    "  --part NAME        quellard (64 KB images, the default) or quelline (32 KB)\n"
    "  -p, --port PATH    the serial port, e.g. /dev/ttyUSB0; the environment's\n"
    "                     UARTPROG_PORT when not given\n"
    "  --simulate         use a simulated chip on a pseudo-terminal instead of a port\n"
    "  --sim-info TEXT    the simulated chip's information text\n"
    "                     (default \"<PART> ISP-V1.0 0000\": start address 0)\n"
    "  --sim-wire         simulate 115200 baud wire timing\n"
    "  --wait SECONDS     until the chip answers (SYNC, then get_info, the port\n"
    "                     opened afresh each time) or SECONDS have passed, then\n"
    "                     run the command as usual; for boards not yet powered\n"
    "  -v, --verbose      every exchange on standard error, and the effective speed\n"
    "                     after a burn\n"
    "  -q, --quiet        no progress bar and no speed line\n"
    "  --version          the tool set's version\n"
    "  -h, --help         this text\n"
    "\n"
    "Image files are raw binaries. An Intel HEX, Motorola S-record or ELF file is\n"
    "refused before any port is opened; convert it first with\n"
    "  arm-none-eabi-objcopy -O binary IN OUT\n"
    "A failure is followed by a line on standard error saying what it means and\n"
    "what to try.\n"
    "\n"
    "exit status:\n"
    "  0  the action completed (a burn: the whole image programmed and verified)\n"
    "  1  bad command line\n"
    "  2  the image file could not be loaded, is empty or is not a raw binary\n"
    "     (nothing was sent to the chip)\n"
    "  3  the port could not be opened\n"
    "  4  the get-information command failed\n"
    "  5  the information text did not hold two words and a number\n"
    "  6  an erase, program or read command failed: the burn was aborted\n"
    "  7  the read-back differed from the image\n"
    "  8  the simulated chip could not be started (no pseudo-terminal, no thread)\n"
    "  9  image not wholly programmed: the burn ran to its end, but the image ran\n"
    "     past the end of flash or was under 8 bytes (its head was not written)\n"
    "  10 standard output could not be written (closed, full, a closed pipe); the\n"
    "     action still ran to its end\n"
    "  129, 130, 143  interrupted by SIGHUP, SIGINT or SIGTERM: stopped at the next\n"
    "     exchange, port restored and closed, nothing reported as done\n";

int usage_error(const std::string& what) {
    std::fprintf(stderr, "uartprog-cli: %s\nTry 'uartprog-cli --help'.\n", what.c_str());
    return kExitUsage;
}

int print_and_exit(const char* text) {
    std::fputs(text, stdout);
    return std::fflush(stdout) == 0 && std::ferror(stdout) == 0 ? kExitOk : kExitOutput;
}

}  // namespace

std::optional<int> parse_command_line(int argc, char** argv, const char* port_from_environment,
                                      Options& o) {
    CLI::App app{"", "uartprog-cli"};
    // Help and errors are ours: their texts are part of the interface.
    app.set_help_flag();
    bool help = false;
    bool version = false;
    std::string part;
    std::string port;
    std::string sim_info;
    double wait = 0;
    std::vector<std::string> positional;
    app.add_flag("-h,--help", help);
    app.add_flag("--version", version);
    // A later --part or --port overrides an earlier one, as it always did.
    auto* part_option =
        app.add_option("--part", part)->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    auto* port_option =
        app.add_option("-p,--port", port)->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.add_flag("--simulate", o.simulate);
    auto* sim_info_option = app.add_option("--sim-info", sim_info)
                                ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.add_flag("--sim-wire", o.sim_wire);
    auto* wait_option = app.add_option("--wait", wait)
                            ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
                            ->check(CLI::Range(0.0, kMaxWaitSeconds));
    app.add_flag("-v,--verbose", o.verbose);
    app.add_flag("-q,--quiet", o.quiet);
    app.add_option("words", positional);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        return usage_error(error.what());
    }
    if (help) return print_and_exit(kHelp);
    if (version) return print_and_exit("uartprog-cli (quelltools " QUELL_VERSION ")\n");

    if (part_option->count() > 0) {
        const auto found = quell::find_part(part);
        if (!found) return usage_error("unknown part (expected quellard or quelline)");
        o.part = *found;
    }
    if (port_option->count() > 0) o.port = port;
    if (sim_info_option->count() > 0) o.sim_info = sim_info;
    if (wait_option->count() > 0) o.wait_seconds = wait;

    if (positional.empty()) return usage_error("no command given");
    o.command = positional[0];
    if (o.command != "burn" && o.command != "get-info" && o.command != "sync" &&
        o.command != "list-ports") {
        return usage_error("unknown command " + o.command);
    }
    const std::size_t wanted = o.command == "burn" ? 2 : 1;
    if (positional.size() != wanted) {
        return usage_error(o.command == "burn" ? "burn needs exactly one FILE"
                                               : "too many arguments");
    }
    if (o.command == "burn") o.file = positional[1];
    if (o.command != "list-ports") {
        if (o.simulate && o.port) {
            return usage_error("give exactly one of --port PATH and --simulate");
        }
        // The environment only fills in a port nobody chose.
        if (!o.simulate && !o.port && port_from_environment != nullptr &&
            *port_from_environment != '\0') {
            o.port = port_from_environment;
        }
        if (!o.simulate && !o.port) {
            return usage_error("give exactly one of --port PATH and --simulate");
        }
    }
    if (!o.simulate && (o.sim_info || o.sim_wire)) {
        return usage_error("--sim-info and --sim-wire need --simulate");
    }
    return std::nullopt;
}

}  // namespace quell::uart::cli
