#include "hidprog/cli/command_line.h"

#include <CLI/CLI.hpp>

#include "common/cli/family_options.h"
#include "common/diagnostics.h"

#include <cstdio>

#include "hidprog/cli/platform.h"
#include "hidprog/core/isp_session.h"
#include "hidprog/sim/sim_config.h"

namespace quell::hid::cli {

namespace {

constexpr const char* kUsage =
    "usage: hidprog-cli [--part quellard|quelline] [--device PATH] [--simulate [--sim-fault "
    "FAULT]...] [--json FILE] COMMAND [ARG]\n"
    "       hidprog-cli [--part quellard|quelline] (--all | --device PATH...) [--json FILE]\n"
    "                   --log-dir DIR [--simulate [--boards N] [--sim-fault FAULT]...\n"
    "                   [--board-fault K:FAULT]...] update FILE\n"
    "       hidprog-cli [--part quellard|quelline] (--all | --device PATH...) --watch\n"
    "                   --log-dir DIR [--simulate [--boards N] [--sim-fault FAULT]...\n"
    "                   [--board-fault K:FAULT]...] update FILE\n"
    "       hidprog-cli --help\n"
    "       hidprog-cli --version\n";

constexpr const char* kHelp =
    "\n"
    "Drives the USB HID boot loader of a QUELLARD or QUELLINE: each command is one\n"
    "button of the HID programmer's dialog. Standard output carries each message\n"
    "the dialog would show, one a line; standard error a progress bar (on a\n"
    "terminal) and hints.\n"
    "\n"
    "commands:\n"
    "  update FILE         Auto Update: wait for the boot loader, erase, write FILE,\n"
    "                      verify, write the first word, leave the boot loader\n"
    "  erase               Mass Erase\n"
    "  write FILE          Write FILE (no erase); an empty one, or one larger than\n"
    "                      the part's flash, is refused\n"
    "  read OUT            Read the whole flash into OUT (replaced if it exists)\n"
    "  verify FILE         Verify the flash against FILE\n"
    "  exit-isp            Exit ISP: make the chip leave its boot loader\n"
    "  reconnect           Re-connect: is the boot loader there (waits up to 31 s)\n"
    "  open FILE           Open File: print the image's CRC-16 as the dialog shows it\n"
    "  caps FILE           print the capabilities of a raw binary HID report\n"
    "                      descriptor, one block per top-level collection\n"
    "  list                every HID interface, and whether it is the boot loader\n"
    "  count-chips         count the attached chips over the USB tree\n"
    "\n"
    "An image may be a raw binary, Intel HEX, Motorola S-record or ELF, told apart\n"
    "by content; the last three give absolute addresses (flash offsets, or\n"
    "0x10000000 + offset), gaps 0xFF. One that does not decode (a checksum, a\n"
    "malformed line, overlapping data, a byte outside the part's flash) is refused\n"
    "with status 2, naming its line or offset, before anything is written. An\n"
    "empty image is refused by update and write before anything is sent, and\n"
    "write refuses a raw one larger than the part's flash, as update does.\n"
    "\n"
    "options (--opt VALUE and --opt=VALUE alike; -- ends the options):\n"
    "  --part NAME         quellard (64 KB, the default) or quelline (32 KB)\n"
    "  -d, --device PATH   consider only this device node (it must still match);\n"
    "                      repeated, one board each (production line, below)\n"
    "  --all               each boot loader present is a board (production line)\n"
    "  --log-dir DIR       each board's messages to DIR/NAME-TIME-RUN.log (production\n"
    "                      line); DIR is made if missing\n"
    "  --json FILE         the run's records to FILE, one JSON object a line: the\n"
    "                      run (time, run id, image, its SHA-256 and CRC-16), each\n"
    "                      board's phases, failures and result (README: Records);\n"
    "                      FILE is made or replaced, never written through a link;\n"
    "                      - is standard output, which then carries the records\n"
    "                      alone (the messages as log records, no summary); not for\n"
    "                      caps, list and count-chips\n"
    "  --watch             a station: update each boot loader as it attaches, until\n"
    "                      stopped (see station)\n"
    "  -w, --wait SECONDS  before the operation, look for the boot loader once a\n"
    "                      second for up to SECONDS (the operation's own attempts\n"
    "                      still follow)\n"
    "  -v, --verbose       every feature report sent and fetched, on standard error;\n"
    "                      after an update, the speed line (also on a terminal)\n"
    "  -q, --quiet         no progress bar and no speed line\n"
    "  --simulate          a simulated boot loader and USB tree instead of the machine's\n"
    "  --boards N          with --simulate and --all (or --device): N simulated boot\n"
    "                      loaders (1 to 64) named board-1 to board-N, each with its\n"
    "                      own flash\n"
    "  --board-fault K:FAULT\n"
    "                      with --boards: FAULT for simulated board K alone\n"
    "                      (repeatable; any FAULT but decoy, second and report-time)\n"
    "  --sim-fault FAULT   shape the simulated machine (repeatable; with --boards the\n"
    "                      faults are every board's); FAULT is one of\n";

constexpr const char* kHelpTail =
    "  -h, --help          this text\n"
    "  --version           the tool set's version\n"
    "\n"
    "production line (--all, several --device, or one with --log-dir; update only):\n"
    "  Every board is updated at once, each on its own thread with its own session\n"
    "  pinned to its device node: the settles, the retry and the attempts re-open\n"
    "  that node and no other, and a board whose node is gone fails without taking\n"
    "  another. With --all the boards are the boot loaders present when the command\n"
    "  starts, in the order the search meets them (none: status 3); --device names\n"
    "  them instead (not both; a node given twice, or two names of one node, is a\n"
    "  bad command line). Each board's messages, as the single update of that\n";

// The rest of the production line and the exit statuses, after the
// platform's words for how a log file is named.
constexpr const char* kHelpLogNamesEnd =
    "  update writes to standard error comes with the board in front (\"board-2:\n"
    "  hidprog-cli: ...\"); on a terminal each board has a progress line. --wait\n"
    "  waits for each named board (not with --all). Each log is a new file each\n"
    "  run, never an earlier run's replaced nor a name that is there written\n"
    "  through: TIME is the run's start in UTC (20270101T235959.123Z), RUN its id\n"
    "  (16 hex digits). When all have ended, standard output has a header line\n"
    "  (board status bytes crc seconds) and one line per board in that order,\n"
    "  tab-separated: the board, ok or its status's name (below), the image bytes\n"
    "  the boot loader acknowledged, the image's CRC-16 (4 hex digits) and the\n"
    "  board's seconds. The exit status is 0 only when every board succeeded,\n"
    "  else that of the first failing board.\n"
    "\n"
    "station (--watch, update only; --log-dir and --all or --device, no --wait):\n"
    "  Each boot loader is updated as it attaches, as a production line updates a\n"
    "  board, until SIGINT, SIGTERM or SIGHUP: with --all any the search takes, with\n"
    "  --device those nodes only. Four times a second the HID devices are listed and\n"
    "  each node not being updated is searched for the boot loader. One that stays\n"
    "  attached is updated once; one that leaves (as it does once updated; missed by\n"
    "  three looks in a row) and comes back is updated again. With --simulate\n"
    "  --boards N, simulated board K attaches K seconds after the start. Each\n"
    "  update's log is DIR/NAME-TIME-RUN.log, TIME its own start. As each board\n"
    "  ends, its summary line (as above; the header first) goes to standard output\n"
    "  and \"NAME: STATUS (P programmed, F failed)\", the counts so far, to standard\n"
    "  error, each at once; -v adds \"NAME: hidprog-cli: gone; ...\" as a board goes.\n"
    "  There are no progress bars. After the stop signal the boards being updated\n"
    "  stop as an interrupted update does (128 + n); the exit status is 0 when every\n"
    "  board so far succeeded (also when none came), else that of the first board\n"
    "  that failed, in the order they ended.\n"
    "\n";

// After the platform's statuses of a stop asked for.
constexpr const char* kHelpStops =
    "The single command's named --device that is not present is status 3 at once,\n"
    "unless --wait is given. In a production line a board's 10 means its log file\n"
    "could not be written, and the line's 1 a log folder or file that could not be\n"
    "made (no board was touched); the line's 10 a summary that could not be\n"
    "written.\n";

// name, takes FILE, FILE is an image
const Command kCommands[] = {
    {"update", true, true},      {"erase", false, false},       {"write", true, true},
    {"read", true, false},       {"verify", true, true},        {"exit-isp", false, false},
    {"reconnect", false, false}, {"open", true, true},          {"caps", true, false},
    {"list", false, false},      {"count-chips", false, false},
};

int print_help() {
    std::fputs(kUsage, stdout);
    std::fputs(kHelp, stdout);
    const std::string_view faults = quell::hidsim::fault_text_usage();
    std::fwrite(faults.data(), 1, faults.size(), stdout);
    std::fputs(kHelpTail, stdout);
    std::fputs(Help().log_names, stdout);
    std::fputs(kHelpLogNamesEnd, stdout);
    const std::string_view table = exit_status_help();
    std::fwrite(table.data(), 1, table.size(), stdout);
    std::fputs(Help().interrupted, stdout);
    std::fputs(kHelpStops, stdout);
    const std::string_view names = status_names_help(Programmer::Hid);
    std::fwrite(names.data(), 1, names.size(), stdout);
    std::fputs(Help().interrupted_names, stdout);
    return std::fflush(stdout) == 0 && std::ferror(stdout) == 0 ? kExitOk : kExitOutput;
}

int print_version() {
    std::fputs("hidprog-cli (quelltools " QUELL_VERSION ")\n", stdout);
    return std::fflush(stdout) == 0 && std::ferror(stdout) == 0 ? kExitOk : kExitOutput;
}

}  // namespace

int usage_error(const std::string& what) {
    std::fprintf(quell::diagnostics::stream(), "hidprog-cli: %s\n%sTry 'hidprog-cli --help'.\n",
                 what.c_str(), kUsage);
    return kExitUsage;
}

std::optional<int> parse_command_line(int argc, char** argv, Options& o) {
    CLI::App app{"", "hidprog-cli"};
    // Help and errors are ours: their texts are part of the interface.
    app.set_help_flag();
    FamilyOptions family;
    add_family_options(app, family, kMaxBoards);
    // Every --device is a board of its own.
    app.add_option("-d,--device", o.devices)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.add_flag("--all", o.all);

    // -p was the part here once, and is the port in uartprog-cli: say which
    // option is meant rather than that -p is unknown.
    for (int i = 1; i < argc; ++i) {
        const std::string_view word = argv[i];
        if (word == "--") break;
        if (word == "-p" || word.starts_with("-p="))
            return usage_error(
                "-p is not an option here: the part is --part NAME, the device "
                "-d PATH");
    }
    if (auto bad = empty_value_option(argc, argv)) return usage_error(*bad);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        return usage_error(error.what());
    }
    if (family.help) return print_help();
    if (family.version) return print_version();

