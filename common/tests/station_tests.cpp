/*
 * Tests how a station decides which boards to program, when a board counts as gone, and which
 * status it ends with. StationPresence is driven directly, look by look. run_station is driven
 * through StationHooks: look feeds in board names, program returns a BoardResult, ended receives
 * that result with the running StationTally, and stop ends the loop. The hooks capture the tests'
 * local variables, and scripted looks or promises fix the order of events instead of sleeps. The
 * last test checks the text written for one finished board.
 */
#include "common/cli/station.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace quell::fleet {
namespace {

using Names = std::vector<std::string>;

TEST(StationPresence, ABoardIsProgrammedWhenItAppearsAndAgainOnlyAfterItWent) {
    struct Step {
        Names there;
        Names ended_before;  // runs that end before this look
        Names started;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    // These rows pin the threshold at three misses in a row. After three empty looks a returning
    // "a" is started again; after two it is not. A sighting resets the count: the third row misses
    // "a" three times in all, but as one and then two, so nothing restarts.
    const Case cases[] = {
        {"stays attached: once",
         {{{"a"}, {}, {"a"}}, {{"a"}, {}, {}}, {{"a"}, {"a"}, {}}, {{"a"}, {}, {}}}},
        {"goes and comes back: again",
         {{{"a"}, {}, {"a"}}, {{}, {"a"}, {}}, {{}, {}, {}}, {{}, {}, {}}, {{"a"}, {}, {"a"}}}},
        {"missed by one look or two, then seen: still the same board",
         {{{"a"}, {}, {"a"}},
          {{}, {"a"}, {}},
          {{"a"}, {}, {}},
          {{}, {}, {}},
          {{}, {}, {}},
          {{"a"}, {}, {}}}},
        {"missed while running: not gone",
         {{{"a"}, {}, {"a"}}, {{}, {}, {}}, {{"a"}, {"a"}, {}}, {{"a"}, {}, {}}}},
        {"two boards, in the order the look gives",
         {{{"b", "a"}, {}, {"b", "a"}},
          {{"a", "b"}, {"a", "b"}, {}},
          {{"b"}, {}, {}},
          {{"b"}, {}, {}},
          {{"b"}, {}, {}},
          {{"a", "b"}, {}, {"a"}}}},
    };
    for (const Case& c : cases) {
        StationPresence presence;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            // Ends go in before the look of the same step, so a board can end and be missed in one
            // step, as in the second row's look 2.
            for (const std::string& board : c.steps[i].ended_before) presence.ended(board);
            // Vector equality makes order count too: a look of b, a must start b, a.
            EXPECT_EQ(presence.look(c.steps[i].there), c.steps[i].started)
                << c.what << ", look " << i + 1;
        }
    }
}

TEST(StationPresence, CountsTheRunsOfEachBoard) {
    StationPresence presence;
    presence.look({"a"});
    EXPECT_TRUE(presence.running("a"));
    presence.ended("a");
    EXPECT_FALSE(presence.running("a"));
    // Just enough empty looks for "a" to count as gone, so the next look starts its run 2, while
    // "b" is on its first and "c", never seen, stays at 0.
    for (int i = 0; i < StationPresence::kLooksMissedToGo; ++i) presence.look({});
    presence.look({"a", "b"});
    EXPECT_EQ(presence.runs("a"), 2);
    EXPECT_EQ(presence.runs("b"), 1);
    EXPECT_EQ(presence.runs("c"), 0);
}

// Looks that follow a script, each step once no board runs, so that every
// board ends before the next look: what the station starts and reports is
// then fixed.
struct Scripted {
    std::vector<Names> steps;
    std::size_t next = 0;
    bool done = false;
    Names last;

