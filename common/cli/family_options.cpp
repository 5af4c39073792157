#include "common/cli/family_options.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>

#include "common/cli/exit_status.h"

namespace quell::cli {

namespace {

// A count of boards in decimal digits only: the parser would take 0x10 for
// 16 and 010 for 8, which nobody writing a count of boards means. Leading
// zeros go, so that what the parser reads is the decimal number. What is
// no number in any form is left to the range check, whose words it always
// had.
CLI::Validator decimal_count() {
    return CLI::Validator(
        [](std::string& input) -> std::string {
            if (!input.empty() && input.find_first_not_of("0123456789") == std::string::npos) {
                input.erase(0, std::min(input.find_first_not_of('0'), input.size() - 1));
                return {};
            }
            long long value = 0;
            if (!CLI::detail::lexical_cast(input, value)) return {};
            return input + " is not a decimal number";
        },
        "DECIMAL");
}

// The range check lets NaN through (every comparison with it is false),
// and a wait of NaN seconds has no end to compute.
CLI::Validator a_number_of_seconds() {
    return CLI::Validator(
        [](std::string& input) -> std::string {
            double value = 0;
            if (!CLI::detail::lexical_cast(input, value) || std::isnan(value))
                return input + " is not a number of seconds";
            return {};
        },
        "SECONDS");
}

}  // namespace

void add_family_options(CLI::App& app, FamilyOptions& o, int max_boards) {
    // CLI11 reads "/name" as an option on Windows by default, so an image
    // at "/tmp/fw.bin" (a path Windows takes, and wine maps through Z:)
    // was refused as an unknown option. Options are "-x" and "--name" on
    // every system; a word beginning with "/" is a path.
    app.allow_windows_style_options(false);
    app.add_flag("-h,--help", o.help);
    app.add_flag("--version", o.version);
    // A later --part overrides an earlier one, as it always did.
    app.add_option("--part", o.part)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
        ->each([&o](const std::string&) { o.part_given = true; });
    app.add_option("--log-dir", o.log_dir)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
        ->each([&o](const std::string&) { o.log_dir_given = true; });
    app.add_option("--json", o.json)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
        ->each([&o](const std::string&) { o.json_given = true; });
    app.add_flag("--simulate", o.simulate);
    app.add_option("--boards", o.boards)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
        ->transform(decimal_count())
        ->check(CLI::Range(1, max_boards))
        ->each([&o](const std::string&) { o.boards_given = true; });
    // One value per switch: the word after it is the command again.
    app.add_option("--sim-fault", o.sim_faults)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.add_option("--board-fault", o.board_faults)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.add_option("-w,--wait", o.wait)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
        ->check(a_number_of_seconds())
        ->check(CLI::Range(0.0, kMaxWaitSeconds))
        ->each([&o](const std::string&) { o.wait_given = true; });
    app.add_flag("-v,--verbose", o.verbose);
    app.add_flag("-q,--quiet", o.quiet);
    app.add_flag("--watch", o.watch);
    app.add_option("words", o.words);
}

std::optional<quell::Part> chosen_part(const FamilyOptions& o) {
    if (!o.part_given) return quell::QUELLARD;
    return quell::find_part(o.part);
}

std::optional<std::string> empty_value_option(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view word = argv[i];
        if (word == "--") break;
        if (word.starts_with("--") && word.ends_with("=") && word.size() > 3)
            return std::string(word.substr(0, word.size() - 1)) + " needs a value";
    }
    return std::nullopt;
}

}  // namespace quell::cli
