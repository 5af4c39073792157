// uartprog-cli's Windows pieces under wine: ports told apart by the names
// Windows gives them, and the program run with standard outputs that lose
// what it writes.

#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/testing/run_logs.h"
#include "common/testing/temp_dir.h"
#include "uartprog/cli/port_list.h"

namespace quell::uart::cli {
namespace {

using quell::testing::read_file;
using quell::testing::TempDir;

TEST(WindowsPorts, TwoSpellingsOfOnePortAreOneDevice) {
    struct Case {
        std::vector<std::string> ports;
        std::optional<std::string> conflict;
    };
    const std::vector<Case> cases = {
        {{"COM5", R"(\\.\COM5)"}, R"(ports COM5 and \\.\COM5 are one device)"},
        {{"com12", "COM12"}, "ports com12 and COM12 are one device"},
        {{R"(\\.\com3)", "Com3"}, R"(ports \\.\com3 and Com3 are one device)"},
        {{"COM5", "COM5"}, "port COM5 given twice"},
        {{"COM5", "COM15", "COM50"}, std::nullopt},
        // A name that is no COM port goes to CreateFileA as typed: a file
        // here, a device in the device namespace.
        {{"CNCA0", R"(\\.\CNCA0)"}, std::nullopt},
        // Windows forbids both characters in a name, and NTFS ignores case.
        {{"a:b", "a?b"}, "ports a:b and a?b would share the log file a_b.log"},
        {{"x/Y", R"(X\y)"}, R"(ports x/Y and X\y would share the log file X_y.log)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ports.front() + " " + c.ports.back());
        EXPECT_EQ(conflicting_ports(c.ports), c.conflict);
    }
}

// The exit status of uartprog-cli.exe run in `dir` with `out` as its
// standard output and nothing else (null: no standard handle at all), or
// -1 when it could not be started or did not end within 60 s.
int RunWithOutput(const std::vector<std::string>& args, HANDLE out, const std::string& dir) {
    std::string line = "uartprog-cli.exe";
    for (const std::string& a : args) line += " " + a;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = out;
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(UARTPROG_CLI_PATH, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                        dir.c_str(), &startup, &process)) {
        return -1;
    }
    CloseHandle(process.hThread);
    DWORD code = 0;
    const bool ended = WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0;
    if (!ended) TerminateProcess(process.hProcess, 255);
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    return ended ? static_cast<int>(code) : -1;
}

TEST(WindowsStandardOutput, ALogThatCannotBeWrittenIsStatus10AfterTheWholeBurn) {
    TempDir dir;
    dir.write("fw.bin", std::string(3000, '\x5A'));
    const std::vector<std::string> burn = {"--simulate", "burn", "fw.bin"};

    // No standard handles at all, or a pipe nobody reads: the lost log is
    // the status.
    EXPECT_EQ(RunWithOutput(burn, nullptr, dir.path("")), 10);

    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE reader = nullptr;
    HANDLE writer = nullptr;
    ASSERT_TRUE(CreatePipe(&reader, &writer, &inherit, 0));
    CloseHandle(reader);
    EXPECT_EQ(RunWithOutput(burn, writer, dir.path("")), 10);
    CloseHandle(writer);

    // A production line's summary lost the same way; the burns ran all the
    // same, their logs whole: nothing opened took a standard stream's place.
    EXPECT_EQ(RunWithOutput({"--simulate", "--boards", "2", "--log-dir", "logs", "burn", "fw.bin"},
                            nullptr, dir.path("")),
              10);
    EXPECT_NE(
        read_file(quell::testing::run_log(dir.path("logs"), "board-2")).find("Verify successful"),
        std::string::npos);
}

// Handled here, so only the program under test acts on the event.
BOOL WINAPI ignore_event(DWORD) { return TRUE; }

TEST(WindowsStop, CtrlCStopsABurnAtTheNextExchangeAsSigint) {
    TempDir dir;
    dir.write("fw.bin", std::string(65536, '\x3C'));
    // A console of this test's own, shared with the program: Ctrl-C goes
    // to both.
    FreeConsole();
    ASSERT_TRUE(AllocConsole()) << GetLastError();
    SetConsoleCtrlHandler(ignore_event, TRUE);

    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const HANDLE err = CreateFileA(dir.path("err").c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                   &inherit, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(err, INVALID_HANDLE_VALUE);
    // The wire's timing makes the burn last some seconds.
    std::string line = "uartprog-cli.exe --simulate --sim-wire burn fw.bin";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdError = err;
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(CreateProcessA(UARTPROG_CLI_PATH, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                               dir.path("").c_str(), &startup, &process));
    CloseHandle(err);
    CloseHandle(process.hThread);
    Sleep(2000);
    EXPECT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) << GetLastError();
    const bool ended = WaitForSingleObject(process.hProcess, 30000) == WAIT_OBJECT_0;
    if (!ended) TerminateProcess(process.hProcess, 255);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    SetConsoleCtrlHandler(ignore_event, FALSE);
    ASSERT_TRUE(ended);
    EXPECT_EQ(code, 130U);
    EXPECT_NE(read_file(dir.path("err"))
                  .find("uartprog-cli: interrupted by SIGINT: the burn was "
                        "stopped and the port closed"),
              std::string::npos)
        << read_file(dir.path("err"));
}

}  // namespace
}  // namespace quell::uart::cli
