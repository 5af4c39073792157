// uartprog-cli as a production line, run as a process: many boards from one
// command, each log a single burn's log, the summary and the exit rule, the
// command line's refusals, and a stop that reaches every board.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/testing/run_logs.h"
#include "common/testing/run_process.h"
#include "common/testing/temp_dir.h"
#include "uartprog/tests/cli_child.h"
#include "uartprog/tests/log_text.h"

namespace {

using quell::testing::ProcessResult;
using quell::testing::read_file;
using quell::testing::run_log;
using quell::testing::RunProcess;
using quell::testing::summary_body;
using quell::testing::TempDir;
using quell::uart::test::Child;
using quell::uart::test::UartsimProcess;
using quell::uart::test::without_times;

std::vector<std::string> cli_args(std::vector<std::string> args) {
    args.insert(args.begin(), UARTPROG_CLI_PATH);
    return args;
}

ProcessResult Cli(std::vector<std::string> args) { return RunProcess(cli_args(std::move(args))); }

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// An image with no run of equal bytes, so a misplaced chunk shows.
std::string image_bytes(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return bytes;
}

// The summary under its header with each board's seconds replaced by '#':
// they change from run to run, and everything else must not.
std::string summary_without_seconds(const std::string& out) {
    static const std::regex seconds(R"(\t[0-9]+\.[0-9]{3}\n)");
    return std::regex_replace(summary_body(out), seconds, "\t#\n");
}

// Each line of `text` with `prefix` in front.
std::string prefixed(const std::string& text, const std::string& prefix) {
    std::istringstream in(text);
    std::string line;
    std::string all;
    while (std::getline(in, line)) all += prefix + line + "\n";
    return all;
}

// The log name of a pseudo-terminal port (/dev/pts/N): _dev_pts_N.
std::string pts_log(const std::string& port) {
    return "_dev_pts_" + port.substr(std::string("/dev/pts/").size());
}

constexpr const char* kCorruptRead = "corrupt-read:read:1:0:0100";

// The issue's case: three boards succeed, the fourth fails its verify. Every
// log, the fourth's included, is what a single burn of that board writes.
TEST(UartprogCliFleet, FourSimulatedBoardsOneWithACorruptedReadBack) {
    TempDir dir;
    const std::string image = dir.write("fw.bin", image_bytes(3000));
    const std::string logs = dir.path("logs");

    const auto good = Cli({"--simulate", "burn", image});
    ASSERT_EQ(good.exit_code, 0) << good.err;
    const auto bad = Cli({"--simulate", "--sim-fault", kCorruptRead, "burn", image});
    ASSERT_EQ(bad.exit_code, 7) << bad.err;
    ASSERT_TRUE(has(bad.out, "**** Mismatch !!! addr=0100")) << bad.out;

    const auto r = Cli({"--simulate", "--boards", "4", "--board-fault",
                        std::string("4:") + kCorruptRead, "--log-dir", logs, "burn", image});
    EXPECT_EQ(r.exit_code, bad.exit_code) << r.err;
    // The CRC-16 of the image padded to 64 KB, as the load line shows it.
    const std::string crc = good.out.substr(good.out.find("CRC16 = ") + 8, 4);
    EXPECT_EQ(summary_without_seconds(r.out), "board-1\tok\t3000\t" + crc +
                                                  "\t#\n"
                                                  "board-2\tok\t3000\t" +
                                                  crc +
                                                  "\t#\n"
                                                  "board-3\tok\t3000\t" +
                                                  crc +
                                                  "\t#\n"
                                                  // The body was acknowledged; the head never
                                                  // written.
                                                  "board-4\tverify-mismatch\t2992\t" +
                                                  crc + "\t#\n");
    for (const char* board : {"board-1", "board-2", "board-3"}) {
        EXPECT_EQ(without_times(read_file(run_log(logs, board))), without_times(good.out)) << board;
    }
    EXPECT_EQ(without_times(read_file(run_log(logs, "board-4"))), without_times(bad.out));
    // What the single failing burn said on standard error, marked with the board.
    EXPECT_EQ(r.err, prefixed(bad.err, "board-4: "));

    // --board-fault on the one simulated chip is --sim-fault.
    const auto one =
        Cli({"--simulate", "--board-fault", std::string("1:") + kCorruptRead, "burn", image});
    EXPECT_EQ(one.exit_code, 7);
    EXPECT_EQ(without_times(one.out), without_times(bad.out));
}

TEST(UartprogCliFleet, TheExitStatusIsTheFirstFailingBoardsInTheOrderGiven) {
    TempDir dir;
    const std::string image = dir.write("fw.bin", image_bytes(600));
    // no-reply on the third program command: 6, command failed.
    const std::string no_reply = "no-reply:program:3";
    struct Case {
        std::vector<std::string> faults;
        int exit_code;
        std::vector<std::string> names;
    };
    const std::vector<Case> cases = {
        {{}, 0, {"ok", "ok", "ok"}},
        {{"2:" + no_reply, std::string("3:") + kCorruptRead},
         6,
         {"ok", "command-failed", "verify-mismatch"}},
        {{std::string("2:") + kCorruptRead, "3:" + no_reply},
         7,
         {"ok", "verify-mismatch", "command-failed"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exit_code);
        std::vector<std::string> args = {"--simulate", "--boards", "3", "--log-dir",
                                         dir.path("logs")};
        for (const std::string& fault : c.faults) args.insert(args.end(), {"--board-fault", fault});
        args.insert(args.end(), {"burn", image});
        const auto r = Cli(args);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
        std::istringstream lines(summary_body(r.out));
        std::string line;
        for (std::size_t k = 0; k < c.names.size(); ++k) {
            ASSERT_TRUE(std::getline(lines, line)) << r.out;
            EXPECT_EQ(line.substr(0, line.find('\t', 8)),
                      "board-" + std::to_string(k + 1) + "\t" + c.names[k]);
        }
        EXPECT_FALSE(std::getline(lines, line)) << "one line per board";
    }
}

// A log the system stops taking mid-burn (a file size limit: EFBIG, as a
// full disk) is that board's status 10 once its burn has run; the other
// board's log and status are its own. Whether the caller ignored the
// limit's signal or left it at its default, which would end the program.
TEST(UartprogCliFleet, ALogThatCannotBeWrittenIsItsBoardsStatus10AndTheOthersGoOn) {
    if (access("/usr/bin/prlimit", X_OK) != 0) GTEST_SKIP() << "prlimit(1) is not installed";
    TempDir dir;
    const std::string image = dir.write("fw.bin", image_bytes(600));
    const std::string no_reply = "no-reply:program:3";
    const auto failing = Cli({"--simulate", "--sim-fault", no_reply, "burn", image});
    const auto good = Cli({"--simulate", "burn", image});
    // Room for the failing board's log with its times, not for the good one's.
    const std::size_t limit = failing.out.size() + 40;
    ASSERT_GT(good.out.size(), limit + 40);
    for (const bool ignored : {true, false}) {
        SCOPED_TRACE(ignored ? "SIGXFSZ ignored by the caller" : "SIGXFSZ at its default");
        const std::string logs = dir.path(ignored ? "logs-ignored" : "logs-default");
        const std::vector<std::string> command = {
            UARTPROG_CLI_PATH, "--simulate", "--boards", "2",    "--board-fault",
            "2:" + no_reply,   "--log-dir",  logs,       "burn", image};
        ProcessResult r;
        if (ignored) {
            std::vector<std::string> argv = {"/bin/sh", "-c",
                                             R"(trap '' XFSZ; exec prlimit --fsize="$0" "$@")",
                                             std::to_string(limit)};
            argv.insert(argv.end(), command.begin(), command.end());
            r = RunProcess(argv);
        } else {
            quell::testing::ProcessOptions options;
            options.file_size_limit = limit;
            r = RunProcess(command, options);
        }
        EXPECT_EQ(r.term_signal, 0);
        EXPECT_EQ(r.exit_code, 10) << r.err;
        std::istringstream lines(summary_body(r.out));
        std::string line;
        for (const char* board : {"board-1\tlog-not-written\t600\t", "board-2\tcommand-failed\t"}) {
            ASSERT_TRUE(std::getline(lines, line)) << r.out;
            EXPECT_TRUE(line.starts_with(board)) << line;
        }
        const std::string log_1 = run_log(logs, "board-1");
        EXPECT_TRUE(has(r.err, "board-1: uartprog-cli: the log file " + log_1 +
                                   " could not be written: File too large\n"))
            << r.err;
        EXPECT_EQ(read_file(log_1).size(), limit);
        EXPECT_EQ(without_times(read_file(run_log(logs, "board-2"))), without_times(failing.out));
    }
}

// Real ports given by --port and by --ports-from, in that order; the same
// ports then given again (by name, by a second name) are refused.
TEST(UartprogCliFleet, BurnsRealPortsFromTheCommandLineAndAFileInTheOrderGiven) {
    TempDir dir;
    const std::string image = dir.write("fw.bin", image_bytes(1000));
    UartsimProcess first({});
    UartsimProcess second({});
    UartsimProcess third({});
    ASSERT_FALSE(first.port().empty() || second.port().empty() || third.port().empty());
    const std::string list =
        dir.write("ports", "# line 7\r\n\n  " + third.port() + " \r\n\t# spare\n" + second.port());
    const auto r = Cli({"--port", first.port(), "--ports-from", list, "--log-dir", dir.path("logs"),
                        "burn", image});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::string expected;
    for (const std::string& port : {first.port(), third.port(), second.port()}) {
        expected += port + "\tok\t1000\t";
    }
    std::string got = summary_without_seconds(r.out);
    got = std::regex_replace(got, std::regex("[0-9A-F]{4}\t#\n"), "");
    EXPECT_EQ(got, expected);
    const std::string log = read_file(run_log(dir.path("logs"), pts_log(first.port())));
    EXPECT_TRUE(has(log, "Total elapsed time")) << log;

    const std::string alias = dir.path("ttyALIAS");
    std::filesystem::create_symlink(second.port(), alias);
    struct Case {
        std::vector<std::string> ports;
        std::string error;
    };
    const std::vector<Case> cases = {
        {{"--port", first.port(), "--ports-from", list, "--port", third.port()},
         "port " + third.port() + " given twice"},
        {{"--port", second.port(), "--port", alias},
         "ports " + second.port() + " and " + alias + " are one device"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.ports;
        args.insert(args.end(), {"--log-dir", dir.path("logs"), "burn", image});
        const auto refused = Cli(args);
        EXPECT_EQ(refused.exit_code, 1) << refused.err;
        EXPECT_TRUE(has(refused.err, "uartprog-cli: " + c.error + "\n")) << refused.err;
        EXPECT_EQ(refused.out, "");
    }
}

TEST(UartprogCliFleet, RefusesWhatCannotBeAProductionLineBeforeTouchingAnything) {
    TempDir dir;
    const std::string image = dir.write("fw.bin", image_bytes(100));
    const std::string logs = dir.path("logs");
    const std::string empty_list = dir.write("empty", "\n# nothing\n");
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    const std::vector<Case> cases = {
        {{"--simulate", "--boards", "2", "burn", image}, "several boards need --log-dir DIR"},
        {{"--port", "/dev/ttyQ0", "--port", "/dev/ttyQ1", "burn", image},
         "several boards need --log-dir DIR"},
        {{"--port", "/dev/ttyQ0", "--port", "/dev/ttyQ0", "--log-dir", logs, "burn", image},
         "port /dev/ttyQ0 given twice"},
        {{"--port", "/dev/t_a/b", "--port", "/dev/t/a_b", "--log-dir", logs, "burn", image},
         "ports /dev/t_a/b and /dev/t/a_b would share the log file _dev_t_a_b.log"},
        {{"--simulate", "--boards", "4", "--board-fault", "5:hang-up", "--log-dir", logs, "burn",
          image},
         "--board-fault 5: there is no such board (boards 1 to 4)"},
        {{"--simulate", "--board-fault", "0:hang-up", "burn", image},
         "--board-fault 0: there is no such board (boards 1 to 1)"},
        {{"--simulate", "--board-fault", "hang-up", "burn", image},
         "--board-fault hang-up: expected K:FAULT"},
        {{"--simulate", "--board-fault", "2:melt", "--boards", "2", "--log-dir", logs, "burn",
          image},
         "--board-fault 2:melt: unknown fault kind 'melt'"},
        {{"--simulate", "--sim-fault", "late:warp", "burn", image}, "--sim-fault late:warp: bad"},
        {{"--port", "/dev/ttyQ0", "--boards", "2", "burn", image},
         "--boards, --sim-fault and --board-fault need --simulate"},
        {{"--simulate", "--boards", "0", "--log-dir", logs, "burn", image}, "--boards"},
        {{"--simulate", "--boards", "65", "--log-dir", logs, "burn", image}, "--boards"},
        {{"--port", "/dev/ttyQ0", "--port", "/dev/ttyQ1", "--log-dir", logs, "get-info"},
         "get-info takes one port and no --log-dir"},
        {{"--simulate", "--boards", "2", "--log-dir", logs, "sync"},
         "sync takes one port and no --log-dir"},
        {{"--ports-from", empty_list, "burn", image},
         "--ports-from " + empty_list + " lists no port"},
        {{"--ports-from", dir.path("absent"), "burn", image},
         "cannot open --ports-from " + dir.path("absent") + ": No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        const auto r = Cli(c.args);
        EXPECT_EQ(r.exit_code, 1) << r.err;
        EXPECT_TRUE(has(r.err, "uartprog-cli: " + c.error)) << r.err;
        EXPECT_TRUE(has(r.err, "Try 'uartprog-cli --help'.")) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(std::filesystem::exists(logs)) << "nothing made";
    }
}

// With one board and no --log-dir nothing changes; --log-dir makes even one
// board a production line of one.
TEST(UartprogCliFleet, OneBoardIsTheSingleBurnUnlessGivenALogFolder) {
    TempDir dir;
    const std::string image = dir.write("fw.bin", image_bytes(500));
    UartsimProcess sim({});
    ASSERT_FALSE(sim.port().empty());
    const auto single = Cli({"--port", sim.port(), "burn", image});
    ASSERT_EQ(single.exit_code, 0) << single.err;
    const auto listed = Cli({"--ports-from", dir.write("ports", sim.port() + "\n"), "burn", image});
    EXPECT_EQ(listed.exit_code, 0) << listed.err;
    EXPECT_EQ(without_times(listed.out), without_times(single.out));
    EXPECT_EQ(listed.err, single.err);

    const auto simulated = Cli({"--simulate", "burn", image});
    const auto boards_one = Cli({"--simulate", "--boards", "1", "burn", image});
    EXPECT_EQ(boards_one.exit_code, 0) << boards_one.err;
    EXPECT_EQ(without_times(boards_one.out), without_times(simulated.out));

    const std::string logs = dir.path("made/on/demand");
    const auto line_of_one = Cli({"--port", sim.port(), "--log-dir", logs, "burn", image});
    EXPECT_EQ(line_of_one.exit_code, 0) << line_of_one.err;
    EXPECT_TRUE(has(line_of_one.out, sim.port() + "\tok\t500\t")) << line_of_one.out;
    EXPECT_EQ(without_times(read_file(run_log(logs, pts_log(sim.port())))),
              without_times(single.out));
}

// Each run's logs are new files: an earlier run's log stays as it was,
// whatever has been done to it meanwhile (a second name), and what is
// planted in the folder (a link, a FIFO at the names logs once had) is
// neither followed nor waited on.
TEST(UartprogCliFleet, EachRunWritesNewLogsAndLeavesWhatIsThereAlone) {
    TempDir dir;
    const std::string image = dir.write("fw.bin", image_bytes(100));
    const std::string logs = dir.path("logs");
    std::filesystem::create_directory(logs);
    const std::string elsewhere = dir.write("elsewhere", "keep me");
    std::filesystem::create_symlink(elsewhere, logs + "/board-1.log");
    ASSERT_EQ(mkfifo((logs + "/board-2.log").c_str(), 0600), 0);
    const std::vector<std::string> line = {"--simulate", "--boards", "2",  "--log-dir",
                                           logs,         "burn",     image};
    const auto first = Cli(line);
    ASSERT_EQ(first.exit_code, 0) << first.err;
    const std::string earlier = run_log(logs, "board-1");
    const std::string kept = read_file(earlier);
    EXPECT_TRUE(has(kept, "Total elapsed time")) << kept;
    // The earlier log given a second name meanwhile (ln LOG victim).
    const std::string victim = dir.path("victim");
    std::filesystem::create_hard_link(earlier, victim);

    const auto second = Cli(line);
    ASSERT_EQ(second.exit_code, 0) << second.err;
    for (const char* board : {"board-1", "board-2"}) {
        const auto both = quell::testing::run_logs(logs, board);
        ASSERT_EQ(both.size(), 2U) << board;
        for (const std::string& log : both) {
            EXPECT_TRUE(has(read_file(log), "Total elapsed time")) << log;
        }
    }
    EXPECT_EQ(read_file(earlier), kept);
    EXPECT_EQ(read_file(victim), kept);
    EXPECT_EQ(read_file(elsewhere), "keep me");
    EXPECT_TRUE(std::filesystem::is_symlink(logs + "/board-1.log"));
    EXPECT_TRUE(std::filesystem::is_fifo(logs + "/board-2.log"));

    const std::string not_a_folder = dir.write("file", "");
    const auto r = Cli({"--simulate", "--boards", "2", "--log-dir", not_a_folder, "burn", image});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_TRUE(
        has(r.err, "uartprog-cli: --log-dir " + not_a_folder + " is no folder that can be made"))
        << r.err;
    EXPECT_EQ(r.out, "");
}

// A signal stops every board at its next exchange; each port is closed and
// restored, so the same ports burn again at once.
TEST(UartprogCliFleet, ASignalStopsEveryBoardAndLeavesEveryPortFree) {
    TempDir dir;
    const std::string image = dir.write("fw.bin", image_bytes(8192));
    UartsimProcess first({"--wire"});
    UartsimProcess second({"--wire"});
    ASSERT_FALSE(first.port().empty() || second.port().empty());
    const std::string logs = dir.path("logs");
    const std::vector<std::string> args = {"--port",    first.port(), "--port", second.port(),
                                           "--log-dir", logs,         "burn",   image};
    const std::vector<std::string> names = {pts_log(first.port()), pts_log(second.port())};
    Child cli(cli_args(args));
    // Logs are written as they grow: wait until both boards are programming.
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    auto programming = [&] {
        return std::ranges::all_of(names, [&logs](const std::string& name) {
            const auto found = quell::testing::run_logs(logs, name);
            return found.size() == 1 && has(read_file(found.front()), "Begin programming");
        });
    };
    while (!programming() && std::chrono::steady_clock::now() < bound) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(programming());
    cli.send(SIGTERM);
    const auto r = cli.finish();
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 143) << r.err;
    for (std::size_t k = 0; k < names.size(); ++k) {
        const std::string port = k == 0 ? first.port() : second.port();
        EXPECT_TRUE(has(r.out, port + "\tinterrupted-SIGTERM\t")) << r.out;
        EXPECT_TRUE(
            has(r.err, port + ": uartprog-cli: interrupted by SIGTERM: the burn was stopped"))
            << r.err;
        const std::string log = read_file(run_log(logs, names[k]));
        EXPECT_TRUE(has(log, "\r\n*** ERROR, Abort! ***\r\n")) << log;
        EXPECT_FALSE(has(log, "Total elapsed time")) << log;
    }

    const auto again = Cli(args);
    EXPECT_EQ(again.exit_code, 0) << again.err;
}

// Root is not bound by RLIMIT_NPROC, so as root the limit is set for the
// unprivileged user nobody, as in the single run's test of the same.
// SIGINT, SIGTERM and SIGHUP sent together (here while the program is
// stopped, so that they are certainly pending at once) end the run as the
// first of them asked, SIGINT, although the system hands SIGHUP over first;
// on a production line too, whose boards' threads might each have taken one.
TEST(UartprogCliFleet, SignalsThatComeTogetherEndTheRunAsTheFirstAsked) {
    TempDir dir;
    const std::string image = dir.write("fw.bin", image_bytes(8192));
    const std::string logs = dir.path("logs");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> logs;  // names, written as they grow; none: standard output
    };
    const std::vector<Case> cases = {
        {"a single burn", {"--simulate", "--sim-wire", "burn", image}, {}},
        {"a production line",
         {"--simulate", "--sim-wire", "--boards", "2", "--log-dir", logs, "burn", image},
         {"board-1", "board-2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Child cli(cli_args(c.args));
        if (c.logs.empty()) {
            ASSERT_TRUE(cli.read_until("Begin programming"));
        } else {
            const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            auto programming = [&] {
                return std::ranges::all_of(c.logs, [&logs](const std::string& name) {
                    const auto found = quell::testing::run_logs(logs, name);
                    return found.size() == 1 && has(read_file(found.front()), "Begin programming");
                });
            };
            while (!programming() && std::chrono::steady_clock::now() < bound) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            ASSERT_TRUE(programming());
        }
        for (const int s : {SIGSTOP, SIGINT, SIGTERM, SIGHUP, SIGCONT}) cli.send(s);
        const auto r = cli.finish();
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.exit_code, 130) << r.err;
        EXPECT_TRUE(has(r.err, "interrupted by SIGINT")) << r.err;
        if (!c.logs.empty()) {
            EXPECT_TRUE(has(r.out, "board-1\tinterrupted-SIGINT\t")) << r.out;
            EXPECT_TRUE(has(r.out, "board-2\tinterrupted-SIGINT\t")) << r.out;
        }
    }
}

// A port's name is the user's, or a link's: a line feed or an escape in it
// is written out in the summary, which keeps one line and five fields per
// board, and in the lines that name the board on standard error.
TEST(UartprogCliFleet, APortNamedWithControlBytesKeepsItsSummaryLineWhole) {
    TempDir dir;
    const std::string image = dir.write("fw.bin", image_bytes(300));
    // The first board fails, so that a line of standard error names it.
    UartsimProcess first({"--fault", "no-reply:get-info"});
    UartsimProcess second({});
    ASSERT_FALSE(first.port().empty() || second.port().empty());
    const std::string odd = dir.path("port\n\x1b[2J");
    std::filesystem::create_symlink(first.port(), odd);
    const std::string shown = dir.path("port\\x0A\\x1B[2J");
    const auto r =
        Cli({"--port", odd, "--port", second.port(), "--log-dir", dir.path("logs"), "burn", image});
    EXPECT_EQ(r.exit_code, 4) << r.err;
    std::istringstream lines(summary_body(r.out));
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_TRUE(line.starts_with(shown + "\tget-info-failed\t0\t")) << line;
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_TRUE(line.starts_with(second.port() + "\tok\t300\t")) << line;
    EXPECT_FALSE(std::getline(lines, line)) << "one line per board";
    EXPECT_TRUE(has(r.err, shown + ": uartprog-cli: get_info: no reply")) << r.err;
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
}

TEST(UartprogCliFleet, BoardsWhoseThreadsCannotStartAreStillReported) {
    if (access("/usr/bin/prlimit", X_OK) != 0 || access("/usr/bin/setpriv", X_OK) != 0) {
        GTEST_SKIP() << "needs prlimit and setpriv (util-linux)";
    }
    TempDir dir;
    const std::string image = dir.write("fw.bin", image_bytes(100));
    const std::string logs = dir.path("logs");
    std::filesystem::create_directory(logs);
    // Reachable by nobody: the image read, the logs written.
    using std::filesystem::perms;
    std::filesystem::permissions(dir.path(""), perms::owner_all | perms::group_read |
                                                   perms::group_exec | perms::others_read |
                                                   perms::others_exec);
    std::filesystem::permissions(
        image, perms::owner_read | perms::owner_write | perms::group_read | perms::others_read);
    std::filesystem::permissions(logs, perms::all);
    const char* asan = std::getenv("ASAN_OPTIONS");
    std::vector<std::string> argv = {
        "/usr/bin/env", std::string("ASAN_OPTIONS=") +
                            (asan != nullptr ? std::string(asan) + ":" : "") + "detect_leaks=0"};
    if (geteuid() == 0) {
        argv.insert(argv.end(),
                    {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    }
    argv.insert(argv.end(), {"/usr/bin/prlimit", "--nproc=0", UARTPROG_CLI_PATH, "--simulate",
                             "--boards", "3", "--log-dir", logs, "burn", image});
    const auto r = RunProcess(argv);
    EXPECT_EQ(r.term_signal, 0) << "no abort";
    EXPECT_EQ(r.exit_code, 8) << r.err;
    for (const char* board : {"board-1", "board-2", "board-3"}) {
        EXPECT_TRUE(has(r.out, std::string(board) + "\tsimulator-failed\t0\t")) << r.out;
        EXPECT_TRUE(
            has(r.err, std::string(board) + ": uartprog-cli: cannot start the simulated chip: "))
            << r.err;
        EXPECT_TRUE(has(read_file(run_log(logs, board)), "read file: " + image));
    }
}

}  // namespace
