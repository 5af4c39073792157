// The console's control events as the stop signals, raised for real: the
// test program takes a console of its own (a test run has its standard
// handles on pipes) and sends the events to itself.

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>

#include "common/stop_signals.h"

namespace quell::stop_signals {
namespace {

// Ctrl-C to every process on this program's console (its own, so no
// other), then a wait until the system's thread for it has run this
// program's handler (`until` says when it has).
template <typename Done>
void ctrl_c(Done until) {
    ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) << GetLastError();
    for (int i = 0; i < 500 && !until(); ++i) Sleep(10);
}

// Handlers run last added first: one added after the program's sees each
// event just before it and passes it on.
std::atomic<int> g_events_seen{0};
BOOL WINAPI count_event(DWORD) {
    ++g_events_seen;
    return FALSE;
}

// Under wine only Ctrl-C can be sent (GenerateConsoleCtrlEvent fails for
// Ctrl-Break, and a console's close or a shutdown cannot be had), so the
// other kinds are put in the record by hand.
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

TEST_F(ConsoleEvents, CtrlCIsRecordedAsSigintAndTheProgramGoesOn) {
    install(Later::Ignored);
    ctrl_c([] { return recorded() == SIGINT; });
    EXPECT_EQ(recorded(), SIGINT);
}

TEST_F(ConsoleEvents, WhenLaterOnesAreIgnoredTheFirstStaysRecorded) {
    install(Later::Ignored);
    set_recorded(SIGBREAK);
    SetConsoleCtrlHandler(count_event, TRUE);
    const int seen = g_events_seen;
    ctrl_c([seen] { return g_events_seen > seen; });
    // The program's handler runs right after the counter's.
    Sleep(200);
    SetConsoleCtrlHandler(count_event, FALSE);
    EXPECT_EQ(recorded(), SIGBREAK);
}

TEST_F(ConsoleEvents, WhenTheSameKindEndsAnotherKindIsRecordedInstead) {
    install(Later::SameKindEnds);
    set_recorded(SIGBREAK);
    ctrl_c([] { return recorded() == SIGINT; });
    EXPECT_EQ(recorded(), SIGINT);
}

TEST(StopSignalsDeathTest, WhenTheSameKindEndsASecondOneEndsTheProcess) {
    // The system's default handler ends the process: with STATUS_CONTROL_C_EXIT
    // on Windows, with 0 under wine. Either way, not by one of these.
    constexpr int kFirstNotRecorded = 3;
    constexpr int kSecondIgnored = 42;
    EXPECT_EXIT(
        {
            FreeConsole();
            AllocConsole();
            install(Later::SameKindEnds);
            GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
            for (int i = 0; i < 500 && recorded() != SIGINT; ++i) Sleep(10);
            if (recorded() != SIGINT) std::_Exit(kFirstNotRecorded);
            GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
            Sleep(5000);
            std::_Exit(kSecondIgnored);
        },
        [](int code) { return code != kFirstNotRecorded && code != kSecondIgnored; }, "");
}

}  // namespace
}  // namespace quell::stop_signals
