// What hidprog-cli does with the Windows HID layer's words, in process under
// wine: a failure recorded with a Win32 error code gets the system's words
// and its own meaning (the C runtime's strerror would misname the code), one
// recorded with an errno value (the simulator's, the files') glibc's words; a
// device named in other capitals or with \\.\ is found in the listing's
// spelling.

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "hidprog/cli/hints.h"
#include "hidprog/cli/platform.h"

// After our headers: its INVALID_HANDLE_VALUE and interface macros would
// meet theirs.
#include <windows.h>

namespace quell::hid::cli {
namespace {

TEST(HidprogCliWin32, HintsReadWin32CodesWithTheSystemsWordsAndErrnoValuesAsEverywhere) {
    const std::string refused =
        "the boot loader refused the report or the USB transfer failed; check the cable, plug it "
        "in again and retry";
    const std::string gone =
        "the boot loader went away (unplugged, or it left its boot loader); plug it in again and "
        "retry";
    const std::string busy = "busy: another program holds the boot loader; close it and try again";
    const std::string late = "the boot loader did not answer in time; plug it in again and retry";
    const std::string retry = "retry; if it fails again, plug the boot loader in again";
    struct Case {
        HidFailure failure;
        std::string line;
        std::string file_path = {};
    };
    // The Win32 layer's codes in wine's words, with the number.
    const std::vector<Case> cases{
        {{"HidD_SetFeature", ERROR_GEN_FAILURE, ""},
         "HidD_SetFeature: General failure (error 31): " + refused},
        {{R"(CreateFileA \\?\hid#vid_0416&pid_5020#1)", ERROR_FILE_NOT_FOUND, ""},
         R"(CreateFileA \\?\hid#vid_0416&pid_5020#1: File not found (error 2): )" + gone},
        {{"HidD_SetFeature", ERROR_DEVICE_NOT_CONNECTED, ""},
         "HidD_SetFeature: The device is not connected (error 1167): " + gone},
        {{"HidD_GetFeature", ERROR_OPERATION_ABORTED, ""},
         "HidD_GetFeature: I/O operation aborted (error 995): " + gone},
        {{"HidD_GetFeature", ERROR_SHARING_VIOLATION, ""},
         "HidD_GetFeature: Sharing violation (error 32): " + busy},
        {{R"(CreateFileA \\?\hid#vid_0416&pid_5020#1)", ERROR_ACCESS_DENIED, ""},
         R"(CreateFileA \\?\hid#vid_0416&pid_5020#1: Access denied (error 5): )" + busy},
        {{"HidD_GetFeature", ERROR_SEM_TIMEOUT, ""},
         "HidD_GetFeature: Semaphore timeout (error 121): " + late},
        // Wine's own devices have no feature reports.
        {{"HidD_SetFeature", ERROR_NOT_SUPPORTED, ""},
         "HidD_SetFeature: Request not supported (error 50): " + refused},
        {{"HidD_GetIndexedString", 0x12345, ""}, "HidD_GetIndexedString: error 74565: " + retry},
        // A status that is no Win32 code is kept in the words only.
        {{"HidP_GetCaps", 0, "status 0xC0110001"}, "HidP_GetCaps (status 0xC0110001): " + retry},
        // The simulator's failures: errno values, worded as on Linux.
        {{"set feature", EPIPE, "board-1: refused"},
         "set feature: Broken pipe (board-1: refused): " + refused},
        {{"get feature", ETIMEDOUT, ""}, "get feature: Connection timed out: " + late},
        {{"open", ENODEV, "board-2: the device is gone"},
         "open: No such device (board-2: the device is gone): " + gone},
        // The dump's files keep errno values whatever their call is named.
        {{R"(flush C:\out\dump.bin)", EIO, ""},
         R"(flush C:\out\dump.bin: Input/output error)",
         R"(C:\out\dump.bin)"},
        {{R"(open C:\fw.bin)", ENOENT, ""},
         R"(open C:\fw.bin: No such file or directory)",
         R"(C:\fw.bin)"},
    };
    for (const Case& c : cases) {
        FailureFacts facts;
        facts.failure = c.failure;
        facts.file_path = c.file_path;
        const std::vector<std::string> lines = failure_hints(facts);
        ASSERT_EQ(lines.size(), 1U) << c.failure.call;
        EXPECT_EQ(lines[0], c.line);
    }
}

// Two spellings of one path, whatever wine lists.
TEST(HidprogCliWin32, ADeviceIsNamedInTheListingsSpellingAndComparedWithoutCase) {
    BoardPlatform machine = MachinePlatform();
    std::vector<HidInterface> listed;
    ASSERT_TRUE(machine.transport->enumerate(listed));
    ASSERT_FALSE(listed.empty()) << "wine lists its virtual mouse and keyboard";
    const std::string path = listed.front().path;
    std::string other = path;
    for (char& c : other) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    other[2] = '.';  // \\.\ for \\?\ .
    EXPECT_EQ(listed_node(other, *machine.transport), path);
    EXPECT_EQ(node_key(other), node_key(path));
    EXPECT_EQ(listed_node(R"(\\?\hid#nothing)", *machine.transport), R"(\\?\hid#nothing)");
    EXPECT_NE(node_key(R"(\\?\hid#a)"), node_key(R"(\\?\hid#b)"));
    EXPECT_EQ(log_file_key("Board.LOG"), log_file_key("board.log"));
}

}  // namespace
}  // namespace quell::hid::cli
