// hidprog-cli's production line as a process against simulated boards: each
// board's log against the single command of that board with the same fault,
// the summary and the exit rule, the usage errors, and how the line ends
// when it finds nothing, cannot write its logs, finds a name planted in its
// log folder or is stopped.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "common/testing/run_logs.h"
#include "common/testing/run_process.h"
#include "common/testing/temp_dir.h"

namespace quell::hid::test {
namespace {

using quell::testing::ProcessResult;
using quell::testing::read_file;
using quell::testing::run_log;
using quell::testing::run_logs;
using quell::testing::RunProcess;
using quell::testing::summary_body;
using quell::testing::TempDir;

ProcessResult Cli(std::vector<std::string> args) {
    args.insert(args.begin(), HIDPROG_CLI_PATH);
    return RunProcess(args);
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> fields_of(const std::string& line) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string field; std::getline(in, field, '\t');) fields.push_back(field);
    return fields;
}

// A firmware image whose bytes differ from block to block.
std::string image_bytes(std::size_t length) {
    std::string bytes(length, '\0');
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
    return bytes;
}

// The CRC as `open` prints it ("%4Xh"), as the summary gives it ("%04X").
std::string summary_crc(const std::string& image) {
    const auto r = Cli({"--simulate", "open", image});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::string digits;
    for (const char c : r.out)
        if (std::isxdigit(static_cast<unsigned char>(c)) != 0) digits += c;
    while (digits.size() < 4) digits.insert(digits.begin(), '0');
    return digits;
}

// The fleet's own arguments before the simulated machine's.
std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

TEST(HidprogCliFleet, EachLogIsTheSingleUpdateOfThatBoardWithTheSameFaults) {
    TempDir dir;
    const std::string image = dir.write("fw.bin", image_bytes(40000));
    const std::string logs = dir.path("logs");
    // One good board, one vanishing mid-write, one whose read-back is
    // corrupted, one whose exit command fails (still a success).
    const std::vector<std::string> machine{
        "--simulate",          "--boards",          "4",
        "--board-fault",       "2:vanish-after:40", "--board-fault",
        "3:corrupt-read:1234", "--board-fault",     "4:exit-fails"};
    const auto fleet = Cli(with(machine, {"--all", "--log-dir", logs, "update", image}));
    // board-2's, the first failure: its retry found its node gone.
    EXPECT_EQ(fleet.exit_code, 3) << fleet.err;
    // Off a terminal and without -v, no board has a speed line.
    EXPECT_EQ(fleet.err.find("bytes over the wire"), std::string::npos) << fleet.err;

    const std::string crc = summary_crc(image);
    struct Expected {
        const char* status;
        int exit_code;  // the single command's
        const char* bytes;
    };
    const Expected expected[] = {{"ok", 0, "40000"},
                                 {"device-not-found", 3, "9980"},
                                 {"verify-mismatch", 7, "39996"},
                                 {"ok", 0, "40000"}};
    const std::vector<std::string> summary = lines_of(summary_body(fleet.out));
    ASSERT_EQ(summary.size(), 4U) << fleet.out;
    for (int k = 1; k <= 4; ++k) {
        const std::string board = "board-" + std::to_string(k);
        SCOPED_TRACE(board);
        const auto single = Cli(with(machine, {"--device", board, "update", image}));
        EXPECT_EQ(read_file(run_log(logs, board)), single.out);
        // The same words on standard error, the board in front; the speed
        // line up to its timing, which differs from run to run.
        for (std::string line : lines_of(single.err)) {
            if (const auto timing = line.find(" bytes over the wire in ");
                timing != std::string::npos)
                line.resize(timing);
            EXPECT_NE(fleet.err.find(board + ": " + line), std::string::npos) << line << "\n"
                                                                              << fleet.err;
        }

        const std::vector<std::string> fields = fields_of(summary[static_cast<std::size_t>(k - 1)]);
        ASSERT_EQ(fields.size(), 5U) << summary[static_cast<std::size_t>(k - 1)];
        EXPECT_EQ(fields[0], board);
        EXPECT_EQ(fields[1], expected[k - 1].status);
        EXPECT_EQ(single.exit_code, expected[k - 1].exit_code);
        EXPECT_EQ(fields[2], expected[k - 1].bytes);
        EXPECT_EQ(fields[3], crc);
        char* end = nullptr;
        // Every board settles at least once (100 ms) before it can end.
        EXPECT_GE(std::strtod(fields[4].c_str(), &end), 0.1);
        EXPECT_EQ(*end, '\0') << fields[4];
    }
    EXPECT_EQ(read_file(run_log(logs, "board-1")), "ButtonAuto Function OK !\n");
    EXPECT_EQ(read_file(run_log(logs, "board-2")), "Write Function Fail !!!\n");
    // Image byte 0x1234 is 0x7e; the simulator inverts it in the answer.
    EXPECT_EQ(read_file(run_log(logs, "board-3")),
              "pBuffer[1234]:7e \n GetFeature_Buffer[34]:81 \n\n");
}

// The same line under a limit on the size of the files it writes: a write
// past it fails for real (EFBIG), as a full disk would. The limit's signal
// ignored by the caller (kept so across exec), or at its default, which
// would end the program unless it ignores the signal itself.
ProcessResult CliWithFileSizeLimit(std::size_t bytes, std::vector<std::string> args,
                                   bool signal_ignored) {
    if (!signal_ignored) {
        args.insert(args.begin(), HIDPROG_CLI_PATH);
        quell::testing::ProcessOptions options;
        options.file_size_limit = bytes;
        return RunProcess(args, options);
    }
    args.insert(args.begin(), {"/bin/sh", "-c", R"(trap '' XFSZ; exec prlimit --fsize="$0" "$@")",
                               std::to_string(bytes), HIDPROG_CLI_PATH});
    return RunProcess(args);
}

TEST(HidprogCliFleet, TheExitStatusIsTheFirstFailingBoardsInTheOrderGiven) {
    if (access("/usr/bin/prlimit", X_OK) != 0) GTEST_SKIP() << "prlimit(1) is not installed";
    TempDir dir;
    const std::string image = dir.write("fw.bin", image_bytes(1000));
    const std::vector<std::string> machine{"--simulate", "--boards", "2", "--board-fault",
                                           "2:vanish-after:10"};
    // board-2 vanishes during its write (3, its node gone); board-1
    // succeeds, but its log, longer than board-2's, is cut off by a limit
    // that board-2's just fits (10, the update having succeeded).
    const std::string failed_log = Cli(with(machine, {"--device", "board-2", "update", image})).out;
    const std::string ok_log = Cli(with(machine, {"--device", "board-1", "update", image})).out;
    ASSERT_LT(failed_log.size(), ok_log.size());
    struct Case {
        std::vector<std::string> order;
        int status;
    };
    for (const bool ignored : {true, false})
        for (const Case& c : {Case{{"board-1", "board-2"}, 10}, Case{{"board-2", "board-1"}, 3}}) {
            SCOPED_TRACE(c.order.front() +
                         (ignored ? ", SIGXFSZ ignored" : ", SIGXFSZ at its default"));
            const std::string logs =
                dir.path("logs-" + c.order.front() + (ignored ? "-ignored" : "-default"));
            std::vector<std::string> args = with(machine, {"--log-dir", logs});
            for (const std::string& board : c.order) args = with(args, {"--device", board});
            const auto r =
                CliWithFileSizeLimit(failed_log.size(), with(args, {"update", image}), ignored);
            EXPECT_EQ(r.term_signal, 0);
            EXPECT_EQ(r.exit_code, c.status) << r.err;
            const std::vector<std::string> summary = lines_of(summary_body(r.out));
            ASSERT_EQ(summary.size(), c.order.size()) << r.out;
            for (std::size_t i = 0; i < c.order.size(); ++i) {
                const std::vector<std::string> fields = fields_of(summary[i]);
                ASSERT_EQ(fields.size(), 5U);
                EXPECT_EQ(fields[0], c.order[i]);
                EXPECT_EQ(fields[1],
                          c.order[i] == "board-1" ? "log-not-written" : "device-not-found");
            }
            const std::string said =
                "board-1: hidprog-cli: cannot write to " + run_log(logs, "board-1");
            EXPECT_NE(r.err.find(said), std::string::npos) << r.err;
            EXPECT_NE(r.err.find("; the update succeeded\n"), std::string::npos) << r.err;
            EXPECT_EQ(read_file(run_log(logs, "board-1")), ok_log.substr(0, failed_log.size()));
            EXPECT_EQ(read_file(run_log(logs, "board-2")), failed_log);
        }
}

// Each run's logs are new files: a name planted in the log folder (a link
// to a device or to a file elsewhere, a hard link, a FIFO, at the name a
// log once had) is neither written through nor waited on, and a second run
// leaves the first run's logs as they were.
TEST(HidprogCliFleet, EachRunWritesNewLogsAndLeavesWhatIsThereAlone) {
    TempDir dir;
    const std::string image = dir.write("fw.bin", image_bytes(1000));
    const std::string elsewhere = dir.write("elsewhere", "keep me");
    for (const char* planted : {"device", "file", "hard link", "fifo"}) {
        SCOPED_TRACE(planted);
        const std::string logs = dir.path(std::string("logs-") + planted);
        std::filesystem::create_directories(logs);
        const std::string log = logs + "/board-1.log";
        if (planted == std::string("device")) {
            std::filesystem::create_symlink("/dev/full", log);
        } else if (planted == std::string("file")) {
            std::filesystem::create_symlink(elsewhere, log);
        } else if (planted == std::string("hard link")) {
            std::filesystem::create_hard_link(elsewhere, log);
        } else {
            ASSERT_EQ(mkfifo(log.c_str(), 0600), 0);
        }
        const std::vector<std::string> args{"--simulate", "--boards", "2",      "--log-dir",
                                            logs,         "--all",    "update", image};
        const auto first = Cli(args);
        EXPECT_FALSE(first.timed_out);
        EXPECT_EQ(first.exit_code, 0) << first.err;
        const std::string earlier = run_log(logs, "board-1");
        EXPECT_EQ(read_file(earlier), "ButtonAuto Function OK !\n");
        const auto second = Cli(args);
        EXPECT_EQ(second.exit_code, 0) << second.err;
        for (const char* board : {"board-1", "board-2"}) {
            const std::vector<std::string> both = run_logs(logs, board);
            ASSERT_EQ(both.size(), 2U) << board;
            for (const std::string& one : both)
                EXPECT_EQ(read_file(one), "ButtonAuto Function OK !\n") << one;
        }
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(log)));
    }
    EXPECT_EQ(read_file(elsewhere), "keep me");
}

