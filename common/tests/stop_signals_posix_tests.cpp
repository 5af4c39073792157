#include "common/stop_signals.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

namespace quell::stop_signals {
namespace {

TEST(StopSignals, NamesTheThreeAndNoOther) {
    EXPECT_STREQ(name(SIGINT), "SIGINT");
    EXPECT_STREQ(name(SIGTERM), "SIGTERM");
    EXPECT_STREQ(name(SIGHUP), "SIGHUP");
    EXPECT_EQ(name(SIGUSR1), nullptr);
}

TEST(StopSignals, WhenLaterOnesAreIgnoredTheFirstStaysRecorded) {
    set_recorded(0);
    install(Later::Ignored);
    ASSERT_EQ(std::raise(SIGINT), 0);
    ASSERT_EQ(std::raise(SIGTERM), 0);
    ASSERT_EQ(std::raise(SIGINT), 0);
    EXPECT_EQ(recorded(), SIGINT);
}

TEST(StopSignals, WhenTheSameKindEndsAnotherKindIsRecordedInstead) {
    set_recorded(0);
    install(Later::SameKindEnds);
    ASSERT_EQ(std::raise(SIGHUP), 0);
    ASSERT_EQ(std::raise(SIGTERM), 0);
    EXPECT_EQ(recorded(), SIGTERM);
}

TEST(StopSignalsDeathTest, WhenTheSameKindEndsASecondOneEndsTheProcess) {
    EXPECT_EXIT(
        {
            install(Later::SameKindEnds);
            std::raise(SIGTERM);
            std::raise(SIGTERM);
            std::_Exit(0);
        },
        ::testing::KilledBySignal(SIGTERM), "");
}

// A pipe without a reader and a file at the size limit (ulimit -f): each
// must fail its write instead of ending the process with the port held.
TEST(StopSignals, KeepsTheSignalsOfFailedWritesFromEndingTheProcess) {
    install(Later::Ignored);
    for (const int s : {SIGPIPE, SIGXFSZ}) {
        SCOPED_TRACE(s);
        ASSERT_EQ(std::raise(s), 0);
        EXPECT_NE(recorded(), s);
    }
}

}  // namespace
}  // namespace quell::stop_signals
