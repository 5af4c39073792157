#include "common/stop_signals.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <thread>

#include "common/stop_signals_posix.h"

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

// Sent in quick succession (or while the program was stopped) SIGINT,
// SIGTERM and SIGHUP are pending at once, and the system hands SIGHUP over
// first: the record is SIGINT all the same, whatever the order of delivery.
TEST(StopSignals, OfSignalsThatCameTogetherTheFirstAskedIsRecorded) {
    set_recorded(0);
    install(Later::Ignored);
    const sigset_t stops = set();
    sigset_t before;
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &stops, &before), 0);
    for (const int s : {SIGINT, SIGTERM, SIGHUP}) ASSERT_EQ(std::raise(s), 0);
    EXPECT_EQ(recorded(), 0) << "none delivered while blocked";
    ASSERT_EQ(pthread_sigmask(SIG_SETMASK, &before, nullptr), 0);
    EXPECT_EQ(recorded(), SIGINT);
    // One alone is itself, whatever its rank.
    set_recorded(0);
    ASSERT_EQ(std::raise(SIGHUP), 0);
    ASSERT_EQ(std::raise(SIGINT), 0);
    EXPECT_EQ(recorded(), SIGHUP);
}

// Threads started under the guard leave the stop signals to the thread
// that started them.
TEST(StopSignals, ThreadsStartedUnderTheGuardDoNotTakeThem) {
    sigset_t blocked_there;
    {
        const KeptOffNewThreads kept_off;
        std::thread([&blocked_there] {
            pthread_sigmask(SIG_SETMASK, nullptr, &blocked_there);
        }).join();
    }
    sigset_t blocked_here;
    ASSERT_EQ(pthread_sigmask(SIG_SETMASK, nullptr, &blocked_here), 0);
    for (const int s : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(s);
        EXPECT_EQ(sigismember(&blocked_there, s), 1);
        EXPECT_EQ(sigismember(&blocked_here, s), 0);
    }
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

// A window's event loop sleeps until something wakes it: every stop signal
// leaves a byte in the pipe it watches, and the handler leaves errno as the
// code it interrupted had it.
TEST(StopSignals, EachOneWakesTheDescriptorAndErrnoIsKept) {
    set_recorded(0);
    install(Later::Ignored);
    const int fd = wake_descriptor();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(wake_descriptor(), fd) << "one pipe for the process";
    char drained[64];
    while (read(fd, drained, sizeof drained) > 0) {
    }
    EXPECT_EQ(read(fd, drained, 1), -1) << "empty, and it never blocks";
    for (const int s : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(s);
        errno = ERANGE;
        ASSERT_EQ(std::raise(s), 0);
        EXPECT_EQ(errno, ERANGE);
        EXPECT_EQ(read(fd, drained, sizeof drained), 1);
    }
    EXPECT_EQ(recorded(), SIGTERM) << "the first, as without the pipe";
}

}  // namespace
}  // namespace quell::stop_signals
