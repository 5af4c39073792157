// hidprog-cli run as a process against its simulated boot loader, on the
// real clock: exact standard output, exit statuses, files it leaves.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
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

std::string zero_to_ff_sixteen_times() {
    std::string bytes;
    for (int round = 0; round < 16; ++round)
        for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<char>(b));
    return bytes;
}

TEST(HidprogCli, UpdatesTheSimulatedBootLoaderAndPrintsOnlyTheMessage) {
    TempDir dir;
    const auto r = Cli({"--simulate", "update", dir.write("fw.bin", zero_to_ff_sixteen_times())});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "ButtonAuto Function OK !\n");
    // Off a terminal and without -v: no progress bar, no hint after success,
    // no speed line.
    EXPECT_EQ(r.err, "");
}

// The speed line comes after a successful update only when asked for (-v)
// and never with -q. -v's own trace lines are the rest of standard error;
// the speed counts the reports of 268 bytes: erase, 256 writes, 256 read
// requests and answers, the first word, exit.
TEST(HidprogCli, TheSpeedLineFollowsAnUpdateOnlyWithVerboseAndNeverWithQuiet) {
    TempDir dir;
    const std::string image = dir.write("fw.bin", zero_to_ff_sixteen_times());
    const std::string speed =
        "hidprog-cli: " + std::to_string(771 * 268) + " bytes over the wire in ";
    struct Case {
        std::vector<std::string> options;
        bool speed_line;
    };
    for (const Case& c : {Case{{}, false}, Case{{"-v"}, true}, Case{{"-q"}, false},
                          Case{{"-q", "-v"}, false}, Case{{"-v", "-q"}, false}}) {
        std::string line;
        for (const auto& a : c.options) line += a + " ";
        SCOPED_TRACE(line);
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"--simulate", "update", image});
        const auto r = Cli(args);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out, "ButtonAuto Function OK !\n");
        if (c.speed_line) {
            // The last line, after the trace of the exit report's close.
            const std::size_t at = r.err.rfind(speed);
            ASSERT_NE(at, std::string::npos) << r.err;
            EXPECT_TRUE(at == 0 || r.err[at - 1] == '\n') << r.err;
            EXPECT_EQ(r.err.find('\n', at), r.err.size() - 1) << r.err;
        } else {
            EXPECT_EQ(r.err.find("bytes over the wire"), std::string::npos) << r.err;
        }
    }
    // A failed update has no speed line, even with -v.
    const auto failed = Cli({"-v", "--simulate", "--sim-fault", "send-fails:5", "--sim-fault",
                             "send-fails:6", "update", image});
    EXPECT_EQ(failed.exit_code, 6) << failed.err;
    EXPECT_EQ(failed.err.find("bytes over the wire"), std::string::npos) << failed.err;
}

TEST(HidprogCli, WaitsOnTheRealClockForABootLoaderThatAppearsLater) {
    TempDir dir;
    const auto r = Cli({"--part", "quelline", "--simulate", "--sim-fault", "appear-after:2000",
                        "update", dir.write("fw.bin", "firmware")});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "ButtonAuto Function OK !\n");
}

TEST(HidprogCli, TimesOutAfterElevenAttemptsWhenNoBootLoaderComes) {
    TempDir dir;
    const auto r = Cli({"--simulate", "--sim-fault", "absent", "update", dir.path("never.bin")});
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.out, "Time Out !! Please check device and try again.\n");
    EXPECT_NE(r.err.find("'hidprog-cli list'"), std::string::npos) << r.err;
}

struct Run {
    std::vector<std::string> args;
    std::string out;
    int exit_code;
    // The start of a line of standard error after "hidprog-cli: " (the
    // failure's hint); none when empty.
    std::string hint = {};
};

