// hidprog-cli as a process against its simulated boot loader: the command
// line's conventional forms, images that are not raw binaries, hints,
// broken standard output, --wait, and signals at several points of an
// update.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "common/testing/run_process.h"
#include "common/testing/temp_dir.h"

namespace quell::hid::test {
namespace {

using quell::testing::read_file;
using quell::testing::TempDir;

using quell::testing::ProcessResult;
using quell::testing::RunProcess;

ProcessResult Cli(std::vector<std::string> args) {
    args.insert(args.begin(), HIDPROG_CLI_PATH);
    return RunProcess(args);
}

std::size_t count_of(const std::string& text, const std::string& word) {
    std::size_t n = 0;
    for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
        ++n;
    return n;
}

TEST(HidprogCliCommandLine, TakesBothOptionFormsAndTheShortOnes) {
    TempDir dir;
    const std::string image = dir.write("fw.bin", std::string(100, '\xFF'));
    const std::vector<std::vector<std::string>> lines{
        {"--part=quelline", "--simulate", "verify", image},
        {"-p", "quelline", "--simulate", "verify", image},
        {"--simulate", "verify", "--part", "quelline", image},
        {"--simulate", "--sim-fault=second", "--device=sim:boot-loader-2", "-p", "quelline",
         "verify", image},
        {"--simulate", "--sim-fault", "second", "-d", "sim:boot-loader-2", "-p", "quelline",
         "verify", image},
        {"-q", "-p", "quelline", "--simulate", "verify", image},
        {"--wait=0", "-p", "quelline", "--simulate", "verify", image},
    };
    for (const auto& args : lines) {
        std::string line;
        for (const auto& a : args) line += a + " ";
        SCOPED_TRACE(line);
        const auto r = Cli(args);
        EXPECT_EQ(r.out, "Verify Function OK !\n");
        EXPECT_EQ(r.exit_code, 0) << r.err;
    }
}

TEST(HidprogCliCommandLine, AnImageNamedLikeAnOptionFollowsDoubleDash) {
    TempDir dir;
    const std::string name = "-fw.bin";
    dir.write(name, "firmware");
    quell::testing::ProcessOptions options;
    options.working_dir = dir.path(".");
    const auto r = RunProcess({HIDPROG_CLI_PATH, "--simulate", "open", "--", name}, options);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out.size(), 6U) << r.out;  // "%4Xh" and a line feed
}

TEST(HidprogCliCommandLine, RejectsNewFormsUsedWrongly) {
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"--part=", "--simulate", "erase"},
             {"--device=", "--simulate", "erase"},
             {"--wait", "soon", "--simulate", "erase"},
             {"--wait=-1", "--simulate", "erase"},
             {"--wait"},
             {"-x", "erase"},
             {"--verbose=x", "erase"},
         }) {
        std::string line;
        for (const auto& a : args) line += a + " ";
        SCOPED_TRACE(line);
        const auto r = Cli(args);
        EXPECT_EQ(r.exit_code, 2) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("usage: hidprog-cli"), std::string::npos) << r.err;
    }
}

