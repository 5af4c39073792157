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
#include "uartprog/core/flash_commands.h"

namespace quell::uart::cli {

namespace {

// The same text on every platform but for a few lines (help_words): the
// port's example, what --simulate runs on, the log files' names, the stops.
std::string help_text() {
    const HelpWords& words = help_words();
    std::string text =
        "usage: uartprog-cli [--part quellard|quelline] (--port PATH | --simulate [SIM OPTIONS])\n"
        "                    [-v] [-q] [--wait SECONDS] [--json FILE] COMMAND\n"
        "       uartprog-cli [--part quellard|quelline] --log-dir DIR [-v] [-q] [--wait SECONDS]\n"
        "                    [--json FILE] (--port PATH... | --ports-from FILE | --simulate\n"
        "                    --boards N [SIM OPTIONS]) FLASH-COMMAND\n"
        "       uartprog-cli [--part quellard|quelline] --watch --log-dir DIR [-v] [-q]\n"
        "                    [--json FILE] (--port PATH... | --ports-from FILE | --simulate\n"
        "                    [--boards N] [SIM OPTIONS]) burn FILE\n"
        "       uartprog-cli list-ports\n"
        "       uartprog-cli --version\n"
        "\n"
        "Burns a firmware image (a raw *.bin, Intel HEX, S-record or ELF) into a\n"
        "QUELLARD or QUELLINE through the chip's serial boot loader at 115200 baud,\n"
        "reads, verifies, erases or blank-checks its flash, or asks the boot loader\n"
        "for its information text.\n"
        "The log goes to standard output exactly as the window shows it; messages go\n"
        "to standard error, with a progress bar when it is a terminal.\n"
        "\n"
        "commands:\n"
        "  burn FILE     load FILE, erase, program, verify, write the first 8 bytes, finish\n"
        "  read OUT [--address A] [--length N]\n"
        "                read the flash into the file OUT, from the start address of the\n"
        "                information text (or A) to the end of the part's flash (or N\n"
        "                bytes), in 128-byte requests; OUT is written once the whole range\n"
        "                is read, as a new file renamed over it (a link or a folder there\n"
        "                is refused, never written through)\n"
        "  verify FILE   load FILE as burn does, read its length from the start address\n"
        "                and compare; the first differing address is named, nothing is\n"
        "                written\n"
        "  erase         the chip erase (the whole flash, whatever the start address)\n"
        "  erase-pages START LENGTH\n"
        "                erase the 2048-byte pages covering START to START+LENGTH-1;\n"
        "                START on a page's start\n"
        "  blank-check [--address A] [--length N]\n"
        "                read as read does; the first byte that is not FF is named\n"
        "  get-info      print the boot loader's information text\n"
        "  sync          send five sync bytes, then ask for the information text\n"
        "  list-ports    print the serial ports the system knows, one a line\n"
        "Addresses and lengths are decimal, or hexadecimal after 0x, within the part's\n"
        "flash (32768 bytes for QUELLINE, 65536 for QUELLARD); each command but\n"
        "list-ports asks for the information text first, as burn does.\n"
        "\n"
        "options (--opt VALUE and --opt=VALUE alike):\n"
        "  --part NAME        quellard (64 KB images, the default) or quelline (32 KB)\n";
    text += words.port_option;
    text +=
        "  --ports-from FILE  more ports, one a line (blank lines and lines starting\n"
        "                     with # skipped), after those of --port; may be repeated\n"
        "  --log-dir DIR      each board's log to DIR/NAME-TIME-RUN.log instead of\n"
        "                     standard output (see production line); DIR is made if\n"
        "                     missing\n"
        "  --json FILE        the run's records to FILE, one JSON object a line: the run\n"
        "                     (time, run id, image, its SHA-256 and CRC-16), each board's\n"
        "                     stages, failures and result (README: Records); FILE is\n"
        "                     made or replaced, never written through a link; - is\n"
        "                     standard output, which then carries the records alone\n"
        "                     (the log as log records, no summary)\n";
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
        "  --watch            a station: burn each board as it appears, until stopped\n"
        "                     (see station)\n"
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
        "production line (several boards, or one with --log-dir; the flash commands:\n"
        "burn, read, verify, erase, erase-pages, blank-check):\n"
        "  Every board is burned at once, each on its own thread and port, with the one\n"
        "  image loaded; a failure on one board does not stop the others. The other\n"
        "  commands run on every board alike; read's OUT is then a folder (made if\n"
        "  missing) with one NAME.bin per board. Each board's log, as a single run of\n"
        "  it prints it, goes to DIR/NAME-TIME-RUN.log, a new file each run (an\n"
        "  earlier run's log is never replaced, nor a name that is there written\n"
        "  through), TIME being the run's start in UTC (20270101T235959.123Z), RUN its\n"
        "  id (16 hex digits) and NAME the\n";
    text += words.log_names;
    text +=
        "  line. When all have ended, standard output has a header line (board status\n"
        "  bytes crc seconds) and one line per board in the order given, tab-separated:\n"
        "  the board, ok or its exit status's name (below), the bytes whose programming\n"
        "  the chip acknowledged (read, verify, blank-check: read, compared or checked;\n"
        "  erase, erase-pages: erased), the image's CRC-16 (read: that of the bytes\n"
        "  read; erase, erase-pages, blank-check: 0000; 4 hex digits) and the board's\n"
        "  seconds. The exit status is 0 only when every board succeeded, else that of\n"
        "  the first failing board in the order given. A port given twice, or two\n"
        "  names of one device, is a bad command line, and so is a log folder or file\n"
        "  that cannot be made: nothing is burned then.\n"
        "\n"
        "station (--watch; burn only, with --log-dir, without --wait):\n"
        "  Each board is burned as it appears, as a production line burns a board, until\n"
        "  SIGINT, SIGTERM or SIGHUP. The ports watched are those given (--port,\n"
        "  --ports-from, UARTPROG_PORT), never every port of the system. Four times a\n"
        "  second each port not being burned is opened afresh and asked for get_info, as\n"
        "  --wait does: a board is there when its boot loader answers. A board burned\n"
        "  (ok or not) is burned again only once three looks in a row have found it gone\n"
        "  (the port missing, not opened or not answering) and a later one finds it\n"
        "  back. With --simulate --boards N, simulated board K attaches K seconds after\n"
        "  the start. Each burn's log is DIR/NAME-TIME-RUN.log, TIME its own start. As\n"
        "  each board ends, its summary line (as above; the header first) goes to\n"
        "  standard output and \"NAME: STATUS (P programmed, F failed)\", the counts so\n"
        "  far, to standard error, each at once; -v adds \"NAME: uartprog-cli: gone; ...\"\n"
        "  as a board goes. There are no progress bars. After the stop signal the boards\n"
        "  being burned stop as an interrupted burn does (128 + n); the exit status is 0\n"
        "  when every board so far succeeded (also when none came), else that of the\n"
        "  first board that failed, in the order they ended.\n"
        "\n"
        "";
    text += exit_status_help();
    text += words.interrupted;
    text += "In a production line a board's 10 means its log file could not be written.\n";
    text += status_names_help(Programmer::Serial);
    text += words.interrupted_names;
    return text;
}

// name, words after it, the usage error when their count is wrong
struct CommandShape {
    const char* name;
    std::size_t words;
    const char* wrong_words;
};
constexpr CommandShape kCommands[] = {
    {"burn", 1, "burn needs exactly one FILE"},
    {"get-info", 0, nullptr},
    {"sync", 0, nullptr},
    {"list-ports", 0, nullptr},
    {"read", 1, "read needs exactly one OUT"},
    {"verify", 1, "verify needs exactly one FILE"},
    {"erase", 0, nullptr},
    {"erase-pages", 2, "erase-pages needs START and LENGTH"},
    {"blank-check", 0, nullptr},
};

const CommandShape* command_shape(const std::string& name) {
    for (const CommandShape& shape : kCommands) {
        if (name == shape.name) return &shape;
    }
    return nullptr;
}

std::string hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(value));
    return text;
}

