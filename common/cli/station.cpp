#include "common/cli/station.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "common/cli/exit_status.h"
#include "common/stop_signals.h"
#include "common/terminal_text.h"

namespace quell::fleet {

std::vector<std::string> StationPresence::look(const std::vector<std::string>& there,
                                               std::vector<std::string>* gone) {
    std::vector<std::string> start;
    std::map<std::string, bool> seen;
    for (const std::string& board : there) seen[board] = true;
    // A done board that kLooksMissedToGo looks in a row missed has gone: the
    // next look that finds it again finds a board to program. One missed
    // look is no board taken away: a boot loader that lets one answer pass
    // (a busy chip, noise on the line) would otherwise be programmed again.
    for (auto it = boards_.begin(); it != boards_.end();) {
        if (it->second != State::Done) {
            ++it;
            continue;
        }
        int& missed = missed_[it->first];
        missed = seen.contains(it->first) ? 0 : missed + 1;
        if (missed >= kLooksMissedToGo) {
            if (gone != nullptr) gone->push_back(it->first);
            missed_.erase(it->first);
            it = boards_.erase(it);
        } else {
            ++it;
        }
    }
    for (const std::string& board : there) {
        if (boards_.contains(board)) continue;
        boards_[board] = State::Running;
        ++runs_[board];
        start.push_back(board);
    }
    return start;
}

void StationPresence::ended(const std::string& board) {
    const auto it = boards_.find(board);
    if (it != boards_.end()) it->second = State::Done;
}

bool StationPresence::running(const std::string& board) const {
    const auto it = boards_.find(board);
    return it != boards_.end() && it->second == State::Running;
}

int StationPresence::runs(const std::string& board) const {
    const auto it = runs_.find(board);
    return it == runs_.end() ? 0 : it->second;
}

namespace {

// The boards' ends as they come, handed from their threads to the watching
// one, which alone reports them.
class Ends {
public:
    void add(BoardResult result) {
        {
            const std::lock_guard lock(mutex_);
            ended_.push_back(std::move(result));
        }
        changed_.notify_one();
    }
    // Those that ended, once one has or `gap` has passed (with no gap: once
    // one has).
    std::deque<BoardResult> take(std::chrono::milliseconds gap, bool wait_forever) {
        std::unique_lock lock(mutex_);
        const auto any = [this] { return !ended_.empty(); };
        if (wait_forever) {
            changed_.wait(lock, any);
        } else {
            changed_.wait_for(lock, gap, any);
        }
        return std::exchange(ended_, {});
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<BoardResult> ended_;
};

BoardResult program_board(const StationHooks& hooks, const std::string& board, int run) {
    try {
        return hooks.program(board, run);
    } catch (const std::exception&) {
    } catch (...) {
    }
    BoardResult failed;
    failed.board = board;
    failed.status = quell::cli::kExitCommand;
    // "command-failed" on either programmer.
    failed.status_name = quell::cli::status_name(failed.status, quell::cli::Programmer::Serial);
    return failed;
}

}  // namespace

int run_station(const StationHooks& hooks) {
    StationPresence presence;
    Ends ends;
    // The running boards' threads, each joined as its board's end is
    // reported: a station runs all day, and a thread never joined keeps its
    // stack.
    std::map<std::string, std::thread> threads;
    std::size_t active = 0;
    StationTally tally;
    int status = 0;

    const auto report = [&](const std::deque<BoardResult>& done) {
        for (const BoardResult& result : done) {
            --active;
            presence.ended(result.board);
            // Its job has handed over its result, the last thing it does.
            if (const auto it = threads.find(result.board); it != threads.end()) {
                it->second.join();
                threads.erase(it);
            }
            if (result.status == 0) {
                ++tally.programmed;
            } else {
                ++tally.failed;
                if (status == 0) status = result.status;
            }
            hooks.ended(result, tally);
        }
    };
    const auto running = [&presence](const std::string& board) { return presence.running(board); };

    while (!hooks.stop()) {
        std::vector<std::string> gone;
        const std::vector<std::string> appeared = presence.look(hooks.look(running), &gone);
        if (hooks.went) {
            for (const std::string& board : gone) hooks.went(board);
        }
        for (const std::string& board : appeared) {
            const int run = presence.runs(board);
            ++active;
            const auto job = [&hooks, &ends, board, run] {
                BoardResult result = program_board(hooks, board, run);
                // Reported under the look's name, whatever the hook put there.
                result.board = board;
                ends.add(std::move(result));
            };
            try {
                // The stop signals keep landing on this thread, which acts
                // on them.
                const stop_signals::KeptOffNewThreads kept_off;
                threads.emplace(board, std::thread(job));
            } catch (const std::system_error&) {
                // No thread to be had: the board is programmed here, late
                // but once.
                job();
            }
        }
        report(ends.take(std::chrono::milliseconds(hooks.look_gap_ms), false));
    }
    while (active > 0) report(ends.take({}, true));
    return status;
}

bool report_station_end(std::FILE* out, std::FILE* err, const BoardResult& result,
                        const StationTally& tally) {
    bool written = true;
    if (out != nullptr) {
        const std::string line = summary_line(result);
        std::fwrite(line.data(), 1, line.size(), out);
        written = std::fflush(out) == 0 && std::ferror(out) == 0;
    }
    std::fprintf(err, "%s: %s (%zu programmed, %zu failed)\n", terminal_text(result.board).c_str(),
                 result.status_name.c_str(), tally.programmed, tally.failed);
    std::fflush(err);
    return written;
}

}  // namespace quell::fleet