    const auto part = chosen_part(family);
    if (!part) return usage_error("unknown part '" + family.part + "'");
    o.part = *part;
    o.simulate = family.simulate;
    o.boards = family.boards;
    o.faults = family.sim_faults;
    o.board_faults = family.board_faults;
    o.verbose = family.verbose;
    o.quiet = family.quiet;
    o.wait_seconds = family.wait_seconds();
    o.watch = family.watch;
    for (std::size_t i = 0; i < o.devices.size(); ++i) {
        if (o.devices[i].empty()) return usage_error("--device needs a path");
        for (std::size_t j = 0; j < i; ++j)
            if (o.devices[j] == o.devices[i])
                return usage_error("--device " + o.devices[i] + " is given twice");
    }
    if (family.log_dir_given) {
        if (family.log_dir.empty()) return usage_error("--log-dir needs a folder");
        o.log_dir = family.log_dir;
    }
    if (family.json_given) {
        if (family.json.empty())
            return usage_error("--json needs a file, or - for standard output");
        o.json = family.json;
    }
    if (!o.faults.empty() && !o.simulate) return usage_error("--sim-fault needs --simulate");
    if (family.boards_given && !o.simulate) return usage_error("--boards needs --simulate");
    if (family.boards_given && !o.all && o.devices.empty())
        return usage_error(
            "--boards N simulates N boards: update them all with --all (or name them with "
            "--device) and --log-dir");
    if (!o.board_faults.empty() && !family.boards_given)
        return usage_error("--board-fault needs --boards");
    const std::vector<std::string>& positional = family.words;
    if (positional.empty()) return usage_error("no command given");
    for (const Command& command : kCommands) {
        if (command.name == positional[0]) o.command = &command;
    }
    if (o.command == nullptr) return usage_error("unknown command " + positional[0]);
    const std::size_t wanted = o.command->takes_argument ? 2 : 1;
    if (positional.size() < wanted)
        return usage_error(std::string(o.command->name) + " needs a file name");
    if (positional.size() > wanted)
        return usage_error("too many arguments for " + std::string(o.command->name));
    if (wanted == 2) o.argument = positional[1];
    if (o.json && (o.command->name == "caps" || o.command->name == "list" ||
                   o.command->name == "count-chips"))
        return usage_error("--json records an operation on a chip: not " +
                           std::string(o.command->name));