// The range words of read, blank-check (--address, --length) and erase-pages
// (START, LENGTH), within the part's flash; the usage error, or nothing.
std::optional<std::string> flash_range(const std::string& command,
                                       const std::vector<std::string>& words,
                                       const std::optional<std::string>& address_text,
                                       const std::optional<std::string>& length_text, Options& o) {
    const bool pages = command == "erase-pages";
    const bool options_taken = command == "read" || command == "blank-check";
    if (!options_taken && (address_text || length_text)) {
        return "--address and --length are for read and blank-check";
    }
    const std::optional<std::string> address_word = pages ? std::optional(words[1]) : address_text;
    const std::optional<std::string> length_word = pages ? std::optional(words[2]) : length_text;
    const char* address_name = pages ? "erase-pages START" : "--address";
    const char* length_name = pages ? "erase-pages LENGTH" : "--length";
    if (address_word) {
        o.address = parse_flash_number(*address_word);
        if (!o.address) {
            return std::string(address_name) + " " + *address_word +
                   ": expected a number (decimal, or hexadecimal after 0x)";
        }
    }
    if (length_word) {
        o.length = parse_flash_number(*length_word);
        if (!o.length) {
            return std::string(length_name) + " " + *length_word +
                   ": expected a number (decimal, or hexadecimal after 0x)";
        }
        if (*o.length == 0) return std::string(length_name) + " must be above 0";
    }
    const auto flash = static_cast<std::uint32_t>(o.part.flash_size);
    const std::string part_flash = "the " + std::string(o.part.name) + "'s flash (" +
                                   std::to_string(flash) + " bytes, up to " + hex(flash - 1) + ")";
    if (pages && *o.address % kFlashPageBytes != 0) {
        return std::string(address_name) + " " + hex(*o.address) + " is not on a page's start (" +
               std::to_string(kFlashPageBytes) + "-byte pages)";
    }
    if (o.address && *o.address >= flash) {
        return std::string(address_name) + " " + hex(*o.address) + " is past the end of " +
               part_flash;
    }
    if (o.length && *o.length > flash - o.address.value_or(0)) {
        return std::string(length_name) + " " + std::to_string(*o.length) + " from " +
               hex(o.address.value_or(0)) + " runs past the end of " + part_flash;
    }
    return std::nullopt;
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
    std::optional<std::string> address_text;
    std::optional<std::string> length_text;
    app.add_option("--address", address_text)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.add_option("--length", length_text)->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);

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
    o.watch = family.watch;
    if (family.log_dir_given) o.log_dir = family.log_dir;
    if (o.log_dir && o.log_dir->empty()) return usage_error("--log-dir needs a folder");
    if (family.json_given) o.json = family.json;
    if (o.json && o.json->empty())
        return usage_error("--json needs a file, or - for standard output");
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
    const CommandShape* shape = command_shape(o.command);
    if (shape == nullptr) return usage_error("unknown command " + o.command);
    if (positional.size() != shape->words + 1) {
        return usage_error(shape->wrong_words != nullptr ? shape->wrong_words
                                                         : "too many arguments");
    }
    if (shape->words == 1) o.file = positional[1];
    if (auto bad = flash_range(o.command, positional, address_text, length_text, o)) {
        return usage_error(*bad);
    }
    if (o.watch && o.command != "burn") return usage_error("--watch is for burn FILE");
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
        if (!o.simulate && o.ports.empty() && o.watch) {
            return usage_error(
                "--watch needs the ports to watch (--port, --ports-from) or --simulate: it never "
                "looks at every port of the system");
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
        if (o.json) return usage_error("--json records a run on a chip: not list-ports");
        return std::nullopt;
    }
    if (o.production_line()) {
        // A production line works on flash; asking many chips for their text
        // at once would give one output for many answers.
        if (!is_flash_command(o.command)) {
            return usage_error(o.command +
                               " takes one port and no --log-dir: a production line burns, "
                               "reads, verifies, erases or blank-checks");
        }
        if (const auto conflict = conflicting_ports(o.ports)) return usage_error(*conflict);
        if (o.watch && !o.log_dir) {
            return usage_error(
                "--watch needs --log-dir DIR: each board's log goes to its own file there");
        }
        if (o.watch && o.wait_seconds) {
            return usage_error("--watch waits for every board itself; give no --wait");
        }
        if (!o.log_dir) {
            return usage_error(
                "several boards need --log-dir DIR: each board's log goes to its own file there");
        }
    }
    return std::nullopt;
}

bool is_flash_command(const std::string& command) {
    return command == "burn" || command == "read" || command == "verify" || command == "erase" ||
           command == "erase-pages" || command == "blank-check";
}

std::optional<std::uint32_t> parse_flash_number(std::string_view text) {
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace quell::uart::cli
