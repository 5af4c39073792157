// uartprog-cli as scripts and production lines meet it: its exit status
// tells whether the whole image is in the chip, every failure says why,
// images that are not raw binaries never reach a port, an output that
// cannot take the log does not stop a burn half-way, and a signal ends a
// burn cleanly. Each case runs the program as a process.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/testing/run_process.h"
#include "common/testing/temp_dir.h"
#include "uartprog/tests/cli_child.h"
#include "uartprog/tests/log_text.h"

namespace {

using quell::testing::ProcessResult;
using quell::testing::RunProcess;
using quell::testing::TempDir;
using quell::uart::test::Child;
using quell::uart::test::StdoutTo;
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

TEST(UartprogCliExitStatus, IsZeroOnlyWhenTheWholeImageWasProgrammedAndVerified) {
    TempDir dir;
    struct Case {
        const char* name;
        std::size_t size;
        const char* info;
        int exit_code;
        std::string in_log;  // the specified log runs as always
        std::string in_err;  // and standard error says why the status is not 0
    };
    const std::vector<Case> cases = {
        {"whole image", 100, "QUELLARD ISP-V1.0 0000", 0, " OK!\r\nTotal elapsed time : #\r\n", ""},
        {"exactly the 8-byte head", 8, "QUELLARD ISP-V1.0 0000", 0, " OK!\r\nTotal elapsed", ""},
        {"under 8 bytes: nothing but the erase", 7, "QUELLARD ISP-V1.0 0000", 9,
         "Verify successful, elapsed time : #\r\nTotal elapsed time : #\r\n",
         "image not wholly programmed: under 8 bytes"},
        {"clipped at the end of flash", 20000, "QUELLARD ISP-V1.0 C000", 9,
         "!!! Warning: only programmiing 16384 bytes instead of 20000 bytes!!!\n",
         "image not wholly programmed: 16384 of its 20000 bytes fit between 0xC000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string image = dir.write("fw.bin", std::string(c.size, '\x5A'));
        const auto r = Cli({"--simulate", "--sim-info", c.info, "burn", image});
        EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
        EXPECT_TRUE(has(without_times(r.out), c.in_log)) << r.out;
        if (c.exit_code == 0) {
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_TRUE(has(r.err, c.in_err)) << r.err;
            EXPECT_FALSE(has(r.out, "Abort")) << r.out;
        }
    }
}

// Before any port: a port that does not exist would take 20 attempts and
// say "cannot open".
TEST(UartprogCliExitStatus, RefusesAnEmptyImageBeforeAnyPort) {
    // Files that do not decode: cli_image_tests.cpp.
    TempDir dir;
    const std::string path = dir.write("empty.bin", "");
    const auto r = Cli({"--port", "/nonexistent/tty", "burn", path});
    EXPECT_EQ(r.exit_code, 2) << r.err;
    EXPECT_TRUE(has(r.err, "empty.bin is empty: a burn of it would only erase the chip")) << r.err;
    EXPECT_FALSE(has(r.err, "cannot open")) << r.err;
    EXPECT_FALSE(has(r.out, "file size=")) << r.out;
}

// The size at the open is no limit on what a read gives (a file that
// grows meanwhile): an image is judged by what is read. /proc's files are
// regular and say they hold 0 bytes; the program's own environment, made
// larger than the QUELLINE's flash, stands for a file that grew. One that
// opens but cannot be read is said to be unreadable, not empty. Either way
// before any port, on a single burn and on a production line.
TEST(UartprogCliExitStatus, AnImageIsJudgedByWhatIsReadAndAReadErrorIsNoEmptyImage) {
    TempDir dir;
    const std::string grown = "/proc/self/environ";
    const std::string unreadable = "/proc/self/mem";
    const std::string too_large =
        "uartprog-cli: the image is larger than the QUELLINE's 32768 bytes";
    const std::string read_error =
        "uartprog-cli: the image opened but reading it failed: Input/output error\n";
    struct Case {
        std::vector<std::string> args;
        std::string out;  // the start of the log
        std::string err;
    };
    const std::string logs = dir.path("logs");
    const std::vector<Case> cases = {
        {{"--part", "quelline", "--port", "/nonexistent/tty", "burn", grown},
         "File size error !!",
         too_large},
        {{"--part", "quelline", "--log-dir", logs, "--simulate", "--boards", "2", "burn", grown},
         "File size error !!",
         too_large},
        {{"--port", "/nonexistent/tty", "burn", unreadable},
         "",
         "Load Error: Cannot open file: " + unreadable + "\n" + read_error},
        {{"--log-dir", logs, "--simulate", "--boards", "2", "burn", unreadable},
         "",
         "Load Error: Cannot open file: " + unreadable + "\n" + read_error},
    };
    quell::testing::ProcessOptions options;
    options.env = {"QUELL_TEST_PADDING=" + std::string(40000, 'x')};
    for (const Case& c : cases) {
        std::string line;
        for (const auto& a : c.args) line += a + " ";
        SCOPED_TRACE(line);
        const auto r = RunProcess(cli_args(c.args), options);
        EXPECT_EQ(r.exit_code, 2) << r.err;
        EXPECT_EQ(r.out, c.out);
        EXPECT_TRUE(has(r.err, c.err)) << r.err;
        EXPECT_FALSE(has(r.err, "empty")) << r.err;
        EXPECT_FALSE(has(r.err, "cannot open /nonexistent")) << r.err;
    }
    EXPECT_FALSE(std::filesystem::exists(logs)) << "refused before any log was made";
}

// A fault of the simulated chip, the status it ends in, and the line after
// the failure that says what it means.
TEST(UartprogCliHints, FollowEachFailureWithWhatItMeansAndWhatToTry) {
    TempDir dir;
    const std::string image = dir.write("fw.bin", std::string(100, '\x42'));
    struct Case {
        std::string fault;
        int exit_code;
        std::string failure_text;  // the specified text, still there
        std::string hint;
    };
    const std::vector<Case> cases = {
        {"no-reply:get-info", 4, "*** get_info: ERROR -1\r\n",
         "uartprog-cli: get_info: no reply within 50 ms: is the chip in its boot loader, and is "
         "this its port?\n"},
        {"wrong-header:erase-chip", 6, "\r\n*** ERROR, Abort! ***\r\n",
         "uartprog-cli: erase chip: the reply did not begin 0F 02"},
        {"wrong-checksum:program:2", 6, "\r\n*** ERROR, Abort! ***\r\n",
         "uartprog-cli: program at 0x0020: the reply's checksum was wrong"},
        {"short:read:1:3", 6, "\r\n*** ERROR, Abort! ***\r\n",
         "uartprog-cli: read back at 0x0008: no reply within 50 ms"},
        {"corrupt-read:read:1:0:0040", 7, "**** Mismatch !!! addr=0040 exp=42 got=BD\r\n",
         "uartprog-cli: the flash did not keep what was written"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        UartsimProcess sim({"--fault", c.fault});
        ASSERT_FALSE(sim.port().empty());
        const auto r = Cli({"--port", sim.port(), "burn", image});
        EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
        EXPECT_TRUE(has(r.out, c.failure_text)) << r.out;
        EXPECT_TRUE(has(r.err, c.hint)) << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
    }
}

TEST(UartprogCliOutput, AnOutputThatCannotTakeTheLogGivesStatusTenAfterTheWholeBurn) {
    TempDir dir;
    const std::string image = dir.write("fw.bin", std::string(3000, '\x42'));
    for (const StdoutTo to : {StdoutTo::DevFull, StdoutTo::Closed, StdoutTo::NoReader}) {
        SCOPED_TRACE(static_cast<int>(to));
        // -v traces every exchange on standard error: the finish command
        // shows the burn went on to its end.
        Child cli(cli_args({"--simulate", "-v", "burn", image}), to);
        const auto r = cli.finish();
        EXPECT_EQ(r.term_signal, 0);
        EXPECT_EQ(r.exit_code, 10) << r.err;
        EXPECT_TRUE(has(r.err, "uartprog-cli: > finish:")) << r.err;
        EXPECT_TRUE(has(r.err, "standard output could not be written")) << r.err;
    }
    for (const StdoutTo to : {StdoutTo::DevFull, StdoutTo::NoReader}) {
        Child cli(cli_args({"--help"}), to);
        EXPECT_EQ(cli.finish().exit_code, 10);
    }
}

// A port's settings and whether it is held exclusively, as a second
// program finds them.
struct PortState {
    bool read = false;
    termios settings{};
    int exclusive = -1;
};

PortState port_state(const std::string& port) {
    PortState state;
    const int fd = open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return state;
    state.read = tcgetattr(fd, &state.settings) == 0 && ioctl(fd, TIOCGEXCL, &state.exclusive) == 0;
    close(fd);
    return state;
}

// A limit on the size of the files the program writes (ulimit -f, its
// signal at the default) stops the log as a full disk does: the burn runs
// to its end, the status is 10, and the port is given back as it was found.
TEST(UartprogCliOutput, AFileSizeLimitOnTheLogIsAFullDiskNotADeath) {
    TempDir dir;
    const std::string image = dir.write("k64.bin", std::string(65536, '\x42'));
    UartsimProcess sim({});
    ASSERT_FALSE(sim.port().empty());
    const PortState before = port_state(sim.port());
    ASSERT_TRUE(before.read);
    for (const std::vector<std::string>& board :
         {std::vector<std::string>{"--simulate"}, std::vector<std::string>{"--port", sim.port()}}) {
        SCOPED_TRACE(board.front());
        std::vector<std::string> args = board;
        // -v: the trace on standard error shows the burn reached its end.
        args.insert(args.end(), {"-v", "burn", image});
        quell::testing::ProcessOptions options;
        options.stdout_path = dir.path("log.txt");
        options.file_size_limit = 100;
        const auto r = RunProcess(cli_args(args), options);
        EXPECT_EQ(r.term_signal, 0);
        EXPECT_EQ(r.exit_code, 10) << r.err;
        EXPECT_TRUE(has(r.err, "uartprog-cli: > finish:")) << r.err;
        EXPECT_TRUE(has(r.err, "standard output could not be written")) << r.err;
        EXPECT_EQ(std::filesystem::file_size(dir.path("log.txt")), 100U);
        const PortState after = port_state(sim.port());
        ASSERT_TRUE(after.read);
        EXPECT_EQ(after.exclusive, 0);
        EXPECT_EQ(after.settings.c_iflag, before.settings.c_iflag);
        EXPECT_EQ(after.settings.c_oflag, before.settings.c_oflag);
        EXPECT_EQ(after.settings.c_cflag, before.settings.c_cflag);
        EXPECT_EQ(after.settings.c_lflag, before.settings.c_lflag);
    }
}

// The chip's information text and a port's name come from outside. On a
// terminal their control bytes are shown written out, never obeyed (a
// title set, a screen cleared); the log kept in a file or a pipe has the
// chip's bytes as they are, and the hints are written out everywhere.
TEST(UartprogCliOutput, ATerminalIsShownOutsideTextsControlBytesAndAFileKeepsThem) {
    if (access("/usr/bin/script", X_OK) != 0) GTEST_SKIP() << "script(1) is not installed";
    const std::string info = "QUELLARD\x1b]0;x\x07 ISP-V1.0 0000";
    const std::string shown_info = "QUELLARD\\x1B]0;x\\x07 ISP-V1.0 0000";
    // The log through a pipe, byte for byte.
    const auto piped = Cli({"--simulate", "--sim-info", info, "get-info"});
    EXPECT_EQ(piped.exit_code, 0) << piped.err;
    EXPECT_EQ(piped.out, "get_info: " + info + "\r\n");
    // On a terminal (script(1): standard output and error on a pseudo-terminal).
    const std::string cli = std::string("'") + UARTPROG_CLI_PATH + "'";
    const auto shown = RunProcess(
        {"/usr/bin/script", "-qec",
         cli +
             " --simulate --sim-info \"$(printf 'QUELLARD\\033]0;x\\007 ISP-V1.0 0000')\" get-info",
         "/dev/null"});
    // The terminal's own ONLCR makes the log's line end CR CR LF there.
    EXPECT_TRUE(has(shown.out, "get_info: " + shown_info + "\r\r\n")) << shown.out;
    EXPECT_EQ(shown.out.find('\x1b'), std::string::npos) << shown.out;
    // A port that does not exist: its message box and its hint.
    const auto port = Cli({"--port", "/nonexistent/\x1b[2Jtty", "get-info"});
    EXPECT_EQ(port.exit_code, 3) << port.err;
    EXPECT_TRUE(has(port.err, "ERROR: cannot open /nonexistent/\\x1B[2Jtty\n")) << port.err;
    EXPECT_EQ(port.err.find('\x1b'), std::string::npos) << port.err;
}

// Standard error on a pipe nobody reads (`2>&1 >/dev/null | sleep 15`):
// the burn runs at the chip's pace to its end, or stops at the next exchange
// once a signal comes while the pipe is full, and the program ends while
// nobody has read it, its trace cut at a line's end.
TEST(UartprogCliOutput, AStalledStandardErrorHoldsUpNeitherTheBurnNorAStop) {
    TempDir dir;
    const std::string image = dir.write("k64.bin", std::string(65536, '\x42'));
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int signal;  // sent once standard error is full; 0 for none
        int exit_code;
        std::string in_log;
    };
    const std::vector<Case> cases = {
        {"to its end", {"-v", "--simulate", "burn", image}, 0, 0, "Total elapsed time"},
        // With the wire modelled the burn takes seconds: the signal comes
        // well inside it.
        {"stopped",
         {"-v", "--simulate", "--sim-wire", "burn", image},
         SIGINT,
         130,
         "\r\n*** ERROR, Abort! ***\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        quell::testing::ProcessOptions options;
        options.stderr_unread = true;
        options.signal = c.signal;
        options.signal_when_stderr_holds = 3500;
        // Far beyond the burn: a program that waits for its reader fails here.
        options.timeout = std::chrono::seconds(40);
        const auto r = RunProcess(cli_args(c.args), options);
        EXPECT_FALSE(r.timed_out) << "it waited for standard error to be read";
        EXPECT_EQ(r.exit_code, c.exit_code);
        EXPECT_TRUE(has(r.out, c.in_log))
            << r.out.substr(r.out.size() > 300 ? r.out.size() - 300 : 0);
        EXPECT_GE(r.err.size(), 3500U) << "the pipe was nearly full";
        EXPECT_TRUE(r.err.starts_with("uartprog-cli: ")) << r.err.substr(0, 100);
        ASSERT_FALSE(r.err.empty());
        EXPECT_EQ(r.err.back(), '\n') << "a line left in pieces";
    }
}

// Root is not bound by RLIMIT_NPROC, so as root the limit is set for the
// unprivileged user nobody (setpriv), as a user's own limit would be.
TEST(UartprogCliThreads, AThreadThatCannotStartGivesTheDocumentedStatus) {
    if (access("/usr/bin/prlimit", X_OK) != 0 || access("/usr/bin/setpriv", X_OK) != 0) {
        GTEST_SKIP() << "needs prlimit and setpriv (util-linux)";
    }
    struct Case {
        std::vector<std::string> program;
        int exit_code;
        std::string in_err;
    };
    const std::vector<Case> cases = {
        {{UARTPROG_CLI_PATH, "--simulate", "get-info"},
         8,
         "uartprog-cli: cannot start the simulated chip: "},
        {{UARTSIM_PATH}, 3, "uartsim: cannot start the serving thread: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program[0]);
        // LeakSanitizer's check at exit needs a thread of its own, which the
        // limit denies as well; the program under test is not what it would
        // be checking.
        const char* asan = std::getenv("ASAN_OPTIONS");
        std::vector<std::string> argv = {"/usr/bin/env",
                                         std::string("ASAN_OPTIONS=") +
                                             (asan != nullptr ? std::string(asan) + ":" : "") +
                                             "detect_leaks=0"};
        if (geteuid() == 0) {
            argv.insert(argv.end(),
                        {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
        }
        argv.insert(argv.end(), {"/usr/bin/prlimit", "--nproc=0"});
        argv.insert(argv.end(), c.program.begin(), c.program.end());
        const auto r = RunProcess(argv);
        EXPECT_EQ(r.term_signal, 0) << "no abort";
        EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
        EXPECT_TRUE(has(r.err, c.in_err)) << r.err;
    }
}

TEST(UartprogCliSignals, EndABurnAtTheNextExchangeWithStatus128PlusTheSignal) {
    TempDir dir;
    // With the wire modelled, 8 KB take about a second to program and as
    // long to verify: the signal lands inside the stage its heading names.
    const std::string image = dir.write("fw.bin", std::string(8192, '\x42'));
    struct Signal {
        int number;
        const char* name;
    };
    for (const Signal s :
         {Signal{SIGINT, "SIGINT"}, Signal{SIGTERM, "SIGTERM"}, Signal{SIGHUP, "SIGHUP"}}) {
        for (const char* point :
             {"Begin erase chip data", "Begin programming", "Begin verifying"}) {
            SCOPED_TRACE(std::string(s.name) + " after " + point);
            Child cli(cli_args({"--simulate", "--sim-wire", "burn", image}));
            ASSERT_TRUE(cli.read_until(point));
            cli.send(s.number);
            const auto r = cli.finish();
            EXPECT_FALSE(r.timed_out);
            EXPECT_EQ(r.term_signal, 0);
            EXPECT_EQ(r.exit_code, 128 + s.number) << r.err;
            EXPECT_TRUE(has(r.err, std::string("uartprog-cli: interrupted by ") + s.name)) << r.err;
            // Nothing reported as done: the burn took its failure path.
            EXPECT_TRUE(has(r.out, "\r\n*** ERROR, Abort! ***\r\n")) << r.out;
            EXPECT_FALSE(has(r.out, "Total elapsed time")) << r.out;
            EXPECT_FALSE(has(r.out, " OK!")) << r.out;
        }
    }
}

// The port is given back as found: the next burn on it, by the same user,
// opens it and succeeds.
TEST(UartprogCliSignals, LeaveThePortFreeForTheNextBurn) {
    TempDir dir;
    const std::string image = dir.write("fw.bin", std::string(4096, '\x42'));
    UartsimProcess sim({"--wire"});
    ASSERT_FALSE(sim.port().empty());
    Child interrupted(cli_args({"--port", sim.port(), "burn", image}));
    ASSERT_TRUE(interrupted.read_until("Begin programming"));
    interrupted.send(SIGTERM);
    EXPECT_EQ(interrupted.finish().exit_code, 143);

    const auto again = Cli({"--port", sim.port(), "burn", image});
    EXPECT_EQ(again.exit_code, 0) << again.err;
    EXPECT_TRUE(has(again.out, "Total elapsed time")) << again.out;
}

}  // namespace
