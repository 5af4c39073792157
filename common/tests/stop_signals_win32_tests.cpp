// The console's control events as the stop signals, raised for real: the
// test program takes a console of its own (a test run has its standard
// handles on pipes) and sends the events to itself.

#include <windows.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

#include "common/stop_signals.h"

namespace quell::stop_signals {
namespace {

// Sends the event to every process on this program's console (its own,
// so no other) and waits until the system's thread for it has run.
void send(DWORD event, int expected) {
    ASSERT_TRUE(GenerateConsoleCtrlEvent(event, 0)) << GetLastError();
    for (int i = 0; i < 500 && recorded() != expected; ++i) Sleep(10);
}

class ConsoleEvents : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        FreeConsole();
        ASSERT_TRUE(AllocConsole()) << GetLastError();
    }
    void SetUp() override { set_recorded(0); }
};

TEST(StopSignals, NamesTheFourAndNoOther) {
    EXPECT_STREQ(name(SIGINT), "SIGINT");
    EXPECT_STREQ(name(SIGBREAK), "SIGBREAK");
    EXPECT_STREQ(name(SIGTERM), "SIGTERM");
    EXPECT_STREQ(name(1), "SIGHUP");  // the console closed
    EXPECT_EQ(name(SIGSEGV), nullptr);
    EXPECT_EQ(name(0), nullptr);
}

TEST_F(ConsoleEvents, WhenLaterOnesAreIgnoredTheFirstStaysRecorded) {
    install(Later::Ignored);
    send(CTRL_C_EVENT, SIGINT);
    EXPECT_EQ(recorded(), SIGINT);
    // Handled, not ignored: the process is still here to look.
    send(CTRL_BREAK_EVENT, SIGBREAK);
    send(CTRL_C_EVENT, SIGBREAK);
    EXPECT_EQ(recorded(), SIGINT);
}

TEST_F(ConsoleEvents, WhenTheSameKindEndsAnotherKindIsRecordedInstead) {
    install(Later::SameKindEnds);
    send(CTRL_BREAK_EVENT, SIGBREAK);
    EXPECT_EQ(recorded(), SIGBREAK);
    send(CTRL_C_EVENT, SIGINT);
    EXPECT_EQ(recorded(), SIGINT);
}

TEST(StopSignalsDeathTest, WhenTheSameKindEndsASecondOneEndsTheProcess) {
    // The system's default for Ctrl-C: the process ends with this status.
    constexpr int kControlCExit = static_cast<int>(STATUS_CONTROL_C_EXIT);
    EXPECT_EXIT(
        {
            FreeConsole();
            AllocConsole();
            install(Later::SameKindEnds);
            GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
            for (int i = 0; i < 500 && recorded() != SIGINT; ++i) Sleep(10);
            GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
            Sleep(5000);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(kControlCExit), "");
}

}  // namespace
}  // namespace quell::stop_signals
