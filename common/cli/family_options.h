// The options both programmers' command lines take alike, declared once on
// their parser (CLI11), with the rules they share: one meaning per short
// option, --wait up to a day, the speed line's rule. Each command line adds
// its own options (the port or the device) beside them.
#pragma once

#include <CLI/CLI.hpp>

#include <optional>
#include <string>
#include <vector>

#include "common/cli/family.h"
#include "common/part.h"

namespace quell::cli {

struct FamilyOptions {
    bool help = false;     // -h, --help
    bool version = false;  // --version
    std::string part;      // --part NAME (no short form: -p is the serial port)
    std::string log_dir;   // --log-dir DIR
    std::string json;      // --json FILE ("-": standard output)
    bool simulate = false;
    int boards = 0;  // --boards N; 0 when not given
    std::vector<std::string> sim_faults;
    std::vector<std::string> board_faults;
    double wait = 0;  // -w, --wait SECONDS
    int verbose = 0;  // -v, --verbose
    bool quiet = false;
    bool watch = false;              // --watch: a station, each board programmed as it appears
    std::vector<std::string> words;  // the command and its arguments

    // Which were given at all, noted as the parser meets them, so that they
    // stay true once the parser is gone.
    bool part_given = false;
    bool log_dir_given = false;
    bool json_given = false;
    bool boards_given = false;
    bool wait_given = false;

    std::optional<double> wait_seconds() const {
        return wait_given ? std::optional(wait) : std::nullopt;
    }
};

// Declares the family's options on `app`, up to `max_boards` simulated boards.
void add_family_options(CLI::App& app, FamilyOptions& options, int max_boards);

// The part --part names; nothing when it names none (the default part when
// --part was not given).
std::optional<quell::Part> chosen_part(const FamilyOptions& options);

// "--opt=" with nothing after the sign, which CLI11 would read as "--opt"
// taking the next word as its value: "--log-dir= --simulate" would then lose
// --simulate. The usage error's text, or nothing.
std::optional<std::string> empty_value_option(int argc, char** argv);

}  // namespace quell::cli
