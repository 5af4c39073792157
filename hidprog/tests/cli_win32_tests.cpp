// What hidprog-cli does with the Windows HID layer's words, in process under
// wine: a failure recorded with a Win32 error code gets the system's words
// and its own meaning (the C runtime's strerror would misname the code), one
// recorded with an errno value (the simulator's) keeps the common table; a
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
    struct Case {
        HidFailure failure;
        std::string line;
    };
    const std::vector<Case> cases{
        {{"HidD_SetFeature", ERROR_GEN_FAILURE,
          "A device attached to the system is not functioning"},
         "HidD_SetFeature: error 31 (A device attached to the system is not functioning): the boot "
         "loader refused the report or the USB transfer failed; check the cable, plug it in again "
         "and retry"},
        {{R"(CreateFileA \\?\hid#vid_0416&pid_5020#1)", ERROR_FILE_NOT_FOUND, "x"},
         R"(CreateFileA \\?\hid#vid_0416&pid_5020#1: error 2 (x): the boot loader went away )"
         "(unplugged, or it left its boot loader); plug it in again and retry"},
        {{"HidD_GetFeature", ERROR_SHARING_VIOLATION, ""},
         "HidD_GetFeature: error 32: busy: another program holds the boot loader; close it and "
         "try again"},
        {{"HidD_GetFeature", ERROR_SEM_TIMEOUT, ""},
         "HidD_GetFeature: error 121: the boot loader did not answer in time; plug it in again "
         "and retry"},
        {{"HidP_GetCaps", 0x12345, "status 0xC0110001"},
         "HidP_GetCaps: error 74565 (status 0xC0110001): retry; if it fails again, plug the boot "
         "loader in again"},
        // The simulator's failures: errno values, read by the common table.
        {{"set feature", EPIPE, "board-1: refused"},
         "set feature: Broken pipe (board-1: refused): the boot loader refused the report or the "
         "USB transfer failed; check the cable, plug it in again and retry"},
    };
    for (const Case& c : cases) {
        FailureFacts facts;
        facts.failure = c.failure;
        const std::vector<std::string> lines = FailureHints(facts);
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
    EXPECT_EQ(ListedNode(other, *machine.transport), path);
    EXPECT_EQ(NodeKey(other), NodeKey(path));
    EXPECT_EQ(ListedNode(R"(\\?\hid#nothing)", *machine.transport), R"(\\?\hid#nothing)");
    EXPECT_NE(NodeKey(R"(\\?\hid#a)"), NodeKey(R"(\\?\hid#b)"));
    EXPECT_EQ(LogFileKey("Board.LOG"), LogFileKey("board.log"));
}

}  // namespace
}  // namespace quell::hid::cli