    Names look(const std::function<bool(const std::string&)>& running) {
        // While a board of the last look still runs, the same names are repeated and the script
        // does not advance. A slow run therefore cannot use up the empty looks meant to make its
        // board go.
        for (const std::string& board : last)
            if (running(board)) return last;
        if (next == steps.size()) {
            // Set only by a look after the last step, once its boards have ended. Repeating the
            // last names starts nothing new before the stop hook reads the flag.
            done = true;
            return last;
        }
        last = steps[next++];
        return last;
    }
};

struct Ended {
    std::string board;
    int status;
    std::size_t programmed;
    std::size_t failed;
    bool operator==(const Ended&) const = default;
};

TEST(Station, ProgramsEachAppearanceAndEndsWithTheFirstFailureInTheOrderOfEnding) {
    Scripted script;
    // The second look shows "a" staying attached without a new run. The three empty looks make it
    // go, so the sixth look starts its run 2; "b" first appears in the seventh and fails with 7.
    script.steps = {{"a"}, {"a"}, {}, {}, {}, {"a"}, {"a", "b"}, {"b"}};
    std::vector<std::pair<std::string, int>> programmed;
    std::mutex mutex;
    std::vector<Ended> ended;
    StationHooks hooks;
    hooks.look_gap_ms = 1;
    hooks.look = [&](const auto& running) { return script.look(running); };
    hooks.stop = [&] { return script.done; };
    hooks.program = [&](const std::string& board, int run) {
        {
            // program runs on a board's own thread, so the shared list is locked.
            const std::lock_guard lock(mutex);
            programmed.emplace_back(board, run);
        }
        BoardResult result;
        result.board = board;
        result.status = board == "b" ? 7 : 0;
        result.status_name = result.status == 0 ? "ok" : "verify-mismatch";
        return result;
    };
    hooks.ended = [&](const BoardResult& result, const StationTally& tally) {
        ended.push_back({result.board, result.status, tally.programmed, tally.failed});
    };
    EXPECT_EQ(run_station(hooks), 7);
    const std::vector<std::pair<std::string, int>> want_programmed{{"a", 1}, {"a", 2}, {"b", 1}};
    EXPECT_EQ(programmed, want_programmed);
    const std::vector<Ended> want_ended{{"a", 0, 1, 0}, {"a", 0, 2, 0}, {"b", 7, 2, 1}};
    EXPECT_EQ(ended, want_ended);
}

#ifdef __linux__
// The threads of this process now, as the kernel counts them.
std::size_t threads_now() {
    // Linux keeps one directory entry per thread of the process under this path.
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
        ++n;
    return n;
}

// A board programmed again and again leaves no thread behind: each is
// joined by the time its end is reported.
TEST(Station, JoinsEachBoardsThreadAsItsEndIsReported) {
    Scripted script;
    for (int i = 0; i < 12; ++i) {
        script.steps.push_back({"a"});
        // Without enough empty looks after each "a", the board would count as still attached and
        // run once instead of 12 times.
        for (int k = 0; k < StationPresence::kLooksMissedToGo; ++k) script.steps.emplace_back();
    }
    StationHooks hooks;
    hooks.look_gap_ms = 1;
    hooks.look = [&](const auto& running) { return script.look(running); };
    hooks.stop = [&] { return script.done; };
    hooks.program = [](const std::string& board, int) {
        BoardResult result;
        result.board = board;
        result.status_name = "ok";
        return result;
    };
    const std::size_t before = threads_now();
    std::size_t most = 0;
    int ends = 0;
    hooks.ended = [&](const BoardResult&, const StationTally&) {
        most = std::max(most, threads_now());
        ++ends;
    };
    EXPECT_EQ(run_station(hooks), 0);
    EXPECT_EQ(ends, 12);
    // Scripted lets only one run go at a time, so any count above the baseline would be the thread
    // of the very board being reported.
    EXPECT_EQ(most, before);
}
#endif

TEST(Station, NoBoardAtAllIsZero) {
    StationHooks hooks;
    int looks = 0;
    hooks.look = [&](const auto&) {
        ++looks;
        return Names{};
    };
    hooks.stop = [&] { return looks == 3; };
    // A throw here would become a failed board with status 6, so a wrongly started run shows both
    // in the ended hook and in the final status.
    hooks.program = [](const std::string&, int) -> BoardResult {
        throw std::logic_error("nothing to program");
    };
    hooks.ended = [](const BoardResult&, const StationTally&) { FAIL() << "no board ended"; };
    hooks.look_gap_ms = 1;
    EXPECT_EQ(run_station(hooks), 0);
}

TEST(Station, TheStatusIsTheFirstBoardToEndFailedAndAThrowingBoardFailedWithSix) {
    // x fails later than y although it started first; z throws after both.
    std::promise<void> y_reported;
    std::shared_future<void> y_done = y_reported.get_future().share();
    std::promise<void> x_reported;
    std::shared_future<void> x_done = x_reported.get_future().share();
    bool stopping = false;
    std::vector<Ended> ended;
    StationHooks hooks;
    hooks.look_gap_ms = 1;
    hooks.look = [](const auto&) { return Names{"x", "y", "z"}; };
    hooks.stop = [&] { return stopping; };
    hooks.program = [&](const std::string& board, int) {
        if (board == "x") y_done.wait();
        if (board == "z") {
            x_done.wait();
            throw std::runtime_error("broken");
        }
        BoardResult result;
        result.board = board;
        result.status = board == "x" ? 6 : 7;
        result.status_name = "failed";
        return result;
    };
    hooks.ended = [&](const BoardResult& result, const StationTally& tally) {
        ended.push_back({result.board, result.status, tally.programmed, tally.failed});
        if (result.board == "y") y_reported.set_value();
        if (result.board == "x") x_reported.set_value();
        // stopping is a plain bool without a lock, so the test relies on ended and stop being
        // called from the same thread.
        if (ended.size() == 3) stopping = true;
    };
    EXPECT_EQ(run_station(hooks), 7);
    const std::vector<Ended> want{{"y", 7, 0, 1}, {"x", 6, 0, 2}, {"z", 6, 0, 3}};
    EXPECT_EQ(ended, want);
    // z threw before returning a BoardResult, so its name must have been filled in by the station.
    EXPECT_EQ(ended.back().board, "z");
}

TEST(Station, BoardsRunningAtTheStopAreWaitedForAndReported) {
    std::promise<void> stop_seen;
    std::shared_future<void> stopped = stop_seen.get_future().share();
    int looks = 0;
    std::vector<Ended> ended;
    StationHooks hooks;
    hooks.look_gap_ms = 1;
    hooks.look = [&](const auto&) {
        ++looks;
        return Names{"slow"};
    };
    hooks.stop = [&] {
        // The second look still lists "slow" but must not start it again. Setting the promise
        // twice would throw, so stop must not be asked again once it has returned true.
        if (looks == 2) {
            stop_seen.set_value();
            return true;
        }
        return false;
    };
    hooks.program = [&](const std::string& board, int) {
        stopped.wait();  // ends only after the station has stopped looking
        BoardResult result;
        result.board = board;
        result.status = 130;
        result.status_name = "interrupted-SIGINT";
        return result;
    };
    hooks.ended = [&](const BoardResult& result, const StationTally& tally) {
        ended.push_back({result.board, result.status, tally.programmed, tally.failed});
    };
    EXPECT_EQ(run_station(hooks), 130);
    EXPECT_EQ(ended, (std::vector<Ended>{{"slow", 130, 0, 1}}));
}

TEST(Station, AnEndIsOneSummaryLineAndOneCountLineFlushed) {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    ASSERT_NE(out, nullptr);
    ASSERT_NE(err, nullptr);
    BoardResult result{"board-2", 7, "verify-mismatch", 4096, 0xBEEF, 1.5};
    // The tally is printed as given and already includes this board's failure. The numeric status
    // 7 appears in neither line, only its name.
    EXPECT_TRUE(report_station_end(out, err, result, {3, 1}));
    // Rewinding is required between writing and reading the same stream. The helper also closes
    // the file, so it can be used once per stream.
    const auto text = [](std::FILE* f) {
        std::rewind(f);
        std::string s;
        for (int c = std::fgetc(f); c != EOF; c = std::fgetc(f)) s += static_cast<char>(c);
        std::fclose(f);
        return s;
    };
    EXPECT_EQ(text(out), "board-2\tverify-mismatch\t4096\tBEEF\t1.500\n");
    EXPECT_EQ(text(err), "board-2: verify-mismatch (3 programmed, 1 failed)\n");
}

}  // namespace
}  // namespace quell::fleet