    if (o.all && !o.devices.empty())
        return usage_error("--all and --device both choose the boards; give one of them");
    if (o.watch) {
        if (o.command->name != "update") return usage_error("--watch is for update FILE");
        if (!o.all && o.devices.empty())
            return usage_error(
                "--watch needs the boards to watch: --all (every boot loader that attaches) or "
                "--device PATH");
        if (!o.log_dir)
            return usage_error(
                "--watch needs --log-dir DIR: each board's messages go to their own file there");
        if (o.wait_seconds)
            return usage_error("--watch waits for every board itself; give no --wait");
    }
    if (o.production_line()) {
        if (o.command->name != "update")
            return usage_error(
                "a production line (--all, several --device, --log-dir) runs "
                "update only, not " +
                std::string(o.command->name));
        if (!o.log_dir)
            return usage_error(
                "several boards need --log-dir DIR: each board's messages go to "
                "their own file there");
        if (!o.all && o.devices.empty())
            return usage_error("--log-dir needs the boards: --all or --device PATH");
        if (o.all && o.wait_seconds)
            return usage_error("--wait waits for named boards: give them with --device, not --all");
    } else if (o.devices.size() == 1) {
        o.device = o.devices.front();
    }
    return std::nullopt;
}

}  // namespace quell::hid::cli
