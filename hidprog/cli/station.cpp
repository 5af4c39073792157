#include "hidprog/cli/station.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

#include "common/cli/station.h"
#include "hidprog/cli/board_run.h"
#include "hidprog/cli/command_line.h"
#include "hidprog/cli/interruption.h"
#include "hidprog/cli/platform.h"
#include "hidprog/core/isp_session.h"

namespace quell::hid::cli {

int run_station(const FleetJob& job, const std::vector<FleetBoard>& named,
                const PlatformFactory& platform, Clock& clock, std::FILE* out, std::FILE* err) {
    if (!make_log_folder(job.log_dir, err)) return kExitUsage;
    record_run(job);
    // Standard output given to the records carries them alone: their result
    // records are the summary. Otherwise the summary's header comes first.
    std::FILE* summary =
        job.records != nullptr && job.records->to_standard_output() ? nullptr : out;
    if (summary != nullptr) {
        std::fputs(fleet::summary_header().c_str(), summary);
        std::fflush(summary);
    }

    // The looks' own transport and search, silent: a decoy's box would
    // otherwise come at every look.
    BoardPlatform finder = platform();
    SayingSinks silent;
    IspSession search(job.part, *finder.transport, *finder.walk, clock, silent.sinks());
    // Each board's node as the last look found it, for its run's thread.
    std::mutex nodes_mutex;
    std::map<std::string, std::string> node_of;

    // Lines only, no progress block: the boards come and go.
    fleet::BoardProgress progress(err, {}, false);

    fleet::StationHooks hooks;
    hooks.stop = [] { return interrupting_signal() != 0; };
    hooks.look = [&](const std::function<bool(const std::string&)>& running) {
        std::vector<std::string> there;
        std::vector<HidInterface> interfaces;
        if (!finder.transport->enumerate(interfaces)) return there;
        for (const HidInterface& interface : interfaces) {
            std::string board = interface.path;
            if (!named.empty()) {
                const auto it = std::ranges::find_if(named, [&](const FleetBoard& b) {
                    return node_key(b.node) == node_key(interface.path);
                });
                if (it == named.end()) continue;
                board = it->name;
            }
            // A node of two collections is one board; a board being updated
            // is not opened by a look.
            if (std::ranges::find(there, board) != there.end() || running(board)) continue;
            search.set_device_filter(interface.path);
            if (search.FindIspDevices().empty()) continue;
            there.push_back(board);
            const std::lock_guard lock(nodes_mutex);
            node_of[board] = interface.path;
        }
        return there;
    };
    hooks.program = [&](const std::string& board, int) {
        FleetJob one = job;
        {
            const std::lock_guard lock(nodes_mutex);
            one.boards = {FleetBoard{board, node_of[board]}};
        }
        // Each update's log is named by the run and its own start: no
        // update's log replaces an earlier one's, the same board's that came
        // back included.
        const quell::cli::RunStamp update{quell::cli::unix_ms_now(), job.stamp.id};
        const std::string file = quell::cli::run_log_file_name(board_log_file_name(board), update);
        const std::string path = (std::filesystem::path(job.log_dir) / file).string();
        fleet::BoardLogFile log;
        std::string why;
        if (!log.create(path, why) || log.stream() == nullptr) {
            if (why.empty()) why = "cannot write the log file " + path;
            progress.print_above(board + ": hidprog-cli: " + why);
            fleet::BoardResult result;
            result.board = board;
            result.status = kExitOutput;
            result.status_name = status_name(kExitOutput, Programmer::Hid);
            return result;
        }
        BoardPlatform own = platform();
        return update_board(one, 0, own, clock, err, progress, log, path);
    };
    if (job.verbose > 0) {
        hooks.went = [&progress](const std::string& board) {
            progress.print_above(board + ": hidprog-cli: gone; updated again when it comes back");
        };
    }
    bool summary_written = true;
    hooks.ended = [&](const fleet::BoardResult& result, const fleet::StationTally& tally) {
        if (!fleet::report_station_end(summary, err, result, tally)) summary_written = false;
    };
    const int status = fleet::run_station(hooks);
    if (!summary_written && status == 0) {
        std::fputs(
            "hidprog-cli: cannot write the summary to standard output; every board "
            "succeeded\n",
            err);
        return kExitOutput;
    }
    return status;
}

}  // namespace quell::hid::cli