TEST(HidprogCliFleet, AllSkipsTheDecoysAndDeviceChoosesBoardsInItsOrder) {
    TempDir dir;
    const std::string image = dir.write("fw.bin", image_bytes(300));
    const std::vector<std::string> machine{"--simulate",    "--boards",         "3",
                                           "--sim-fault",   "decoy:caps-fails", "--sim-fault",
                                           "decoy:usb-isp2"};

    const auto all = Cli(with(machine, {"--all", "--log-dir", dir.path("all"), "update", image}));
    EXPECT_EQ(all.exit_code, 0) << all.err;
    ASSERT_EQ(lines_of(summary_body(all.out)).size(), 3U) << all.out;
    for (int k = 1; k <= 3; ++k)
        EXPECT_EQ(fields_of(lines_of(summary_body(all.out))[static_cast<std::size_t>(k - 1)])[0],
                  "board-" + std::to_string(k));
    // The listing's own box goes to standard error, once.
    EXPECT_NE(all.err.find("hidprog-cli: Get HID PREPARED DATA fail!\n"), std::string::npos)
        << all.err;

    const auto chosen = Cli(with(machine, {"--device", "board-3", "--device", "board-1",
                                           "--log-dir", dir.path("chosen"), "update", image}));
    EXPECT_EQ(chosen.exit_code, 0) << chosen.err;
    const std::vector<std::string> summary = lines_of(summary_body(chosen.out));
    ASSERT_EQ(summary.size(), 2U) << chosen.out;
    EXPECT_EQ(fields_of(summary[0])[0], "board-3");
    EXPECT_EQ(fields_of(summary[1])[0], "board-1");
    EXPECT_TRUE(run_logs(dir.path("chosen"), "board-2").empty());

    // One board with --log-dir is a line of one, into a folder made for it.
    const auto one = Cli(with(
        machine, {"--device", "board-2", "--log-dir", dir.path("made/for/it"), "update", image}));
    EXPECT_EQ(one.exit_code, 0) << one.err;
    EXPECT_EQ(lines_of(summary_body(one.out)).size(), 1U) << one.out;
    EXPECT_EQ(read_file(run_log(dir.path("made/for/it"), "board-2")), "ButtonAuto Function OK !\n");
}