bool has_line_starting(const std::string& text, const std::string& start) {
    for (std::size_t at = 0; at < text.size();) {
        if (text.compare(at, start.size(), start) == 0) return true;
        const std::size_t end = text.find('\n', at);
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return false;
}

void expect_runs(const std::vector<Run>& runs) {
    for (const Run& run : runs) {
        std::string line;
        for (const auto& a : run.args) line += a + " ";
        SCOPED_TRACE(line);
        const auto r = Cli(run.args);
        EXPECT_EQ(r.out, run.out);
        EXPECT_EQ(r.exit_code, run.exit_code) << r.err;
        if (!run.hint.empty()) {
            EXPECT_TRUE(has_line_starting(r.err, "hidprog-cli: " + run.hint)) << r.err;
        }
    }
}

TEST(HidprogCli, EachButtonExitsZeroOnlyAfterItsSuccessMessage) {
    TempDir dir;
    const std::string erased = dir.write("erased.bin", std::string(100, '\xFF'));
    // An image of the whole flash is written; one byte more is refused
    // (EachFailureMessageIsPrintedExactlyAndExitsItsStatus).
    const std::string whole = dir.write("whole.bin", std::string(65536, '\x42'));
    const std::string whole_quelline = dir.write("whole-quelline.bin", std::string(32768, '\x42'));
    expect_runs({
        {{"--simulate", "erase"}, "MassErase Function OK !\n", 0},
        {{"--simulate", "write", whole}, "Write Function OK !\n", 0},
        {{"--part", "quelline", "--simulate", "write", whole_quelline}, "Write Function OK !\n", 0},
        {{"--simulate", "read", dir.path("flash.dmp")}, "Read Function OK !\n", 0},
        {{"--simulate", "verify", erased}, "Verify Function OK !\n", 0},
        {{"--simulate", "exit-isp"}, "Exit ISP Function OK !!!\n", 0},
        {{"--simulate", "reconnect"}, "ISP Device Found !\n", 0},
        {{"--simulate", "--sim-fault", "exit-fails", "update", erased},
         "ButtonAuto Function OK !\n",
         0},
        // A box before the success message is printed too, in order.
        {{"--simulate", "--sim-fault", "decoy:caps-fails", "erase"},
         "Get HID PREPARED DATA fail! \n\nMassErase Function OK !\n",
         0},
    });
}

// Each failure's status is its kind's: 3 no boot loader, 2 an image refused
// before anything was sent, 6 a report that failed, 7 a read-back that
// differed; each is followed by its hint.
TEST(HidprogCli, EachFailureMessageIsPrintedExactlyAndExitsItsStatus) {
    TempDir dir;
    const std::string image = dir.write("fw.bin", std::string(64, '\0'));
    const std::string big = dir.write("big.bin", std::string(32769, '\0'));
    const std::string too_big = dir.write("too-big.bin", std::string(65537, '\0'));
    const std::string empty = dir.write("empty.bin", "");
    const std::string no_boot_loader = "no boot loader found: is the chip in its boot loader";
    expect_runs({
        {{"--simulate", "--sim-fault", "absent", "erase"},
         "MassErase Function Fail !!!\n",
         3,
         no_boot_loader},
        {{"--simulate", "--sim-fault", "absent", "write", image},
         "Write Function Fail !!!\n",
         3,
         no_boot_loader},
        {{"--simulate", "--sim-fault", "absent", "read", dir.path("x.dmp")},
         "Read Function Fail !!!\n",
         3,
         no_boot_loader},
        {{"--simulate", "--sim-fault", "absent", "verify", image},
         "Verify Function Fail !!!\n",
         3,
         no_boot_loader},
        {{"--simulate", "--sim-fault", "absent", "exit-isp"},
         "Exit ISP Function Fail !!!\n",
         3,
         no_boot_loader},
        {{"--simulate", "verify", image},
         "CheckSum Fail! pBuffer[0]:0 \n GetFeature_Buffer[0]:ff \n\n",
         7,
         "the flash differs from the image at 0x0000: "},
        {{"--simulate", "update", dir.path("missing.bin")},
         "Open file error !!\n",
         2,
         "open " + dir.path("missing.bin") + ": No such file or directory"},
        {{"--part", "quelline", "--simulate", "update", big},
         "File size error !!\n",
         2,
         big + ": larger than the part's 32768 bytes of flash; nothing was sent"},
        // The command line refuses what the dialog's Write would cut short.
        {{"--simulate", "write", too_big},
         "File size error !!\n",
         2,
         too_big + ": larger than the part's 65536 bytes of flash; nothing was sent"},
        {{"--part", "quelline", "--simulate", "write", big},
         "File size error !!\n",
         2,
         big + ": larger than the part's 32768 bytes of flash; nothing was sent"},
        {{"--simulate", "update", empty},
         "Open file error !!\n",
         2,
         empty + ": the image is empty; nothing was sent"},
        {{"--simulate", "write", empty},
         "Open file error !!\n",
         2,
         empty + ": the image is empty; nothing was sent"},
        {{"--simulate", "--sim-fault", "corrupt-read:1234", "update", image},
         "pBuffer[1234]:ff \n GetFeature_Buffer[34]:0 \n\n",
         7,
         "the flash differs from the image at 0x1234: "},
        {{"--simulate", "--sim-fault", "send-fails", "update", image},
         "MassErase Function Fail !!!\n",
         6,
         "set feature: "},
        {{"--simulate", "--sim-fault", "fetch-fails", "read", dir.path("y.dmp")},
         "Read Function Fail !!!\n",
         6,
         "get feature: "},
        // exit-isp's exit refused fails it; an update's does not (0 above).
        {{"--simulate", "--sim-fault", "exit-fails", "exit-isp"},
         "Exit ISP Function Fail !!!\n",
         6,
         "set feature: "},
    });
}

TEST(HidprogCli, ConsidersOnlyTheDeviceNamedByDevice) {
    expect_runs({
        {{"--simulate", "--sim-fault", "second", "--device", "sim:boot-loader-2", "exit-isp"},
         "Exit ISP Function OK !!!\n",
         0},
        {{"--simulate", "--sim-fault", "decoy:usb-isp2", "--device", "sim:decoy-usb-isp2",
          "exit-isp"},
         "Exit ISP Function Fail !!!\n",
         3,
         "sim:decoy-usb-isp2: no boot loader found"},
    });
}

// A node named with --device that no HID interface has fails at once with
// 3, naming the node: no search (no device opened, no attempt waited for,
// not the operation's message). --wait gives it time instead; open, which
// needs no device, and list go on.
TEST(HidprogCli, ANamedNodeThatIsNotPresentFailsAtOnceWithoutASearch) {
    TempDir dir;
    const std::string image = dir.write("fw.bin", "firmware");
    const std::string absent =
        "hidprog-cli: no HID device sim:nowhere is present; nothing was done";
    for (const std::vector<std::string>& command : {std::vector<std::string>{"update", image},
                                                    {"erase"},
                                                    {"write", image},
                                                    {"read", dir.path("x.dmp")},
                                                    {"verify", image},
                                                    {"exit-isp"},
                                                    {"reconnect"}}) {
        SCOPED_TRACE(command.front());
        std::vector<std::string> args{"-v", "--simulate", "--device", "sim:nowhere"};
        args.insert(args.end(), command.begin(), command.end());
        const auto r = Cli(args);
        EXPECT_EQ(r.exit_code, 3) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind(absent, 0), 0U) << r.err;
        EXPECT_EQ(r.err.find("open sim:"), std::string::npos) << "a device was opened: " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_FALSE(std::filesystem::exists(dir.path("x.dmp")));
    }
    expect_runs({
        {{"--wait", "1", "--simulate", "--device", "sim:nowhere", "erase"},
         "MassErase Function Fail !!!\n",
         3,
         "sim:nowhere: no boot loader found"},
        {{"--simulate", "--device", "sim:nowhere", "open", image}, "B0FBh\n", 0},
        {{"--simulate", "--device", "sim:nowhere", "count-chips"}, "0\n", 0},
    });
}

