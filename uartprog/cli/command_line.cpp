#include "uartprog/cli/command_line.h"

#include <CLI/CLI.hpp>

#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>
#include "common/cli/family_options.h"
#include "common/diagnostics.h"

#include "uartprog/cli/platform.h"
#include "uartprog/cli/port_list.h"

namespace quell::uart::cli {

namespace {

// The same text on every platform but for a few lines (help_words): the
// port's example, what --simulate runs on, the log files' names, the stops.
std::string help_text() {
    const HelpWords& words = help_words();
    std::string text =
        "usage: uartprog-cli [--part quellard|quelline] (--port PATH | --simulate [SIM OPTIONS])\n"
        "                    [-v] [-q] [--wait SECONDS] burn FILE | get-info | sync\n"
        "       uartprog-cli [--part quellard|quelline] --log-dir DIR [-v] [-q] [--wait SECONDS]\n"
        "                    (--port PATH... | --ports-from FILE | --simulate --boards N\n"
        "                    [SIM OPTIONS]) burn FILE\n"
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
        "  --part NAME        quellard (64 KB images, the default) or quelline (32 KB)\n";
    text += words.port_option;
    text +=
        "  --ports-from FILE  more ports, one a line (blank lines and lines starting\n"
        "                     with # skipped), after those of --port; may be repeated\n"
        "  --log-dir DIR      each board's log to DIR/NAME.log instead of standard\n"
        "                     output (see production line); DIR is made if missing\n";
    text += words.simulate_option;
    text +=
        "  --boards N         with --simulate: N simulated chips (1 to 64), named\n"
        "                     board-1 to board-N\n"
        "  --sim-info TEXT    the simulated chips' information text\n"
        "                     (default \"<PART> ISP-V1.0 0000\": start address 0)\n"
        "  --sim-wire         simulate 115200 baud wire timing\n"
        "  --sim-fault FAULT  a fault of every simulated chip, as uartsim --fault takes\n"
        "                     it (uartsim --help); may be repeated\n"
        "  --board-fault K:FAULT  a fault of simulated board K alone; may be repeated\n"
        "  -w, --wait SECONDS until the chip answers (SYNC, then get_info, the port\n"
        "                     opened afresh each time) or SECONDS (at most 86400, a\n"
        "                     day) have passed, then run the command as usual; for\n"
        "                     boards not yet powered\n"
        "  -v, --verbose      every exchange on standard error, and the effective speed\n"
        "                     after a burn\n"
        "  -q, --quiet        no progress bar and no speed line\n"
        "  --version          the tool set's version\n"
        "  -h, --help         this text\n"
        "\n"
        "An image file may be a raw binary (its first byte goes to the chip's start\n"
        "address), Intel HEX, Motorola S-record or ELF, told apart by content. The\n"
        "last three give absolute addresses: flash offsets, or 0x10000000 + offset,\n"
        "all in the part's flash; the burn takes the flash from the start address on\n"
        "and refuses data below it (status 2, nothing erased). A file that does not\n"
        "decode (a checksum, a malformed line, overlapping data) is refused, naming\n"
        "its line or offset, before any port is opened.\n"
        "A failure is followed by a line on standard error saying what it means and\n"
        "what to try.\n"
        "\n"
        "production line (several boards, or one with --log-dir; burn only):\n"
        "  Every board is burned at once, each on its own thread and port, with the one\n"
        "  image loaded; a failure on one board does not stop the others. Each board's\n"
        "  log, as a single burn of it prints it, goes to DIR/NAME.log, NAME being the\n";
    text += words.log_names;
    text +=
        "  line. When all have ended, standard output has one line per board in the\n"
        "  order given, tab-separated: the board, ok or its exit status's name (below),\n"
        "  the bytes whose programming the chip acknowledged, the image's CRC-16 (4 hex\n"
        "  digits) and the board's seconds. The exit status is 0 only when every board\n"
        "  succeeded, else that of the first failing board in the order given. A port\n"
        "  given twice, or two names of one device, is a bad command line, and so is a\n"
        "  log folder or file that cannot be made (a log file is replaced, never\n"
        "  written through a link): nothing is burned then.\n"
        "\n"
        "";
    text += exit_status_help();
    text += words.interrupted;
    text += "In a production line a board's 10 means its log file could not be written.\n";
    text += status_names_help(Programmer::Serial);
    text += words.interrupted_names;
    return text;
}

int usage_error(const std::string& what) {
    std::fprintf(quell::diagnostics::stream(), "uartprog-cli: %s\nTry 'uartprog-cli --help'.\n",
                 what.c_str());
    return kExitUsage;
}

int print_and_exit(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    return std::fflush(stdout) == 0 && std::ferror(stdout) == 0 ? kExitOk : kExitOutput;
}

}  // namespace

std::optional<int> parse_command_line(int argc, char** argv, const char* port_from_environment,
                                      Options& o) {
    CLI::App app{"", "uartprog-cli"};
    // Help and errors are ours: their texts are part of the interface.
    app.set_help_flag();
    FamilyOptions family;
    add_family_options(app, family, kMaxSimulatedBoards);
    std::vector<std::string> ports;
    std::vector<std::string> ports_files;
    std::string sim_info;
    // Every --port is a board of its own: one value per --port, never the
    // words after it.
    app.add_option("-p,--port", ports)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.add_option("--ports-from", ports_files)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    auto* sim_info_option = app.add_option("--sim-info", sim_info)
                                ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.add_flag("--sim-wire", o.sim_wire);

    if (auto bad = empty_value_option(argc, argv)) return usage_error(*bad);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        return usage_error(error.what());
    }
    if (family.help) return print_and_exit(help_text());
    if (family.version) return print_and_exit("uartprog-cli (quelltools " QUELL_VERSION ")\n");

