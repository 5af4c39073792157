// Both command lines' --watch run as processes: simulated boards attaching
// one a second, each burned or updated as it comes and reported while the
// program runs, a stop signal ending the station with the first failure's
// status; real pseudo-terminals that appear on a watched port later, and one
// that goes and comes back; the command lines' refusals. No test waits by
// sleeping: each waits for the line that says the state came.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "common/testing/run_logs.h"
#include "common/testing/run_process.h"
#include "common/testing/temp_dir.h"
#include "uartprog/tests/cli_child.h"

namespace {

using quell::testing::read_file;
using quell::testing::RunProcess;
using quell::testing::TempDir;
using quell::uart::test::Child;
using quell::uart::test::UartsimProcess;

std::string image_bytes(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return bytes;
}

// The summary with each board's seconds replaced by '#'.
std::string without_seconds(const std::string& out) {
    static const std::regex seconds(R"(\t[0-9]+\.[0-9]{3}\n)");
    return std::regex_replace(out, seconds, "\t#\n");
}

struct Ended {
    const char* board;
    const char* status;  // the summary's name
};

struct StationCase {
    const char* name;
    const char* program;
    std::vector<std::string> args;  // before --log-dir DIR COMMAND FILE
    const char* command;
    std::vector<Ended> ended;  // in the order they end; each once
    int exit_status;           // after SIGINT
};

std::ostream& operator<<(std::ostream& out, const StationCase& c) { return out << c.name; }

constexpr const char* kUart = UARTPROG_CLI_PATH;
constexpr const char* kHid = HIDPROG_CLI_PATH;
constexpr std::size_t kImageSize = 3000;

class StationAttach : public ::testing::TestWithParam<StationCase> {};

std::string case_name(const ::testing::TestParamInfo<StationCase>& param) {
    return param.param.name;
}

TEST_P(StationAttach, EachBoardIsProgrammedOnceAsItAttachesAndReportedAtOnce) {
    const StationCase& c = GetParam();
    TempDir dir;
    const std::string image = dir.write("fw.bin", image_bytes(kImageSize));
    std::vector<std::string> argv{c.program};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    for (const std::string& word : {std::string("--watch"), std::string("--log-dir"),
                                    dir.path("logs"), std::string(c.command), image}) {
        argv.push_back(word);
    }
    Child child(argv);
    std::size_t at = 0;
    for (const Ended& e : c.ended) {
        const std::string line = std::string(e.board) + "\t" + e.status + "\t";
        // Read while the program still runs: each line was flushed as its
        // board ended, and they come in this order.
        ASSERT_TRUE(child.read_until(line)) << child.out() << child.err();
        const std::size_t found = child.out().find(line);
        EXPECT_GE(found, at) << line << child.out();
        at = found;
    }
    child.send(SIGINT);
    const auto result = child.finish();
    EXPECT_EQ(result.exit_code, c.exit_status) << result.err;
    // Each board once: none that stayed attached was programmed again.
    std::string summary;
    for (const Ended& e : c.ended) {
        summary += std::string(e.board) + "\t" + e.status + "\t";
        summary += std::string(e.status) == "ok" ? std::to_string(kImageSize) : "[0-9]+";
        summary += "\t[0-9A-F]{4}\t#\n";
    }
    EXPECT_TRUE(std::regex_match(without_seconds(quell::testing::summary_body(result.out)),
                                 std::regex(summary)))
        << result.out;
    // The running count after each, on standard error.
    std::size_t ok = 0;
    std::size_t failed = 0;
    for (const Ended& e : c.ended) {
        (std::string(e.status) == "ok" ? ok : failed) += 1;
        const std::string count = std::string(e.board) + ": " + e.status + " (" +
                                  std::to_string(ok) + " programmed, " + std::to_string(failed) +
                                  " failed)\n";
        EXPECT_NE(result.err.find(count), std::string::npos) << count << result.err;
        EXPECT_TRUE(std::filesystem::is_regular_file(
            quell::testing::run_log(dir.path("logs"), std::string(e.board))))
            << e.board;
    }
}

INSTANTIATE_TEST_SUITE_P(
    BothCommandLines, StationAttach,
    ::testing::Values(
        StationCase{"SerialThreeBoards",
                    kUart,
                    {"--simulate", "--boards", "3"},
                    "burn",
                    {{"board-1", "ok"}, {"board-2", "ok"}, {"board-3", "ok"}},
                    0},
        StationCase{
            "SerialSecondBoardFailsItsVerify",
            kUart,
            {"--simulate", "--boards", "3", "--board-fault", "2:corrupt-read:read:1:0:0100"},
            "burn",
            {{"board-1", "ok"}, {"board-2", "verify-mismatch"}, {"board-3", "ok"}},
            7},
        StationCase{
            "SerialFirstFailsThenThirdTheFirstDecides",
            kUart,
            {"--simulate", "--boards", "3", "--board-fault", "1:no-reply:get-info:2",
             "--board-fault", "3:corrupt-read:read:1:0:0100"},
            "burn",
            {{"board-1", "get-info-failed"}, {"board-2", "ok"}, {"board-3", "verify-mismatch"}},
            4},
        StationCase{"HidThreeBoards",
                    kHid,
                    {"--simulate", "--boards", "3", "--all"},
                    "update",
                    {{"board-1", "ok"}, {"board-2", "ok"}, {"board-3", "ok"}},
                    0},
        StationCase{"HidSecondBoardFailsItsVerify",
                    kHid,
                    {"--simulate", "--boards", "3", "--all", "--board-fault", "2:corrupt-read:10"},
                    "update",
                    {{"board-1", "ok"}, {"board-2", "verify-mismatch"}, {"board-3", "ok"}},
                    7},
        // A boot loader that does not leave on the exit command stays
        // attached: updated once all the same.
        StationCase{"HidBoardThatStaysAttached",
                    kHid,
                    {"--simulate", "--boards", "3", "--all", "--board-fault", "1:exit-fails"},
                    "update",
                    {{"board-1", "ok"}, {"board-2", "ok"}, {"board-3", "ok"}},
                    0},
        // Board 1 is there from the first second on, but not watched.
        StationCase{"HidOnlyTheNamedDevice",
                    kHid,
                    {"--simulate", "--boards", "3", "--device", "board-3"},
                    "update",
                    {{"board-3", "ok"}},
                    0}),
    case_name);

// A watched port that is a link the test makes only later, to the
// pseudo-terminal of a uartsim it starts then: burned when it appears; the
// uartsim ended (the port gone) and another started on the same link:
// burned again, its log beside the first one's.
TEST(StationSerialPorts, APortThatAppearsLaterAndOneThatComesBackAreBurned) {
    TempDir dir;
    const std::string image = dir.write("fw.bin", image_bytes(kImageSize));
    const std::string link = dir.path("port");
    Child child(
        {kUart, "-v", "--port", link, "--watch", "--log-dir", dir.path("logs"), "burn", image});
    const std::string ok_line = link + "\tok\t" + std::to_string(kImageSize) + "\t";
    {
        // The station runs with nothing on its port yet.
        auto sim = std::make_unique<UartsimProcess>(std::vector<std::string>{"--quiet"});
        ASSERT_FALSE(sim->port().empty());
        std::filesystem::create_symlink(sim->port(), link);
        ASSERT_TRUE(child.read_until(ok_line)) << child.err();
        // The port vanishes: its link first, so that the station, which
        // goes on looking, never reaches a pseudo-terminal another test has
        // been given the number of once this uartsim has ended.
        std::filesystem::remove(link);
        ASSERT_TRUE(child.read_err_until(link + ": uartprog-cli: gone")) << child.err();
    }
    UartsimProcess again({"--quiet"});
    std::filesystem::create_symlink(again.port(), link);
    ASSERT_TRUE(child.read_err_until(link + ": ok (2 programmed, 0 failed)")) << child.err();
    std::filesystem::remove(link);
    child.send(SIGTERM);
    const auto result = child.finish();
    EXPECT_EQ(result.exit_code, 0) << result.err;
    std::size_t count = 0;
    for (std::size_t at = result.out.find(ok_line); at != std::string::npos;
         at = result.out.find(ok_line, at + 1))
        ++count;
    EXPECT_EQ(count, 2u) << result.out;
    std::string name = link;
    std::replace(name.begin(), name.end(), '/', '_');
    // One log for each burn, the first one's kept beside the second's.
    const std::vector<std::string> logs = quell::testing::run_logs(dir.path("logs"), name);
    ASSERT_EQ(logs.size(), 2u) << name;
    for (const std::string& log : logs) EXPECT_NE(read_file(log).find("OK!"), std::string::npos);
}

// A board being programmed when the stop comes stops as an interrupted
// single run does, and its status ends the station.
TEST(StationStop, ABoardRunningAtTheStopEndsItWithItsInterruption) {
    struct Case {
        const char* program;
        std::vector<std::string> args;  // slow enough to be stopped mid-way
        const char* command;
        const char* says;
    };
    const Case cases[] = {
        {kUart, {"--simulate", "--sim-wire"}, "burn", "the burn was stopped and the port closed"},
        {kHid,
         {"--simulate", "--all", "--sim-fault", "report-time:20"},
         "update",
         "interrupted by SIGINT: stopped"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        TempDir dir;
        const std::string image = dir.write("fw.bin", image_bytes(65536));
        std::vector<std::string> argv{c.program, "-v"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        for (const std::string& word : {std::string("--watch"), std::string("--log-dir"),
                                        dir.path("logs"), std::string(c.command), image}) {
            argv.push_back(word);
        }
        Child child(argv);
        // -v traces the exchanges of the board's run: it has begun.
        const std::string board =
            c.program == std::string(kUart) ? "board-1: " : "sim:boot-loader: ";
        ASSERT_TRUE(child.read_err_until(board)) << child.err();
        child.send(SIGINT);
        const auto result = child.finish();
        EXPECT_EQ(result.exit_code, 130) << result.err;
        EXPECT_NE(result.out.find("\tinterrupted-SIGINT\t"), std::string::npos) << result.out;
        EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
        EXPECT_NE(result.err.find(": interrupted-SIGINT (0 programmed, 1 failed)\n"),
                  std::string::npos)
            << result.err;
    }
}

struct Refusal {
    const char* program;
    std::vector<std::string> args;
    const char* says;
};

TEST(StationCommandLine, WhatIsNoStationIsABadCommandLine) {
    TempDir dir;
    const std::string image = dir.write("fw.bin", image_bytes(100));
    const std::string logs = dir.path("logs");
    const Refusal cases[] = {
        {kUart, {"--watch", "--log-dir", logs, "burn", image}, "never looks at every port"},
        {kUart, {"--simulate", "--watch", "burn", image}, "--watch needs --log-dir"},
        {kUart, {"--simulate", "--watch", "--log-dir", logs, "get-info"}, "--watch is for burn"},
        {kUart,
         {"--simulate", "--watch", "--wait", "5", "--log-dir", logs, "burn", image},
         "give no --wait"},
        {kHid, {"--simulate", "--watch", "--log-dir", logs, "update", image}, "--all"},
        {kHid, {"--simulate", "--all", "--watch", "update", image}, "--watch needs --log-dir"},
        {kHid,
         {"--simulate", "--all", "--watch", "--log-dir", logs, "erase"},
         "--watch is for update"},
        {kHid,
         {"--simulate", "--all", "--watch", "--wait", "5", "--log-dir", logs, "update", image},
         "give no --wait"},
    };
    for (const Refusal& c : cases) {
        std::vector<std::string> argv{c.program};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        quell::testing::ProcessOptions options;
        options.env = {"UARTPROG_PORT="};
        const auto result = RunProcess(argv, options);
        EXPECT_EQ(result.exit_code, 1) << c.says << "\n" << result.err;
        EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
        EXPECT_EQ(result.out, "") << c.says;
        EXPECT_FALSE(std::filesystem::exists(logs)) << c.says;
    }
}

}  // namespace