TEST(HidprogCliFleet, FindingNoBootLoaderDoesNothingAndFails) {
    TempDir dir;
    const std::string image = dir.write("fw.bin", "firmware");
    const auto r = Cli({"--simulate", "--boards", "2", "--sim-fault", "absent", "--all",
                        "--log-dir", dir.path("logs"), "update", image});
    EXPECT_EQ(r.exit_code, 3) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("--all: no boot loader found; nothing was done"), std::string::npos)
        << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir.path("logs")));
}

TEST(HidprogCliFleet, ALogFolderThatCannotBeMadeStopsTheLineBeforeAnyBoard) {
    TempDir dir;
    const std::string image = dir.write("fw.bin", "firmware");
    const std::string not_a_folder = dir.write("taken", "a file");
    for (const std::string& logs : {not_a_folder, not_a_folder + "/below"}) {
        SCOPED_TRACE(logs);
        const auto r =
            Cli({"--simulate", "--boards", "2", "--all", "--log-dir", logs, "update", image});
        EXPECT_EQ(r.exit_code, 1) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("hidprog-cli: cannot make the log folder"), std::string::npos)
            << r.err;
    }
}

TEST(HidprogCliFleet, RefusesWhatAProductionLineCannotDo) {
    TempDir dir;
    const std::string image = dir.write("fw.bin", "firmware");
    const std::string logs = dir.path("logs");
    struct Case {
        std::vector<std::string> args;
        const char* says;
    };
    const std::vector<Case> cases{
        {{"--simulate", "--all", "--device", "sim:boot-loader", "--log-dir", logs, "update", image},
         "--all and --device both choose the boards"},
        {{"--simulate", "--device", "a", "--device", "b", "--device", "a", "--log-dir", logs,
          "update", image},
         "--device a is given twice"},
        {{"--simulate", "--all", "update", image}, "need --log-dir DIR"},
        {{"--simulate", "--device", "a", "--device", "b", "update", image}, "need --log-dir DIR"},
        {{"--simulate", "--all", "--log-dir", logs, "erase"}, "runs update only, not erase"},
        {{"--simulate", "--device", "a", "--device", "b", "--log-dir", logs, "verify", image},
         "runs update only, not verify"},
        {{"--simulate", "--log-dir", logs, "update", image}, "--all or --device PATH"},
        {{"--simulate", "--all", "--wait", "5", "--log-dir", logs, "update", image},
         "give them with --device"},
        {{"--log-dir=", "--simulate", "--all", "update", image}, "needs a value"},
        {{"--boards", "2", "update", image}, "--boards needs --simulate"},
        {{"--simulate", "--boards", "0", "--all", "--log-dir", logs, "update", image},
         "--boards: Value 0 not in range 1 to 64"},
        {{"--simulate", "--boards", "65", "--all", "--log-dir", logs, "update", image},
         "--boards: Value 65 not in range 1 to 64"},
        {{"--simulate", "--boards", "two", "--all", "--log-dir", logs, "update", image},
         "--boards: Value two not in range 1 to 64"},
        {{"--simulate", "--board-fault", "1:absent", "update", image},
         "--board-fault needs --boards"},
        {{"--simulate", "--boards", "2", "--board-fault", "3:absent", "--all", "--log-dir", logs,
          "update", image},
         "not a board from 1 to 2"},
        {{"--simulate", "--boards", "2", "--board-fault", "1:second", "--all", "--log-dir", logs,
          "update", image},
         "the whole machine"},
        {{"--simulate", "--boards", "2", "--sim-fault", "second", "--all", "--log-dir", logs,
          "update", image},
         "--boards says how many"},
        // Simulated boards are updated as a line, never one of them alone
        // unless named.
        {{"--simulate", "--boards", "2", "update", image},
         "--boards N simulates N boards: update them all with --all (or name them with "
         "--device) and --log-dir"},
        {{"--simulate", "--boards", "2", "erase"}, "--boards N simulates N boards"},
        {{"--simulate", "--boards", "2", "--log-dir", logs, "update", image},
         "--boards N simulates N boards"},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const auto& a : c.args) line += a + " ";
        SCOPED_TRACE(line);
        const auto r = Cli(c.args);
        EXPECT_EQ(r.exit_code, 1) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("usage: hidprog-cli"), std::string::npos) << r.err;
        EXPECT_FALSE(std::filesystem::exists(logs)) << "the log folder was made";
    }
}

