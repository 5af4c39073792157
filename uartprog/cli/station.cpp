#include "uartprog/cli/station.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/cli/family.h"
#include "common/cli/station.h"
#include "common/console.h"
#include "common/diagnostics.h"
#include "common/terminal_text.h"
#include "uartprog/cli/board_run.h"
#include "uartprog/cli/interruption.h"
#include "uartprog/cli/platform.h"
#include "uartprog/cli/production_line.h"

namespace quell::uart::cli {

namespace {

// The name of a board's log for one burn in this station: the run's id and
// the burn's own start, so that no burn's log replaces an earlier one's,
// the same board's that came back included.
std::string station_log_name(const std::string& board, const quell::cli::RunStamp& stamp) {
    const quell::cli::RunStamp burn{quell::cli::unix_ms_now(), stamp.id};
    return quell::cli::run_log_file_name(board_log_file_name(board), burn);
}

}  // namespace

int run_station(const Options& options, const Image& image, std::string_view load_log,
                const quell::cli::RunRecord& run, const quell::cli::RunStamp& stamp,
                quell::cli::RecordWriter* records) {
    std::FILE* err = quell::diagnostics::stream();
    const std::string& dir = *options.log_dir;
    if (std::string why; !make_log_folder(dir, why)) {
        std::fprintf(err, "uartprog-cli: %s\nTry 'uartprog-cli --help'.\n", why.c_str());
        return kExitUsage;
    }
    if (records != nullptr) records->run(run);
    // Standard output given to the records carries them alone: their result
    // records are the summary. Otherwise the summary's header comes first.
    std::FILE* summary = records != nullptr && records->to_standard_output() ? nullptr : stdout;
    if (summary != nullptr) {
        std::fputs(quell::fleet::summary_header().c_str(), summary);
        std::fflush(summary);
    }

    // Every board the station may ever burn, fixed before any thread starts:
    // a board's thread reads its own entry only, and the watching thread
    // changes only entries of boards not running.
    std::vector<LineBoard> boards = boards_of(options);
    std::map<std::string, std::size_t> index_of;
    for (std::size_t i = 0; i < boards.size(); ++i) index_of[boards[i].name] = i;
    std::vector<std::unique_ptr<SimulatedChip>> chips(boards.size());
    std::vector<bool> attached(boards.size(), !options.simulate);
    const auto started = std::chrono::steady_clock::now();

    // Lines only, no progress block: the boards come and go, and each one's
    // end is a line of its own.
    quell::fleet::BoardProgress progress(err, {}, false);
    const bool speed_lines = quell::cli::speed_line_wanted(options.quiet, options.verbose,
                                                           quell::console::stderr_is_terminal());
    const std::unique_ptr<ComLink> probe = make_port_link();

    quell::fleet::StationHooks hooks;
    hooks.stop = [] { return interruption_signal() != 0; };
    hooks.look = [&](const std::function<bool(const std::string&)>& running) {
        std::vector<std::string> there;
        for (std::size_t i = 0; i < boards.size(); ++i) {
            LineBoard& board = boards[i];
            if (running(board.name)) continue;
            if (!attached[i]) {
                // Simulated board K attaches K seconds after the start, and
                // stays.
                if (std::chrono::steady_clock::now() - started < std::chrono::seconds(i + 1))
                    continue;
                attached[i] = true;
                chips[i] = start_simulated_board(options, i, board);
            }
            // A simulated chip that did not start is a board there, whose
            // burn says why it failed.
            if (!board.unavailable.empty() ||
                chip_answers(board.chip != nullptr ? board.chip->link() : *probe, board.port)) {
                there.push_back(board.name);
            }
        }
        return there;
    };
    hooks.program = [&](const std::string& name, int) {
        const std::size_t i = index_of.at(name);
        BoardLog log;
        log.path = (std::filesystem::path(dir) / station_log_name(name, stamp)).string();
        std::string why;
        if (!log.file.create(log.path, why)) {
            progress.print_above(name + ": uartprog-cli: " + why);
            quell::fleet::BoardResult result;
            result.board = name;
            result.status = kExitOutput;
            result.status_name = status_name(kExitOutput, Programmer::Serial);
            return result;
        }
        return burn_board(options, boards[i], 0, image, load_log, log, progress, speed_lines,
                          records);
    };
    if (options.verbose > 0) {
        hooks.went = [&progress](const std::string& board) {
            progress.print_above(board + ": uartprog-cli: gone; burned again when it comes back");
        };
    }
    bool summary_written = true;
    hooks.ended = [&](const quell::fleet::BoardResult& result,
                      const quell::fleet::StationTally& tally) {
        if (!quell::fleet::report_station_end(summary, err, result, tally)) summary_written = false;
    };
    const int status = quell::fleet::run_station(hooks);
    if (!summary_written && status == 0) {
        std::fputs("uartprog-cli: standard output could not be written\n", err);
        return kExitOutput;
    }
    return status;
}

}  // namespace quell::uart::cli
