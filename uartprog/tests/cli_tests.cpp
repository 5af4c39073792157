// uartprog-cli run as a process against its own simulated chip.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/testing/run_process.h"
#include "common/testing/temp_dir.h"
#include "uartprog/tests/log_text.h"

namespace {

using quell::testing::ProcessResult;
using quell::testing::RunProcess;
using quell::testing::TempDir;
using quell::uart::test::without_times;

ProcessResult Cli(std::vector<std::string> args) {
    args.insert(args.begin(), UARTPROG_CLI_PATH);
    return RunProcess(args);
}

TEST(UartprogCli, BurnsTheSimulatedChipAndPrintsTheWholeLog) {
    TempDir dir;
    const std::string image = dir.write("fw.bin", std::string(100, '\x42'));
    const auto r = Cli({"--simulate", "burn", image});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(without_times(r.out), "read file: " + image +
                                        "\r\n"
                                        "  read size =   100, CRC16 = EA01\n"
                                        "-------------------------------------------\r\n"
                                        "file size= 100\r\n"
                                        "get_info: QUELLARD ISP-V1.0 0000\r\n"
                                        "Begin erase chip data.............\r\n"
                                        "erase chip elapsed time : #\r\n"
                                        "Begin programming.............\r\n"
                                        "program successful, elapsed time : #\r\n"
                                        "Begin verifying........\r\n"
                                        "Verify successful, elapsed time : #\r\n"
                                        "Finalize prog & verify first 8 bytes ....\r\n"
                                        " OK!\r\n"
                                        "Total elapsed time : #\r\n"
                                        "-------------------------------------------\r\n");
    EXPECT_EQ(r.err, "");  // not a terminal: no progress bar
}

TEST(UartprogCli, AnImageThatFailsToLoadEndsBeforeAnyPortIsOpened) {
    TempDir dir;
    const std::string big = dir.write("big.bin", std::string(32769, '\0'));
    struct Case {
        std::vector<std::string> args;
        std::string out;
        std::string err;
    };
    const std::vector<Case> cases = {
        // The port does not exist: reaching it would take 20 attempts and a
        // different message.
        {{"--port", "/nonexistent/tty", "burn", dir.path("missing.bin")},
         "",
         "Load Error: Cannot open file: " + dir.path("missing.bin") +
             "\n"
             "uartprog-cli: the image cannot be read: check its path and permissions\n"},
        {{"--part", "quelline", "--port", "/nonexistent/tty", "burn", big},
         "File size error !!",
         "uartprog-cli: the image is larger than the QUELLINE's 32768 bytes: is --part "
         "right?\n"},
    };
    for (const Case& c : cases) {
        const auto r = Cli(c.args);
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}

TEST(UartprogCli, APortThatCannotBeOpenedIsReportedOnStandardError) {
    const auto r = Cli({"--port", "/nonexistent/tty", "get-info"});
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "ERROR: cannot open /nonexistent/tty\n"
              "uartprog-cli: no such port: check its name (ls /dev/ttyUSB* /dev/ttyACM*)\n");
}

TEST(UartprogCli, GetInfoAndSyncPrintTheInformationText) {
    for (const char* command : {"get-info", "sync"}) {
        const auto r = Cli({"--simulate", "--sim-info", "QUELLINE BOOT 2345", command});
        EXPECT_EQ(r.exit_code, 0) << command << ": " << r.err;
        EXPECT_EQ(r.out, "get_info: QUELLINE BOOT 2345\r\n") << command;
    }
}

TEST(UartprogCli, TheSimulatedChipNamesThePartAskedFor) {
    const auto r = Cli({"--part", "quelline", "--simulate", "get-info"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "get_info: QUELLINE ISP-V1.0 0000\r\n");
}

// The simulated QUELLINE has its 32 KB of flash and answers the page erases
// the programmer sends beyond them, on this path as with uartsim --part.
TEST(UartprogCli, TheSimulatedQuellineTakesABurnAboveAddressZeroThatFitsItsFlash) {
    TempDir dir;
    struct Case {
        std::size_t size;
        int exit_code;
        std::string tail;
    };
    const std::vector<Case> cases = {
        {100, 0, "Total elapsed time : #\r\n-------------------------------------------\r\n"},
        // 0x2000 + 32768 runs 8 KB past the flash: the read-back shows it.
        {32768, 7,
         "Begin verifying........\r\n**** Mismatch !!! addr=8000 exp=42 got=FF\r\n"
         "-------------------------------------------\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const std::string image = dir.write("fw.bin", std::string(c.size, '\x42'));
        const auto r = Cli({"--part", "quelline", "--simulate", "--sim-info",
                            "QUELLINE ISP-V1.0 2000", "burn", image});
        EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
        const std::string log = without_times(r.out);
        EXPECT_NE(
            log.find("Begin erase chip page data.............\r\nerase chip elapsed time : #"),
            std::string::npos)
            << log;
        ASSERT_GE(log.size(), c.tail.size());
        EXPECT_EQ(log.substr(log.size() - c.tail.size()), c.tail);
    }
}

TEST(UartprogCli, ReportsAnUnparsableInformationTextWithItsOwnStatus) {
    TempDir dir;
    const std::string image = dir.write("fw.bin", "abcdefghij");
    const auto r = Cli({"--simulate", "--sim-info", "ONLYONEWORD", "burn", image});
    EXPECT_EQ(r.exit_code, 5);
    EXPECT_NE(r.out.find("get_info: ONLYONEWORD\r\n\r\n*** ERROR, Abort! ***\r\n"),
              std::string::npos)
        << r.out;
}

TEST(UartprogCli, RejectsBadCommandLinesWithStatusOne) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"burn"},
        {"--simulate", "burn"},
        {"--simulate", "burn", "a.bin", "b.bin"},
        {"--port", "/dev/null", "--simulate", "get-info"},
        {"get-info"},
        {"--part", "quellxxx", "--simulate", "get-info"},
        {"--part"},
        {"--simulate", "flash"},
        {"--frobnicate", "--simulate", "get-info"},
        {"--port", "/dev/null", "--sim-wire", "get-info"},
    };
    for (const auto& args : cases) {
        const auto r = Cli(args);
        std::string line;
        for (const auto& a : args) line += " " + a;
        EXPECT_EQ(r.exit_code, 1) << line;
        EXPECT_NE(r.err.find("uartprog-cli: "), std::string::npos) << line;
        EXPECT_EQ(r.out, "") << line;
    }
}

TEST(UartprogCli, HelpDocumentsEveryExitStatus) {
    const auto r = Cli({"--help"});
    EXPECT_EQ(r.exit_code, 0);
    for (int code = 0; code <= 8; ++code) {
        EXPECT_NE(r.out.find("\n  " + std::to_string(code) + "  "), std::string::npos) << code;
    }
}

}  // namespace
