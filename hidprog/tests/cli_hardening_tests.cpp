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
    // The part has no short form (-p is refused: RejectsNewFormsUsedWrongly).
    const std::vector<std::vector<std::string>> lines{
        {"--part=quelline", "--simulate", "verify", image},
        {"--part", "quelline", "--simulate", "verify", image},
        {"--simulate", "verify", "--part", "quelline", image},
        {"--simulate", "--sim-fault=second", "--device=sim:boot-loader-2", "--part", "quelline",
         "verify", image},
        {"--simulate", "--sim-fault", "second", "-d", "sim:boot-loader-2", "--part=quelline",
         "verify", image},
        {"-q", "--part", "quelline", "--simulate", "verify", image},
        {"--wait=0", "--part", "quelline", "--simulate", "verify", image},
        {"-w", "0", "--part", "quelline", "--simulate", "verify", image},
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
    // -p too, which before -- is refused.
    for (const char* name : {"-fw.bin", "-p"}) {
        SCOPED_TRACE(name);
        dir.write(name, "firmware");
        quell::testing::ProcessOptions options;
        options.working_dir = dir.path(".");
        const auto r = RunProcess({HIDPROG_CLI_PATH, "--simulate", "open", "--", name}, options);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out.size(), 6U) << r.out;  // "%4Xh" and a line feed
    }
}