TEST(HidprogCli, ReadWritesTheDumpToThePathAsGiven) {
    TempDir dir;
    const std::string existing = dir.write("old", std::string(70000, 'x'));
    const auto r = Cli({"--part", "quelline", "--simulate", "read", existing});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(read_file(existing), std::string(32768, '\xFF'));
    EXPECT_FALSE(std::filesystem::exists(existing + ".dmp"));
}

TEST(HidprogCli, ReadIntoAFullDeviceOrAFifoWithNoReaderFails) {
    TempDir dir;
    const std::string fifo = dir.path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    expect_runs({
        {{"--simulate", "read", "/dev/full"},
         "Read Function Fail !!!\n",
         10,
         "write /dev/full: No space left on device"},
        {{"--simulate", "read", fifo}, "Open file error !!\n", 10, "open " + fifo + ": "},
        {{"--simulate", "read", dir.path("no/such/folder.dmp")},
         "Open file error !!\n",
         10,
         "open " + dir.path("no/such/folder.dmp") + ": No such file or directory"},
    });
}

// A limit on the size of the files the program writes (ulimit -f, its
// signal at the default) is a full disk: the dump and standard output fail
// their writes, the operation ends as it would have, and the status is 10.
TEST(HidprogCli, AFileSizeLimitIsAFullDiskNotADeath) {
    TempDir dir;
    const std::string image = dir.write("k64.bin", std::string(65536, '\x42'));
    const std::string dump = dir.path("dump.bin");
    struct Case {
        std::vector<std::string> args;
        std::string stdout_path;  // empty: collected
        std::string out;          // what reached it
        std::string hint;
    };
    const std::vector<Case> cases = {
        {{"--simulate", "read", dump},
         "",
         "Read Function Fail !!!\n",
         "write " + dump + ": File too large"},
        {{"--simulate", "update", image},
         dir.path("out.txt"),
         "ButtonAu",
         "cannot write to standard output; the operation succeeded"},
        {{"--help"}, dir.path("help.txt"), "usage: h", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        std::vector<std::string> argv = c.args;
        argv.insert(argv.begin(), HIDPROG_CLI_PATH);
        quell::testing::ProcessOptions options;
        options.stdout_path = c.stdout_path;
        options.file_size_limit = 8;
        const auto r = RunProcess(argv, options);
        EXPECT_EQ(r.term_signal, 0);
        EXPECT_EQ(r.exit_code, 10) << r.err;
        EXPECT_EQ(c.stdout_path.empty() ? r.out : read_file(c.stdout_path), c.out);
        if (!c.hint.empty()) {
            EXPECT_TRUE(has_line_starting(r.err, "hidprog-cli: " + c.hint)) << r.err;
        }
    }
    EXPECT_EQ(std::filesystem::file_size(dump), 8U);
}

TEST(HidprogCli, OpenPrintsTheCrcFieldOrOnlyTheMessage) {
    TempDir dir;
    const std::string fifo = dir.path("fifo.bin");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    expect_runs({
        {{"--simulate", "open", dir.write("a.bin", zero_to_ff_sixteen_times())}, " 840h\n", 0},
        {{"--simulate", "open", dir.write("empty.bin", "")}, "   0h\n", 0},
        {{"--part", "quelline", "--simulate", "open",
          dir.write("max.bin", std::string(32768, '\xFF'))},
         "   0h\n",
         0},
        {{"--part", "quelline", "--simulate", "open",
          dir.write("big.bin", std::string(32769, 'a'))},
         "File size error !!\n",
         2,
         dir.path("big.bin") + ": larger than the part's 32768 bytes of flash"},
        {{"--simulate", "open", dir.path("missing.bin")}, "Open file error !!\n", 2},
        {{"--simulate", "open", fifo}, "Open file error !!\n", 2},
    });
}

TEST(HidprogCli, ListsEveryInterfaceWithWhyItIsOrIsNotTheBootLoader) {
    const auto r = Cli({"--simulate", "--sim-fault", "decoy:usb-isp-lower", "--sim-fault",
                        "decoy:feature-267", "list"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::vector<std::string> lines;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 3U) << r.out;
    EXPECT_EQ(lines[0],
              "sim:decoy-usb-isp-lower: ids 1209:0002, usage page 0xFF00, usage 0x0001, report "
              "lengths in 0 out 0 feature 268, string 1 \"usb isp\": string 1 is not \"USB ISP\"");
    EXPECT_NE(lines[1].find("FeatureReportByteLength is 267, not 268"), std::string::npos)
        << lines[1];
    EXPECT_EQ(lines[2].substr(0, 16), "sim:boot-loader:");
    EXPECT_EQ(lines[2].substr(lines[2].size() - 9), ": matches");
}

TEST(HidprogCli, SaysSoWhenThereIsNoHidInterfaceAtAll) {
    const auto r = Cli({"--simulate", "--sim-fault", "absent", "list"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "no HID interface found\n");
}

TEST(HidprogCli, CountsTheChipsOfTheSimulatedTree) {
    const auto r = Cli({"--simulate", "count-chips"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "0\n");
}

TEST(HidprogCli, AnOutputThatCannotBeWrittenIsAFailure) {
    const auto r =
        RunProcess({"/bin/sh", "-c",
                    std::string("exec '") + HIDPROG_CLI_PATH + "' --simulate erase >/dev/full"});
    EXPECT_EQ(r.exit_code, 10) << r.err;
}

// The simulator's own descriptor, as bytes: one collection.
const std::string kBootLoaderDescriptor{
    "\x06\x00\xFF\x09\x01\xA1\x01\x15\x00\x26\xFF\x00\x75\x08\x85\x01\x09\x01\x96\x0B\x01\xB1"
    "\x00\x85\x02\x09\x02\x96\x0B\x01\xB1\x00\xC0",
    33};

TEST(HidprogCli, CapsSeparatesTopLevelCollectionsWithOneBlankLine) {
    TempDir dir;
    const auto one = Cli({"caps", dir.write("one.bin", kBootLoaderDescriptor)});
    ASSERT_EQ(one.exit_code, 0) << one.err;
    EXPECT_NE(one.out.find("FeatureReportByteLength = 268\n"), std::string::npos) << one.out;
    const auto two =
        Cli({"caps", dir.write("two.bin", kBootLoaderDescriptor + kBootLoaderDescriptor)});
    EXPECT_EQ(two.exit_code, 0) << two.err;
    EXPECT_EQ(two.out, one.out + "\n" + one.out);
}

TEST(HidprogCli, CapsOfAnUnreadableOrMalformedFilePrintsNothingAndNamesTheOffset) {
    TempDir dir;
    const std::string fifo = dir.path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string path;
        std::string in_err;
    };
    for (const Case& c :
         {Case{dir.write("cut.bin", std::string("\x05\x01\x09\x06\xA1", 5)), "at byte offset 4"},
          Case{dir.path("missing.bin"), "cannot open"}, Case{fifo, "cannot open"},
          Case{dir.write("huge.bin", std::string(65536, '\0')), "65535"}}) {
        SCOPED_TRACE(c.path);
        const auto r = Cli({"caps", c.path});
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(c.in_err), std::string::npos) << r.err;
    }
}

TEST(HidprogCli, RejectsBadCommandLinesWithStatusOne) {
    const std::vector<std::vector<std::string>> cases{
        {},
        {"flash"},
        {"update"},
        {"erase", "extra"},
        {"--part", "quellxxx", "--simulate", "erase"},
        {"--part"},
        {"--sim-fault", "absent", "erase"},
        {"--simulate", "--sim-fault", "no-such-fault", "erase"},
        {"--simulate", "--sim-fault"},
        {"--device"},
        {"--frobnicate", "list"},
    };
    for (const auto& args : cases) {
        const auto r = Cli(args);
        EXPECT_EQ(r.exit_code, 1) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("usage: hidprog-cli"), std::string::npos) << r.err;
    }
}

TEST(HidprogCli, HelpListsEveryCommandAndTheExitStatuses) {
    const auto r = Cli({"--help"});
    EXPECT_EQ(r.exit_code, 0);
    for (const char* word : {"update FILE",
                             "erase",
                             "write FILE",
                             "read OUT",
                             "verify FILE",
                             "exit-isp",
                             "reconnect",
                             "open FILE",
                             "caps FILE",
                             "list",
                             "count-chips",
                             "--sim-fault",
                             "appear-after",
                             "exit status (uartprog-cli and hidprog-cli alike):\n",
                             "\n  0  ",
                             "\n  1  bad command line",
                             "\n  2  the image was refused",
                             "\n  3  ",
                             "\n  6  ",
                             "\n  7  ",
                             "\n  10 ",
                             "129, 130, 143",
                             "3 device-not-found",
                             "6 command-failed",
                             "7 verify-mismatch",
                             "10 log-not-written",
                             "143 interrupted-SIGTERM."}) {
        EXPECT_NE(r.out.find(word), std::string::npos) << word;
    }
    // The table is the one both command lines print, before the platform's
    // stops.
    EXPECT_LT(r.out.find("\n  10 "), r.out.find("129, 130, 143")) << r.out;
    EXPECT_EQ(r.out.find("1 failed"), std::string::npos) << r.out;
}

// Every descriptor of real devices in the test data, converted from its
// hexadecimal text, against the capabilities Windows gave it. Either file of
// a pair names a case, so one that has gone missing fails it.
std::vector<std::string> corpus_names() {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(HID_DESCRIPTOR_CORPUS, error)) {
        const std::filesystem::path& path = entry.path();
        if (path.extension() == ".rpt_desc" || path.extension() == ".caps")
            names.push_back(path.stem().string());
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    if (names.empty()) names.emplace_back();  // one case that fails saying the folder is missing
    return names;
}

std::string hex_to_bytes(const std::string& text) {
    std::string bytes;
    std::istringstream in(text);
    for (std::string word; in >> word;)
        bytes.push_back(static_cast<char>(std::stoi(word, nullptr, 16)));
    return bytes;
}

class CapsCorpus : public ::testing::TestWithParam<std::string> {};

TEST_P(CapsCorpus, PrintsTheCapabilitiesWindowsGaveTheDescriptor) {
    if (GetParam().empty())
        FAIL() << "no *.rpt_desc or *.caps files in " << HID_DESCRIPTOR_CORPUS
               << " (the corpus folder is missing or empty)";
    const std::filesystem::path base = std::filesystem::path(HID_DESCRIPTOR_CORPUS) / GetParam();
    for (const char* extension : {".rpt_desc", ".caps"}) {
        const std::string path = base.string() + extension;
        ASSERT_TRUE(std::filesystem::is_regular_file(path)) << path << " is missing";
    }
    TempDir dir;
    const std::string bytes = hex_to_bytes(read_file(base.string() + ".rpt_desc"));
    const auto r = Cli({"caps", dir.write("descriptor.bin", bytes)});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, read_file(base.string() + ".caps"));
}

INSTANTIATE_TEST_SUITE_P(Descriptors, CapsCorpus, ::testing::ValuesIn(corpus_names()),
                         [](const auto& param_info) {
                             return param_info.param.empty() ? std::string("FolderAbsent")
                                                             : param_info.param;
                         });

}  // namespace
}  // namespace quell::hid::test