TEST(HidprogCliCommandLine, VersionNamesTheToolSet) {
    const auto r = Cli({"--version"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "hidprog-cli (quelltools " QUELL_VERSION ")\n");
}

TEST(HidprogCliCommandLine, HelpListsTheNewOptionsAndExitStatuses) {
    const auto r = Cli({"--help"});
    EXPECT_EQ(r.exit_code, 0);
    for (const char* word : {"-p, --part", "-d, --device", "-w, --wait", "-v, --verbose",
                             "-q, --quiet", "--version", "  3  ", "129, 130, 143", "objcopy"}) {
        EXPECT_NE(r.out.find(word), std::string::npos) << word;
    }
}

TEST(HidprogCliCommandLine, VerboseShowsEveryReportOnStandardErrorOnly) {
    const auto r = Cli({"-v", "--simulate", "erase"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "MassErase Function OK !\n");
    EXPECT_NE(r.err.find("set feature 268 bytes: 02 a7 00"), std::string::npos) << r.err;
    EXPECT_EQ(count_of(r.err, "hidprog-cli: open sim:boot-loader#0: ok"),
              count_of(r.err, "hidprog-cli: close"))
        << r.err;
}

// The bar is drawn only on a terminal; script(1) gives the program one.
TEST(HidprogCliCommandLine, QuietDrawsNoProgressBarOnATerminal) {
    if (access("/usr/bin/script", X_OK) != 0) GTEST_SKIP() << "script(1) is not installed";
    const std::string command = std::string("'") + HIDPROG_CLI_PATH + "' --simulate ";
    const auto drawn = RunProcess({"/usr/bin/script", "-qec", command + "erase", "/dev/null"});
    const auto quiet = RunProcess({"/usr/bin/script", "-qec", command + "-q erase", "/dev/null"});
    EXPECT_NE(drawn.out.find("\033[K"), std::string::npos) << drawn.out;
    EXPECT_NE(quiet.out.find("MassErase Function OK !"), std::string::npos) << quiet.out;
    EXPECT_EQ(quiet.out.find("\033[K"), std::string::npos) << quiet.out;
}

// Records as the objcopy family writes them.
const std::string kIntelHex =
    ":10000000000102030405060708090A0B0C0D0E0F78\n"
    ":00000001FF\n";
const std::string kSRecord = "S00600004844521B\nS1130000000102030405060708090A0B0C0D0E0F74\n";
const std::string kElfHead = std::string(
                                 "\x7F"
                                 "ELF\x01\x01\x01\x00",
                                 8) +
                             std::string(56, '\0');

TEST(HidprogCliImages, RefusesTextAndElfImagesBeforeAnyReportThatChangesTheFlash) {
    TempDir dir;
    struct Case {
        std::string file;
        const char* format;
        const char* conversion;
    };
    const std::vector<Case> cases{
        {dir.write("fw.hex", kIntelHex), "Intel HEX", "arm-none-eabi-objcopy -I ihex -O binary "},
        {dir.write("fw.s19", kSRecord), "Motorola S-record",
         "arm-none-eabi-objcopy -I srec -O binary "},
        // The name does not matter: the content does.
        {dir.write("fw.bin", kElfHead), "ELF", "arm-none-eabi-objcopy -O binary "},
    };
    for (const Case& c : cases) {
        for (const char* command : {"update", "write", "verify", "open"}) {
            SCOPED_TRACE(std::string(command) + " " + c.file);
            const auto r = Cli({"-v", "--simulate", command, c.file});
            EXPECT_EQ(r.exit_code, 1) << r.err;
            EXPECT_EQ(r.out, "Open file error !!\n");
            EXPECT_NE(r.err.find(std::string("an ") + c.format + " file, not a raw binary"),
                      std::string::npos)
                << r.err;
            EXPECT_NE(r.err.find(c.conversion), std::string::npos) << r.err;
            EXPECT_EQ(r.err.find("set feature"), std::string::npos) << "a report went out";
        }
    }
}

TEST(HidprogCliImages, UpdateConnectsBeforeItLooksAtTheImage) {
    TempDir dir;
    const auto r = Cli({"-v", "--simulate", "update", dir.write("fw.hex", kIntelHex)});
    EXPECT_EQ(r.out, "Open file error !!\n");
    EXPECT_NE(r.err.find("open sim:boot-loader#0: ok"), std::string::npos) << r.err;
    EXPECT_LT(r.err.find("open sim:boot-loader#0: ok"), r.err.find("Intel HEX")) << r.err;
}

TEST(HidprogCliImages, ABinaryThatHappensToStartWithAColonIsFlashed) {
    TempDir dir;
    const auto r =
        Cli({"--simulate", "write", dir.write("fw.bin", std::string(":\x10\x00\x20garbage", 11))});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "Write Function OK !\n");
}

TEST(HidprogCliHints, EachFailureIsFollowedByWhatItMeansOnStandardError) {
    TempDir dir;
    const std::string image = dir.write("fw.bin", std::string(64, '\0'));
    struct Case {
        std::vector<std::string> args;
        std::string out;
        std::string hint;
    };
    const std::vector<Case> cases{
        {{"--simulate", "--sim-fault", "absent", "erase"},
         "MassErase Function Fail !!!\n",
         "no boot loader found: is the chip in its boot loader"},
        {{"--simulate", "--sim-fault", "send-fails", "erase"},
         "MassErase Function Fail !!!\n",
         "set feature"},
        {{"--simulate", "--sim-fault", "fetch-fails", "verify", image},
         "Verify Function Fail !!!\n",
         "get feature"},
        {{"--simulate", "update", dir.path("missing.bin")},
         "Open file error !!\n",
         "No such file or directory"},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const auto& a : c.args) line += a + " ";
        SCOPED_TRACE(line);
        const auto r = Cli(c.args);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out, c.out) << "the message stays alone on standard output";
        EXPECT_NE(r.err.find("hidprog-cli: "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.hint), std::string::npos) << r.err;
    }
}