TEST(HidprogCliCommandLine, RejectsNewFormsUsedWrongly) {
    struct Case {
        std::vector<std::string> args;
        const char* says;
    };
    const char* not_p = "-p is not an option here: the part is --part NAME, the device -d PATH";
    TempDir dir;
    const std::string image = dir.write("fw.bin", std::string(100, '\xFF'));
    for (const Case& c : std::vector<Case>{
             {{"--part=", "--simulate", "erase"}, "--part needs a value"},
             {{"--device=", "--simulate", "erase"}, "--device needs a value"},
             {{"--wait", "soon", "--simulate", "erase"}, "--wait"},
             {{"--wait=-1", "--simulate", "erase"}, "--wait"},
             {{"--wait"}, "--wait"},
             {{"-x", "erase"}, "-x"},
             {{"--verbose=x", "erase"}, "--verbose"},
             // The part's short form of old, now the port's in uartprog-cli.
             {{"-p", "quelline", "--simulate", "verify", image}, not_p},
             {{"--simulate", "-d", "sim:boot-loader", "-p", "quelline", "verify", image}, not_p},
             {{"-p=quelline", "--simulate", "verify", image}, not_p},
             {{"--simulate", "verify", image, "-p", "quelline"}, not_p},
             {{"-p"}, not_p},
         }) {
        std::string line;
        for (const auto& a : c.args) line += a + " ";
        SCOPED_TRACE(line);
        const auto r = Cli(c.args);
        EXPECT_EQ(r.exit_code, 1) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("usage: hidprog-cli"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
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
    for (const char* word : {"\n  --part NAME ", "-d, --device", "-w, --wait", "-v, --verbose",
                             "-q, --quiet         no progress bar and no speed line",
                             "after an update, the speed line", "--version", "  3  ", "  10 ",
                             "129, 130, 143", "Intel HEX, Motorola S-record or ELF"}) {
        EXPECT_NE(r.out.find(word), std::string::npos) << word;
    }
    EXPECT_EQ(r.out.find("-p, --part"), std::string::npos) << r.out;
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

// On a terminal an update ends with the speed line, without -v; -q takes it
// away with the bar.
TEST(HidprogCliCommandLine, OnATerminalTheSpeedLineNeedsNoVerboseButQuietTakesItAway) {
    if (access("/usr/bin/script", X_OK) != 0) GTEST_SKIP() << "script(1) is not installed";
    TempDir dir;
    const std::string image = dir.write("fw.bin", "firmware");
    const std::string command = std::string("'") + HIDPROG_CLI_PATH + "' --simulate ";
    struct Case {
        const char* options;
        bool speed_line;
    };
    for (const Case& c :
         {Case{"", true}, Case{"-v ", true}, Case{"-q ", false}, Case{"-q -v ", false}}) {
        SCOPED_TRACE(c.options);
        const auto r = RunProcess({"/usr/bin/script", "-qec",
                                   command + c.options + "update '" + image + "'", "/dev/null"});
        EXPECT_NE(r.out.find("ButtonAuto Function OK !"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("hidprog-cli: 206628 bytes over the wire in ") != std::string::npos,
                  c.speed_line)
            << r.out;
    }
}

// The bar claims only what the chip took: a block's text is drawn once the
// block is written, so an update broken off at a block's send shows the
// blocks before it and never that one.
TEST(HidprogCliCommandLine, TheBarShowsOnlyTheBlocksTheChipTook) {
    if (access("/usr/bin/script", X_OK) != 0) GTEST_SKIP() << "script(1) is not installed";
    TempDir dir;
    const std::string image = dir.write("fw.bin", "firmware");
    // Report 1 is the erase; the boot loader is gone after report 10, the
    // ninth block: the tenth block's send and its retry find nothing.
    const auto broken =
        RunProcess({"/usr/bin/script", "-qec",
                    std::string("'") + HIDPROG_CLI_PATH +
                        "' --simulate --sim-fault vanish-after:10 update '" + image + "'",
                    "/dev/null"});
    EXPECT_NE(broken.out.find("Write Function Fail !!!"), std::string::npos) << broken.out;
    EXPECT_NE(broken.out.find("] 9/256 blocks"), std::string::npos) << broken.out;
    EXPECT_EQ(broken.out.find("] 10/256 blocks"), std::string::npos) << broken.out;
    // A whole update draws each block of each phase, once.
    const auto whole = RunProcess(
        {"/usr/bin/script", "-qec",
         std::string("'") + HIDPROG_CLI_PATH + "' --simulate update '" + image + "'", "/dev/null"});
    for (const char* text : {"erase", "write   [................................] 1/256 blocks",
                             "write   [################################] 256/256 blocks",
                             "verify  [................................] 1/256 blocks",
                             "verify  [################################] 256/256 blocks"}) {
        EXPECT_EQ(count_of(whole.out, std::string("\033[K") + text), 1U) << text << whole.out;
    }
}

std::string fixture(const std::string& name) {
    return std::string(QUELL_IMAGE_FIXTURES) + "/" + name;
}

// The images a build makes (common/tests/data/images, by the GNU tools from
// fw.bin) go in as fw.bin does: the same CRC for `open`, and an update or a
// write that the read-back confirms. The flash itself is compared in process
// (hidprog/tests/decoded_image_tests.cpp, the production line's tests).
TEST(HidprogCliImages, EachFormatIsTakenAsItsRawBinary) {
    const auto raw = Cli({"--simulate", "open", fixture("fw.bin")});
    ASSERT_EQ(raw.exit_code, 0) << raw.err;
    for (const char* file :
         {"fw.hex", "fw.srec", "fw.elf", "fw-mapped.hex", "fw-mapped.srec", "fw-mapped.elf"}) {
        SCOPED_TRACE(file);
        EXPECT_EQ(Cli({"--simulate", "open", fixture(file)}).out, raw.out);
        const auto update = Cli({"--simulate", "update", fixture(file)});
        EXPECT_EQ(update.exit_code, 0) << update.err;
        EXPECT_EQ(update.out, "ButtonAuto Function OK !\n");
        const auto write = Cli({"--part", "quelline", "--simulate", "write", fixture(file)});
        EXPECT_EQ(write.exit_code, 0) << write.err;
        EXPECT_EQ(write.out, "Write Function OK !\n");
    }
}

// One row per kind of fault; the decoder's own tests cover the formats in
// depth. Each command that reads an image refuses it before any report
// that changes the flash: the refusal as the dialog shows it, naming the
// file, the line or offset and the address, status 2 and the hint.
TEST(HidprogCliImages, FilesThatDoNotDecodeAreRefusedBeforeAnyReportThatChangesTheFlash) {
    TempDir dir;
    const std::string elf = quell::testing::read_file(fixture("fw.elf"));
    struct Row {
        const char* name;
        std::string bytes;
        std::string in_text;
    };
    const std::vector<Row> rows = {
        {"checksum.hex", ":0400000001020304F2\n:020004000506EE\n:00000001FF\n",
         "line 2: checksum 0xEE, the record needs 0xEF (address 0x00000004)"},
        {"malformed.hex", ":0400000001020304F2\n:0200040005G6EF\n:00000001FF\n",
         "line 2: 'G' is no hexadecimal digit"},
        {"overlap.hex", ":0400000001020304F2\n:020002000506F1\n:00000001FF\n",
         "line 2: address 0x00000002 is given twice"},
        {"outside.hex", ":01800000116E\n:00000001FF\n", "line 1: address 0x00008000"},
        {"mixed.hex", ":0400000001020304F2\n:020000041000EA\n:020010000708DF\n:00000001FF\n",
         "a file uses one or the other"},
        {"nodata.hex", ":00000001FF\n", "line 1: the file gives no data"},
        {"checksum.srec", "S107000001020304EE\nS105000405060A\nS9030000FC\n",
         "line 2: checksum 0x0A"},
        // The name does not matter: the content does.
        {"truncated.bin", elf.substr(0, 100), "offset 0x"},
    };
    for (const Row& row : rows) {
        const std::string path = dir.write(row.name, row.bytes);
        for (const char* command : {"update", "write", "verify", "open"}) {
            SCOPED_TRACE(std::string(command) + " " + row.name);
            const auto r = Cli({"-v", "--part", "quelline", "--simulate", command, path});
            EXPECT_EQ(r.exit_code, 2) << r.err;
            EXPECT_EQ(r.out.rfind("Cannot load " + path + ": ", 0), 0u) << r.out;
            EXPECT_NE(r.out.find(row.in_text), std::string::npos) << r.out;
            EXPECT_NE(
                r.err.find("hidprog-cli: " + path + " does not decode to an image of the flash: "),
                std::string::npos)
                << r.err;
            EXPECT_EQ(r.err.find("set feature"), std::string::npos) << "a report went out";
        }
    }
}

TEST(HidprogCliImages, UpdateConnectsBeforeItLooksAtTheImage) {
    TempDir dir;
    const auto r = Cli({"-v", "--simulate", "update", dir.write("fw.hex", ":00000001FF\n")});
    EXPECT_EQ(r.exit_code, 2) << r.err;
    EXPECT_NE(r.err.find("open sim:boot-loader#0: ok"), std::string::npos) << r.err;
    EXPECT_LT(r.err.find("open sim:boot-loader#0: ok"), r.err.find("does not decode")) << r.err;
}

TEST(HidprogCliImages, ABinaryThatHappensToStartWithAColonIsFlashed) {
    TempDir dir;
    const auto r =
        Cli({"--simulate", "write", dir.write("fw.bin", std::string(":\x10\x00\x20garbage", 11))});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "Write Function OK !\n");
}

// update and write refuse an image with nothing to write, and write one
// larger than the flash, before any report goes out: the dialog's message,
// status 2 and the hint, with the node named when --device gave it.
TEST(HidprogCliImages, AnEmptyOrTooLargeImageIsRefusedBeforeAnyReportIsSent) {
    TempDir dir;
    const std::string empty = dir.write("empty.bin", "");
    const std::string too_big = dir.write("too-big.bin", std::string(65537, '\x11'));
    const std::string big = dir.write("big.bin", std::string(32769, '\x11'));
    const std::string empty_hint = empty + ": the image is empty; nothing was sent\n";
    struct Case {
        std::vector<std::string> args;
        std::string out;
        std::string err;  // the whole of standard error
    };
    const std::vector<Case> cases{
        {{"update", empty}, "Open file error !!\n", "hidprog-cli: " + empty_hint},
        {{"write", empty}, "Open file error !!\n", "hidprog-cli: " + empty_hint},
        {{"--device", "sim:boot-loader", "update", empty},
         "Open file error !!\n",
         "hidprog-cli: sim:boot-loader: " + empty_hint},
        {{"--device", "sim:boot-loader", "write", empty},
         "Open file error !!\n",
         "hidprog-cli: sim:boot-loader: " + empty_hint},
        {{"write", too_big},
         "File size error !!\n",
         "hidprog-cli: " + too_big +
             ": larger than the part's 65536 bytes of flash; nothing was sent (is it the right "
             "file, or the other part's?)\n"},
        {{"--part", "quelline", "--device", "sim:boot-loader", "write", big},
         "File size error !!\n",
         "hidprog-cli: sim:boot-loader: " + big +
             ": larger than the part's 32768 bytes of flash; nothing was sent (is it the right "
             "file, or the other part's?)\n"},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const auto& a : c.args) line += a + " ";
        SCOPED_TRACE(line);
        // -v would trace every report sent: there is none.
        std::vector<std::string> args{"-v", "--simulate"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto r = Cli(args);
        EXPECT_EQ(r.exit_code, 2) << r.err;
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
    // open is no write: an empty image's CRC is shown.
    const auto open = Cli({"--simulate", "open", empty});
    EXPECT_EQ(open.exit_code, 0) << open.err;
    EXPECT_EQ(open.out, "   0h\n");
}

// The size at the open is no limit on what a read gives (a file that
// grows meanwhile): an image is judged by what is read. /proc's files are
// regular and say they hold 0 bytes; the program's own environment, made
// larger than the QUELLINE's flash, stands for a file that grew. One that
// opens but cannot be read is said to be unreadable, not empty.
TEST(HidprogCliImages, AnImageIsJudgedByWhatIsReadAndAReadErrorIsNoEmptyImage) {
    const std::string grown = "/proc/self/environ";
    const std::string unreadable = "/proc/self/mem";
    const std::string too_large = grown + ": larger than the part's 32768 bytes of flash";
    const std::string read_error = "read " + unreadable + ": Input/output error";
    struct Case {
        std::vector<std::string> args;
        std::string out;
        std::string hint;
    };
    const std::vector<Case> cases{
        {{"--part", "quelline", "update", grown}, "File size error !!\n", too_large},
        {{"--part", "quelline", "write", grown}, "File size error !!\n", too_large},
        {{"--part", "quelline", "open", grown}, "File size error !!\n", too_large},
        {{"update", unreadable}, "Open file error !!\n", read_error},
        {{"write", unreadable}, "Open file error !!\n", read_error},
        {{"open", unreadable}, "Open file error !!\n", read_error},
    };
    quell::testing::ProcessOptions options;
    options.env = {"QUELL_TEST_PADDING=" + std::string(40000, 'x')};
    for (const Case& c : cases) {
        std::string line;
        for (const auto& a : c.args) line += a + " ";
        SCOPED_TRACE(line);
        std::vector<std::string> args{HIDPROG_CLI_PATH, "--simulate"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto r = RunProcess(args, options);
        EXPECT_EQ(r.exit_code, 2) << r.err;
        EXPECT_EQ(r.out, c.out);
        EXPECT_NE(r.err.find("hidprog-cli: " + c.hint), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("empty"), std::string::npos) << r.err;
    }
}

// A node's name comes from outside: its control bytes are written out in
// the hint, never obeyed by the terminal.
TEST(HidprogCliHints, AreShownWithTheControlBytesOfANodesNameWrittenOut) {
    const auto r = Cli({"--simulate", "--device", "sim:\x1b]0;x\x07", "erase"});
    EXPECT_EQ(r.exit_code, 3) << r.err;
    EXPECT_NE(r.err.find("hidprog-cli: no HID device sim:\\x1B]0;x\\x07 is present"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
}

TEST(HidprogCliHints, EachFailureIsFollowedByWhatItMeansOnStandardError) {
    TempDir dir;
    const std::string image = dir.write("fw.bin", std::string(64, '\0'));
    const std::string missing = dir.path("missing.bin");
    struct Case {
        std::vector<std::string> args;
        std::string out;
        int status;
        // Standard error's first line begins "hidprog-cli: " and this.
        std::string hint;
    };
    const std::vector<Case> cases{
        {{"--simulate", "--sim-fault", "absent", "erase"},
         "MassErase Function Fail !!!\n",
         3,
         "no boot loader found: is the chip in its boot loader"},
        {{"--simulate", "--sim-fault", "absent", "exit-isp"},
         "Exit ISP Function Fail !!!\n",
         3,
         "no boot loader found: is the chip in its boot loader"},
        {{"--simulate", "--sim-fault", "send-fails", "erase"},
         "MassErase Function Fail !!!\n",
         6,
         "set feature: "},
        {{"--simulate", "--sim-fault", "fetch-fails", "verify", image},
         "Verify Function Fail !!!\n",
         6,
         "get feature: "},
        {{"--simulate", "update", missing},
         "Open file error !!\n",
         2,
         "open " + missing + ": No such file or directory"},
        {{"--simulate", "--sim-fault", "corrupt-read:10", "update", image},
         "pBuffer[10]:0 \n GetFeature_Buffer[10]:ff \n\n",
         7,
         "the flash differs from the image at 0x0010: the chip does not hold the image"},
        // A node named with --device begins the hint, unless it already
        // names the node.
        {{"--simulate", "--device", "sim:boot-loader", "--sim-fault", "corrupt-read:10", "update",
          image},
         "pBuffer[10]:0 \n GetFeature_Buffer[10]:ff \n\n",
         7,
         "sim:boot-loader: the flash differs from the image at 0x0010: "},
        {{"--simulate", "--device", "sim:boot-loader", "update", missing},
         "Open file error !!\n",
         2,
         "sim:boot-loader: open " + missing + ": No such file or directory"},
        {{"--simulate", "--device", "sim:decoy-usb-isp2", "--sim-fault", "decoy:usb-isp2",
          "exit-isp"},
         "Exit ISP Function Fail !!!\n",
         3,
         "sim:decoy-usb-isp2: no boot loader found: "},
        {{"--simulate", "--device", "sim:boot-loader", "--sim-fault", "send-fails", "erase"},
         "MassErase Function Fail !!!\n",
         6,
         "set feature: Broken pipe (sim:boot-loader: send 1 fails"},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const auto& a : c.args) line += a + " ";
        SCOPED_TRACE(line);
        const auto r = Cli(c.args);
        EXPECT_EQ(r.exit_code, c.status) << r.err;
        EXPECT_EQ(r.out, c.out) << "the message stays alone on standard output";
        EXPECT_EQ(r.err.rfind("hidprog-cli: " + c.hint, 0), 0U) << r.err;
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
        Finish(Spawn({"-v", "--simulate", "update", image}, true), [](const std::string&) {});
    EXPECT_EQ(code, 10) << err;
    EXPECT_NE(err.find("cannot write to standard output"), std::string::npos) << err;
    EXPECT_NE(err.find("the operation succeeded"), std::string::npos) << err;
    // It ran to its end: every report of the update, then the speed line.
    EXPECT_EQ(count_of(err, "set feature 268 bytes"), 515U) << err;
    EXPECT_NE(err.find("bytes over the wire"), std::string::npos) << "it ran to its end: " << err;
}

TEST(HidprogCliOutput, AClosedOrFullStandardOutputExitsTenForEveryKindOfOutput) {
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
        EXPECT_EQ(r.exit_code, 10) << r.err;
    }
    // The dump must not have taken standard output's place.
    EXPECT_EQ(read_file(dir.path("dump")), std::string(65536, '\xFF'));
}

// Standard error on a pipe nobody reads (`2>&1 >/dev/null | sleep 15`):
// the update runs to its end, or stops at the next report once a signal
// comes while the pipe is full, and the program ends while nobody has read
// it, its trace cut at a line's end.
TEST(HidprogCliOutput, AStalledStandardErrorHoldsUpNeitherTheUpdateNorAStop) {
    TempDir dir;
    const std::string image = dir.write("k64.bin", std::string(65536, '\x42'));
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int signal;  // sent once standard error is full; 0 for none
        int exit_code;
        bool succeeded;
    };
    const std::vector<Case> cases = {
        {"to its end", {"-v", "--simulate", "update", image}, 0, 0, true},
        // 10 ms a report: the update takes seconds, the signal comes inside.
        {"stopped",
         {"-v", "--simulate", "--sim-fault", "report-time:10", "update", image},
         SIGINT,
         130,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), HIDPROG_CLI_PATH);
        quell::testing::ProcessOptions options;
        options.stderr_unread = true;
        options.signal = c.signal;
        options.signal_when_stderr_holds = 3500;
        // Far beyond the update: a program that waits for its reader fails here.
        options.timeout = std::chrono::seconds(40);
        const auto r = RunProcess(args, options);
        EXPECT_FALSE(r.timed_out) << "it waited for standard error to be read";
        EXPECT_EQ(r.exit_code, c.exit_code);
        EXPECT_EQ(r.out == "ButtonAuto Function OK !\n", c.succeeded) << r.out;
        EXPECT_GE(r.err.size(), 3500U) << "the pipe was nearly full";
        EXPECT_TRUE(r.err.starts_with("hidprog-cli: ")) << r.err.substr(0, 100);
        ASSERT_FALSE(r.err.empty());
        EXPECT_EQ(r.err.back(), '\n') << "a line left in pieces";
    }
}

TEST(HidprogCliWait, WaitsForABootLoaderThatComesAfterTheOperationsOwnAttempts) {
    TempDir dir;
    const std::string image = dir.write("fw.bin", "firmware");
    // Erase makes no attempts of its own: only --wait can find it.
    const auto r = Cli({"--wait", "5", "--simulate", "--sim-fault", "appear-after:1500", "erase"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "MassErase Function OK !\n");
    const auto none = Cli({"--wait", "1", "--simulate", "--sim-fault", "absent", "erase"});
    EXPECT_EQ(none.exit_code, 3);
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
