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
    // No progress bar off a terminal, no hints after success: only the speed,
    // over the reports of 268 bytes: erase, 256 writes, 256 read requests and
    // answers, the first word, exit.
    EXPECT_EQ(
        r.err.rfind("hidprog-cli: " + std::to_string(771 * 268) + " bytes over the wire in ", 0),
        0U)
        << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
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
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "Time Out !! Please check device and try again.\n");
    EXPECT_NE(r.err.find("'hidprog-cli list'"), std::string::npos) << r.err;
}

struct Run {
    std::vector<std::string> args;
    std::string out;
    int exit_code;
};

void expect_runs(const std::vector<Run>& runs) {
    for (const Run& run : runs) {
        std::string line;
        for (const auto& a : run.args) line += a + " ";
        SCOPED_TRACE(line);
        const auto r = Cli(run.args);
        EXPECT_EQ(r.out, run.out);
        EXPECT_EQ(r.exit_code, run.exit_code) << r.err;
    }
}

TEST(HidprogCli, EachButtonExitsZeroOnlyAfterItsSuccessMessage) {
    TempDir dir;
    const std::string erased = dir.write("erased.bin", std::string(100, '\xFF'));
    // write uses the first IMAGE_SIZE bytes of a longer file, as the dialog does.
    const std::string longer = dir.write("long.bin", std::string(70000, '\x42'));
    expect_runs({
        {{"--simulate", "erase"}, "MassErase Function OK !\n", 0},
        {{"--simulate", "write", longer}, "Write Function OK !\n", 0},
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

TEST(HidprogCli, EachFailureMessageIsPrintedExactlyAndExitsOne) {
    TempDir dir;
    const std::string image = dir.write("fw.bin", std::string(64, '\0'));
    const std::string big = dir.write("big.bin", std::string(32769, '\0'));
    expect_runs({
        {{"--simulate", "--sim-fault", "absent", "erase"}, "MassErase Function Fail !!!\n", 1},
        {{"--simulate", "--sim-fault", "absent", "write", image}, "Write Function Fail !!!\n", 1},
        {{"--simulate", "--sim-fault", "absent", "read", dir.path("x.dmp")},
         "Read Function Fail !!!\n",
         1},
        {{"--simulate", "--sim-fault", "absent", "verify", image}, "Verify Function Fail !!!\n", 1},
        {{"--simulate", "--sim-fault", "absent", "exit-isp"}, "Exit ISP Function Fail !!!\n", 1},
        {{"--simulate", "verify", image},
         "CheckSum Fail! pBuffer[0]:0 \n GetFeature_Buffer[0]:ff \n\n",
         1},
        {{"--simulate", "update", dir.path("missing.bin")}, "Open file error !!\n", 1},
        {{"--part", "quelline", "--simulate", "update", big}, "File size error !!\n", 1},
        {{"--simulate", "--sim-fault", "corrupt-read:1234", "update", image},
         "pBuffer[1234]:ff \n GetFeature_Buffer[34]:0 \n\n",
         1},
        {{"--simulate", "--sim-fault", "send-fails", "update", image},
         "MassErase Function Fail !!!\n",
         1},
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
         1},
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
        {{"--simulate", "read", "/dev/full"}, "Read Function Fail !!!\n", 1},
        {{"--simulate", "read", fifo}, "Open file error !!\n", 1},
    });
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
         1},
        {{"--simulate", "open", dir.path("missing.bin")}, "Open file error !!\n", 1},
        {{"--simulate", "open", fifo}, "Open file error !!\n", 1},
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
    EXPECT_EQ(r.exit_code, 3) << r.err;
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
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(c.in_err), std::string::npos) << r.err;
    }
}

TEST(HidprogCli, RejectsBadCommandLinesWithStatusTwo) {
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
        EXPECT_EQ(r.exit_code, 2) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("usage: hidprog-cli"), std::string::npos) << r.err;
    }
}

TEST(HidprogCli, HelpListsEveryCommandAndTheExitStatuses) {
    const auto r = Cli({"--help"});
    EXPECT_EQ(r.exit_code, 0);
    for (const char* word :
         {"update FILE", "erase", "write FILE", "read OUT", "verify FILE", "exit-isp", "reconnect",
          "open FILE", "caps FILE", "list", "count-chips", "--sim-fault", "appear-after",
          "exit status:", "  0  ", "  1  ", "  2  "}) {
        EXPECT_NE(r.out.find(word), std::string::npos) << word;
    }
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