// The child's standard output is a pipe nobody reads, or a closed one.
struct Spawned {
    pid_t pid = -1;
    int err = -1;  // the read end of its standard error
};

Spawned Spawn(const std::vector<std::string>& args, bool stdout_reader_gone) {
    int out_pipe[2];
    int err_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out_pipe[1], STDOUT_FILENO);
        dup2(err_pipe[1], STDERR_FILENO);
        std::vector<char*> argv;
        std::string path = HIDPROG_CLI_PATH;
        argv.push_back(path.data());
        std::vector<std::string> copy = args;
        for (auto& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        // A signal disposition inherited from the test runner must not hide
        // what the program does itself.
        signal(SIGPIPE, SIG_DFL);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (stdout_reader_gone) close(out_pipe[0]);
    return Spawned{pid, err_pipe[0]};
}

// Reads standard error to its end, calling `on_line` for each line, and
// returns it with the exit status (or 128 + the signal that killed it, as
// a shell shows it). Bounded, so a hang fails instead of blocking.
template <typename OnLine>
std::pair<std::string, int> Finish(Spawned s, OnLine on_line) {
    std::string err;
    std::string line;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    char buffer[4096];
    for (;;) {
        pollfd p{s.err, POLLIN, 0};
        if (std::chrono::steady_clock::now() > give_up) {
            kill(s.pid, SIGKILL);
            ADD_FAILURE() << "hidprog-cli did not end";
            break;
        }
        if (poll(&p, 1, 1000) <= 0) continue;
        const ssize_t n = read(s.err, buffer, sizeof buffer);
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; ++i) {
            err.push_back(buffer[i]);
            line.push_back(buffer[i]);
            if (buffer[i] == '\n') {
                on_line(line);
                line.clear();
            }
        }
    }
    close(s.err);
    int status = 0;
    waitpid(s.pid, &status, 0);
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return {err, code};
}

TEST(HidprogCliOutput, AClosedPipeNeitherKillsNorShortensTheUpdate) {
    TempDir dir;
    const std::string image = dir.write("fw.bin", std::string(4096, '\x5A'));
    auto [err, code] =
        Finish(Spawn({"--simulate", "update", image}, true), [](const std::string&) {});
    EXPECT_EQ(code, 3) << err;
    EXPECT_NE(err.find("cannot write to standard output"), std::string::npos) << err;
    EXPECT_NE(err.find("the operation succeeded"), std::string::npos) << err;
    EXPECT_NE(err.find("bytes over the wire"), std::string::npos) << "it ran to its end: " << err;
}

TEST(HidprogCliOutput, AClosedOrFullStandardOutputExitsThreeForEveryKindOfOutput) {
    TempDir dir;
    const std::string image = dir.write("fw.bin", "firmware");
    const std::string cli = std::string("'") + HIDPROG_CLI_PATH + "'";
    for (const std::string& tail :
         {std::string(" --simulate erase >&-"),
          std::string(" --simulate read '") + dir.path("dump") + "' >&-",
          std::string(" --simulate open '") + image + "' >/dev/full",
          std::string(" --simulate list >/dev/full"), std::string(" --help >&-"),
          std::string(" --simulate --sim-fault absent erase >/dev/full")}) {
        SCOPED_TRACE(tail);
        const auto r = RunProcess({"/bin/sh", "-c", "exec " + cli + tail});
        EXPECT_EQ(r.exit_code, 3) << r.err;
    }
    // The dump must not have taken standard output's place.
    EXPECT_EQ(read_file(dir.path("dump")), std::string(65536, '\xFF'));
}