// The machine's nodes are compared once every name is resolved, as the
// listing names them: a udev symlink and its node are one board.
TEST(HidprogCliFleet, TwoNamesOfOneNodeAreOneBoardGivenTwice) {
    TempDir dir;
    const std::string link = dir.path("quell-board");
    ASSERT_EQ(symlink("/dev/null", link.c_str()), 0);
    const auto r = Cli({"--device", "/dev/null", "--device", link, "--log-dir", dir.path("logs"),
                        "update", dir.write("fw.bin", "firmware")});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(r.err.find("--device /dev/null and --device " + link + " are one device (/dev/null)"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(std::filesystem::exists(dir.path("logs")));
}

TEST(HidprogCliFleet, ASingleDeviceWithoutLogDirIsTheSingleCommandAsBefore) {
    TempDir dir;
    const std::string image = dir.write("fw.bin", image_bytes(500));
    const auto r = Cli({"--simulate", "--boards", "2", "--device", "board-2", "update", image});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "ButtonAuto Function OK !\n");
    // Without --device the first boot loader is taken (--boards alone is
    // refused: RefusesWhatAProductionLineCannotDo).
    const auto first = Cli({"-v", "--simulate", "--sim-fault", "second", "erase"});
    EXPECT_EQ(first.out, "MassErase Function OK !\n");
    EXPECT_NE(first.err.find("open sim:boot-loader#0: ok"), std::string::npos) << first.err;
    EXPECT_EQ(first.err.find("open sim:boot-loader-2"), std::string::npos) << first.err;
}

// A board named with --device whose node is not present fails at once,
// before the others have ended and without touching them: 3, its log empty,
// the node named.
TEST(HidprogCliFleet, ANamedBoardThatIsNotPresentFailsAtOnce) {
    TempDir dir;
    const std::string image = dir.write("fw.bin", image_bytes(500));
    const std::string logs = dir.path("logs");
    const auto r = Cli({"--simulate", "--boards", "2", "--device", "board-1", "--device", "board-9",
                        "--device", "board-2", "--log-dir", logs, "update", image});
    EXPECT_EQ(r.exit_code, 3) << r.err;
    const std::vector<std::string> summary = lines_of(summary_body(r.out));
    ASSERT_EQ(summary.size(), 3U) << r.out;
    const char* const statuses[] = {"ok", "device-not-found", "ok"};
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(fields_of(summary[i])[1], statuses[i]);
    EXPECT_EQ(fields_of(summary[1])[2], "0");
    EXPECT_EQ(r.err,
              "board-9: hidprog-cli: no HID device board-9 is present; nothing was done "
              "(--wait SECONDS waits for it)\n");
    EXPECT_EQ(read_file(run_log(logs, "board-9")), "");
    EXPECT_EQ(read_file(run_log(logs, "board-2")), "ButtonAuto Function OK !\n");
}

// An empty image is refused on every board as the single update refuses
// it: before anything is sent, the dialog's message in each log, status 2.
TEST(HidprogCliFleet, AnEmptyImageIsRefusedOnEveryBoardBeforeAnythingIsSent) {
    TempDir dir;
    const std::string image = dir.write("empty.bin", "");
    const std::string logs = dir.path("logs");
    const auto r =
        Cli({"-v", "--simulate", "--boards", "2", "--all", "--log-dir", logs, "update", image});
    EXPECT_EQ(r.exit_code, 2) << r.err;
    EXPECT_EQ(r.err.find("set feature"), std::string::npos) << "a report went out: " << r.err;
    const std::vector<std::string> summary = lines_of(summary_body(r.out));
    ASSERT_EQ(summary.size(), 2U) << r.out;
    for (int k = 1; k <= 2; ++k) {
        const std::string board = "board-" + std::to_string(k);
        SCOPED_TRACE(board);
        const std::vector<std::string> fields = fields_of(summary[static_cast<std::size_t>(k - 1)]);
        ASSERT_EQ(fields.size(), 5U);
        EXPECT_EQ(fields[1], "image-refused");
        EXPECT_EQ(fields[2], "0");
        const auto single =
            Cli({"--simulate", "--boards", "2", "--device", board, "update", image});
        EXPECT_EQ(single.exit_code, 2) << single.err;
        EXPECT_EQ(read_file(run_log(logs, board)), single.out);
        EXPECT_EQ(single.out, "Open file error !!\n");
        EXPECT_NE(r.err.find(board + ": " + single.err), std::string::npos) << r.err;
        EXPECT_EQ(single.err, "hidprog-cli: " + board + ": " + image +
                                  ": the image is empty; nothing was sent\n");
    }
}

TEST(HidprogCliFleet, VerbosePutsTheBoardInFrontOfEveryReport) {
    TempDir dir;
    const std::string image = dir.write("fw.bin", "firmware");
    const auto r = Cli({"-v", "--simulate", "--boards", "2", "--all", "--log-dir", dir.path("logs"),
                        "update", image});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    for (const std::string& line : lines_of(r.err)) {
        EXPECT_TRUE(line.starts_with("board-1: hidprog-cli: ") ||
                    line.starts_with("board-2: hidprog-cli: "))
            << line;
    }
    EXPECT_NE(r.err.find("board-2: hidprog-cli: set feature 268 bytes: 02 a7"), std::string::npos);
    EXPECT_EQ(read_file(run_log(dir.path("logs"), "board-1")), "ButtonAuto Function OK !\n");
    // -v gives each board its speed line.
    for (const char* board : {"board-1", "board-2"}) {
        EXPECT_NE(r.err.find(std::string(board) + ": hidprog-cli: 206628 bytes over the wire in "),
                  std::string::npos)
            << board;
    }
}

// The progress block is drawn only on a terminal; script(1) gives the
// program one.
TEST(HidprogCliFleet, DrawsOneProgressLinePerBoardOnATerminal) {
    if (access("/usr/bin/script", X_OK) != 0) GTEST_SKIP() << "script(1) is not installed";
    TempDir dir;
    const std::string image = dir.write("fw.bin", "firmware");
    const std::string command = std::string("'") + HIDPROG_CLI_PATH +
                                "' --simulate --boards 2 --board-fault 2:vanish-after:20 --all "
                                "--log-dir '" +
                                dir.path("logs") + "' update '" + image + "'";
    const auto r = RunProcess({"/usr/bin/script", "-qec", command, "/dev/null"});
    EXPECT_NE(r.out.find("board-1  [####################]  100%  ok"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("%  device-not-found"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\033[2A"), std::string::npos) << "the block is redrawn in place";
    // On a terminal the board that succeeded has its speed line, without -v.
    EXPECT_NE(r.out.find("board-1: hidprog-cli: 206628 bytes over the wire in "), std::string::npos)
        << r.out;
    const auto quiet = RunProcess({"/usr/bin/script", "-qec", command + " -q", "/dev/null"});
    EXPECT_EQ(quiet.out.find("\033["), std::string::npos) << quiet.out;
    EXPECT_NE(quiet.out.find("board-2\tdevice-not-found"), std::string::npos) << quiet.out;
    EXPECT_EQ(quiet.out.find("bytes over the wire"), std::string::npos) << quiet.out;
}

TEST(HidprogCliFleet, ASignalStopsEveryBoardAndEachSaysSo) {
    TempDir dir;
    const std::string image = dir.write("fw.bin", image_bytes(65536));
    const std::string out = dir.path("out.txt");
    const std::string cli = std::string("'") + HIDPROG_CLI_PATH + "'";
    const std::string err = dir.path("err.txt");
    // The signal goes once every board is writing (its trace shows its
    // first program report), whatever the machine's load.
    const auto r = RunProcess(
        {"/bin/sh", "-c",
         cli + " -v --simulate --boards 3 --sim-fault report-time:2 --all --log-dir '" +
             dir.path("logs") + "' update '" + image + "' >'" + out + "' 2>'" + err +
             "' & pid=$!; for b in 1 2 3; do until grep -q \"^board-$b: hidprog-cli: set feature "
             "268 bytes: 01 a8\" '" +
             err +
             "' || ! kill -0 $pid 2>/dev/null; do sleep 0.01; done; done; kill -TERM $pid; "
             "wait $pid; echo status=$?"});
    EXPECT_NE(r.out.find("status=143"), std::string::npos) << r.out << r.err;
    const std::string trace = read_file(err);
    const std::vector<std::string> summary = lines_of(summary_body(read_file(out)));
    ASSERT_EQ(summary.size(), 3U) << read_file(out);
    for (int k = 1; k <= 3; ++k) {
        const std::string board = "board-" + std::to_string(k);
        EXPECT_EQ(fields_of(summary[static_cast<std::size_t>(k - 1)])[1], "interrupted-SIGTERM");
        EXPECT_NE(trace.find(board + ": hidprog-cli: interrupted by SIGTERM"), std::string::npos)
            << trace.substr(trace.size() > 2000 ? trace.size() - 2000 : 0);
        EXPECT_EQ(read_file(run_log(dir.path("logs"), board)).find("ButtonAuto"),
                  std::string::npos);
    }
}

}  // namespace
}  // namespace quell::hid::test