    const auto part = chosen_part(family);
    if (!part) return usage_error("unknown part (expected quellard or quelline)");
    o.part = *part;
    o.simulate = family.simulate;
    o.boards = family.boards;
    o.verbose = family.verbose;
    o.quiet = family.quiet;
    if (sim_info_option->count() > 0) o.sim_info = sim_info;
    o.wait_seconds = family.wait_seconds();
    if (family.log_dir_given) o.log_dir = family.log_dir;
    if (o.log_dir && o.log_dir->empty()) return usage_error("--log-dir needs a folder");
    const std::vector<std::string>& sim_faults = family.sim_faults;
    const std::vector<std::string>& board_faults = family.board_faults;
    const std::vector<std::string>& positional = family.words;
    for (const std::string& text : sim_faults) {
        std::string why;
        const auto fault = quell::uartsim::parse_fault(text, why);
        if (!fault) return usage_error("--sim-fault " + text + ": " + why);
        o.sim_faults.push_back(*fault);
    }
    for (const std::string& text : board_faults) {
        const std::size_t colon = text.find(':');
        int board = 0;
        const char* digits_end = text.data() + (colon == std::string::npos ? 0 : colon);
        const auto [end, ec] = std::from_chars(text.data(), digits_end, board);
        if (colon == std::string::npos || colon == 0 || ec != std::errc() || end != digits_end) {
            return usage_error("--board-fault " + text + ": expected K:FAULT, K a board number");
        }
        std::string why;
        const auto fault =
            quell::uartsim::parse_fault(std::string_view(text).substr(colon + 1), why);
        if (!fault) return usage_error("--board-fault " + text + ": " + why);
        o.board_faults.emplace_back(board, *fault);
    }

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
        o.ports = ports;
        for (const std::string& file : ports_files) {
            std::string why;
            const auto listed = read_ports_file(file, why);
            if (!listed) return usage_error(why);
            if (listed->empty()) return usage_error("--ports-from " + file + " lists no port");
            o.ports.insert(o.ports.end(), listed->begin(), listed->end());
        }
        if (o.simulate && !o.ports.empty()) {
            return usage_error("give exactly one of --port PATH and --simulate");
        }
        // The environment only fills in a port nobody chose.
        if (!o.simulate && o.ports.empty() && port_from_environment != nullptr &&
            *port_from_environment != '\0') {
            o.ports.emplace_back(port_from_environment);
        }
        if (!o.simulate && o.ports.empty()) {
            return usage_error("give exactly one of --port PATH and --simulate");
        }
        if (!o.ports.empty()) o.port = o.ports.front();
    }
    if (!o.simulate && (o.sim_info || o.sim_wire)) {
        return usage_error("--sim-info and --sim-wire need --simulate");
    }
    if (!o.simulate && (o.boards > 0 || !o.sim_faults.empty() || !o.board_faults.empty())) {
        return usage_error("--boards, --sim-fault and --board-fault need --simulate");
    }
    const auto boards = static_cast<int>(o.board_count());
    for (const auto& [board, fault] : o.board_faults) {
        if (board < 1 || board > boards) {
            return usage_error("--board-fault " + std::to_string(board) +
                               ": there is no such board (boards 1 to " + std::to_string(boards) +
                               ")");
        }
    }
    if (o.command == "list-ports") {
        if (o.log_dir) return usage_error("--log-dir is for burn");
        return std::nullopt;
    }
    if (o.production_line()) {
        // A production line burns; asking many chips for their text at once
        // would give one output for many answers.
        if (o.command != "burn") {
            return usage_error(o.command +
                               " takes one port and no --log-dir: a production line burns");
        }
        if (const auto conflict = conflicting_ports(o.ports)) return usage_error(*conflict);
        if (!o.log_dir) {
            return usage_error(
                "several boards need --log-dir DIR: each board's log goes to its own file there");
        }
    }
    return std::nullopt;
}

}  // namespace quell::uart::cli