TEST(HidprogCliWait, WaitsForABootLoaderThatComesAfterTheOperationsOwnAttempts) {
    TempDir dir;
    const std::string image = dir.write("fw.bin", "firmware");
    // Erase makes no attempts of its own: only --wait can find it.
    const auto r = Cli({"--wait", "5", "--simulate", "--sim-fault", "appear-after:1500", "erase"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "MassErase Function OK !\n");
    const auto none = Cli({"--wait", "1", "--simulate", "--sim-fault", "absent", "erase"});
    EXPECT_EQ(none.exit_code, 1);
    EXPECT_EQ(none.out, "MassErase Function Fail !!!\n");
    EXPECT_NE(none.err.find("--wait: no boot loader within 1 s"), std::string::npos) << none.err;
}

TEST(HidprogCliWait, TheSearchesWhileWaitingPrintNoMessages) {
    const auto r = Cli({"--wait", "3", "--simulate", "--sim-fault", "decoy:caps-fails",
                        "--sim-fault", "appear-after:1200", "exit-isp"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "Get HID PREPARED DATA fail! \n\nExit ISP Function OK !!!\n");
}

// An update slowed to 2 ms a report, interrupted after the n-th report it
// sent: the erase, a block write, a read request, the first word.
struct SignalPoint {
    int signal;
    int after_sends;
};

const char* signal_name(int signal) {
    return signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "SIGHUP";
}

// Readable where gtest would print the struct's bytes (ctest's names too).
void PrintTo(const SignalPoint& point, std::ostream* os) {
    *os << signal_name(point.signal) << " after send " << point.after_sends;
}

class HidprogCliSignals : public ::testing::TestWithParam<SignalPoint> {};

TEST_P(HidprogCliSignals, EndTheUpdateAtTheNextReportWithNothingReportedAsDone) {
    TempDir dir;
    const std::string image = dir.write("fw.bin", std::string(20000, '\x33'));
    const SignalPoint point = GetParam();
    const Spawned child =
        Spawn({"-v", "--simulate", "--sim-fault", "report-time:2", "update", image}, false);
    ASSERT_GT(child.pid, 0);
    int sends = 0;
    auto [err, code] = Finish(child, [&](const std::string& line) {
        if (line.find("set feature") != std::string::npos && ++sends == point.after_sends)
            kill(child.pid, point.signal);
    });
    const std::string name = signal_name(point.signal);
    ASSERT_GE(sends, point.after_sends) << err;
    EXPECT_EQ(code, 128 + point.signal) << err;
    EXPECT_NE(err.find("interrupted by " + name), std::string::npos) << err;
    EXPECT_EQ(err.find("bytes over the wire"), std::string::npos) << "reported as done: " << err;
    EXPECT_EQ(count_of(err, "open sim:boot-loader#0: ok"), count_of(err, "hidprog-cli: close"))
        << "the device must be released: " << err;
    // Far fewer reports than a whole update: it stopped at once.
    EXPECT_LT(sends, 515) << err;
}

INSTANTIATE_TEST_SUITE_P(EachSignalAtEachPoint, HidprogCliSignals, ::testing::ValuesIn([] {
                             std::vector<SignalPoint> points;
                             for (const int signal : {SIGINT, SIGTERM, SIGHUP})
                                 for (const int after : {1, 100, 400, 513})
                                     points.push_back({signal, after});
                             return points;
                         }()),
                         [](const auto& param_info) {
                             const char* name = param_info.param.signal == SIGINT    ? "Sigint"
                                                : param_info.param.signal == SIGTERM ? "Sigterm"
                                                                                     : "Sighup";
                             return std::string(name) + "AfterSend" +
                                    std::to_string(param_info.param.after_sends);
                         });

TEST(HidprogCliSignalsStdout, ASignalWhileWaitingForTheBootLoaderEndsTheAttemptsAtOnce) {
    TempDir dir;
    const std::string image = dir.write("fw.bin", "firmware");
    // Standard output into a file, read afterwards: the failure the dialog
    // would have shown, and never the update's success.
    const std::string out = dir.path("out.txt");
    const std::string cli = std::string("'") + HIDPROG_CLI_PATH + "'";
    // The signal goes once the program takes SIGTERM itself (its caught
    // signals, as the kernel shows them), whatever the machine's load.
    const auto r = RunProcess(
        {"/bin/sh", "-c",
         cli + " --simulate --sim-fault appear-after:30000 update '" + image + "' >'" + out +
             "' & pid=$!; until [ $((0x$(sed -n 's/^SigCgt:[[:space:]]*//p' /proc/$pid/status) "
             "& 0x4000)) -ne 0 ]; do sleep 0.01; done; kill -TERM $pid; wait $pid; "
             "echo status=$?"});
    EXPECT_NE(r.out.find("status=143"), std::string::npos) << r.out << r.err;
    EXPECT_NE(r.err.find("interrupted by SIGTERM"), std::string::npos) << r.err;
    EXPECT_EQ(read_file(out), "Time Out !! Please check device and try again.\n");
}

}  // namespace
}  // namespace quell::hid::test
