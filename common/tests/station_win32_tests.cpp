// Both Windows command lines' --watch under wine: simulated boards burned or
// updated as they attach, each board's summary line in standard output while
// the program still runs, and Ctrl-C ending the station with the status of
// its boards.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "common/testing/run_logs.h"
#include "common/testing/temp_dir.h"

namespace {

using quell::testing::read_file;
using quell::testing::TempDir;

// Handled here, so only the program under test acts on the event.
BOOL WINAPI ignore_event(DWORD) { return TRUE; }

struct Case {
    const char* program;
    const char* line;  // the command line, in the case's folder
    const char* last;  // the summary line's start that the last board's end writes
    const char* summary_start;
    unsigned status;
};

TEST(WindowsStation, SimulatedBoardsAreProgrammedAsTheyAttachAndCtrlCEndsTheStation) {
    // A console of this test's own, shared with the programs: Ctrl-C goes to
    // both.
    FreeConsole();
    ASSERT_TRUE(AllocConsole()) << GetLastError();
    SetConsoleCtrlHandler(ignore_event, TRUE);
    const Case cases[] = {
        {UARTPROG_CLI_PATH,
         "uartprog-cli.exe --simulate --boards 2 --watch --log-dir logs burn fw.bin",
         "board-2\tok\t", "board-1\tok\t3000\t", 0},
        {UARTPROG_CLI_PATH,
         "uartprog-cli.exe --simulate --boards 2 --board-fault 1:corrupt-read:read:1:0:0100 "
         "--watch --log-dir logs burn fw.bin",
         "board-2\tok\t", "board-1\tverify-mismatch\t", 7},
        {HIDPROG_CLI_PATH,
         "hidprog-cli.exe --simulate --boards 2 --all --watch --log-dir logs update fw.bin",
         "board-2\tok\t", "board-1\tok\t3000\t", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        TempDir dir;
        dir.write("fw.bin", std::string(3000, '\x3C'));
        SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        const HANDLE out =
            CreateFileA(dir.path("out").c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                        &inherit, CREATE_ALWAYS, 0, nullptr);
        const HANDLE err =
            CreateFileA(dir.path("err").c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                        &inherit, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(out, INVALID_HANDLE_VALUE);
        ASSERT_NE(err, INVALID_HANDLE_VALUE);
        std::string line = c.line;
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = out;
        startup.hStdError = err;
        PROCESS_INFORMATION process{};
        ASSERT_TRUE(CreateProcessA(c.program, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                   dir.path("").c_str(), &startup, &process));
        CloseHandle(out);
        CloseHandle(err);
        CloseHandle(process.hThread);
        // The last board's line, looked for while the program runs: each
        // line is written as its board ends. A minute only catches a hang.
        bool seen = false;
        for (int look = 0; look < 1200 && !seen; ++look) {
            seen = read_file(dir.path("out")).find(c.last) != std::string::npos;
            if (!seen && WaitForSingleObject(process.hProcess, 50) == WAIT_OBJECT_0) break;
        }
        EXPECT_TRUE(seen) << read_file(dir.path("out")) << read_file(dir.path("err"));
        EXPECT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) << GetLastError();
        const bool ended = WaitForSingleObject(process.hProcess, 30000) == WAIT_OBJECT_0;
        if (!ended) TerminateProcess(process.hProcess, 255);
        DWORD code = 0;
        GetExitCodeProcess(process.hProcess, &code);
        CloseHandle(process.hProcess);
        ASSERT_TRUE(ended);
        EXPECT_EQ(code, c.status) << read_file(dir.path("err"));
        // The summary's header first, printed as the station starts.
        const std::string summary = quell::testing::summary_body(read_file(dir.path("out")));
        EXPECT_EQ(summary.find(c.summary_start), 0U) << summary;
        EXPECT_NE(read_file(dir.path("err")).find("board-2: ok ("), std::string::npos)
            << read_file(dir.path("err"));
        // Two boards, each once.
        EXPECT_EQ(std::count(summary.begin(), summary.end(), '\n'), 2) << summary;
    }
    SetConsoleCtrlHandler(ignore_event, FALSE);
}

}  // namespace
