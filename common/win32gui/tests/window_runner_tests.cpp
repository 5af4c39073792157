// The Win32 runner with a real message loop: the worker's calls reach the
// window's thread as messages, in order, also when the thread was too busy
// to take them as they came.

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include "common/win32gui/window_runner.h"

using quell::win32gui::WindowRunner;

namespace {

// Pumps this thread's messages until `done` holds; false after 30 s.
template <typename Done>
bool pump_until(Done done) {
    const ULONGLONG deadline = GetTickCount64() + 30000;
    while (!done()) {
        if (GetTickCount64() > deadline) return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    return true;
}

}  // namespace

TEST(WindowRunner, TheWorkersPostsAndCallsRunFromTheMessageLoopInOrder) {
    WindowRunner runner;
    const DWORD window_thread = GetCurrentThreadId();
    std::vector<std::string> seen;
    bool finished = false;
    runner.set_on_finished([&] {
        seen.emplace_back("finished");
        finished = true;
    });
    std::atomic<int> answer{0};
    ASSERT_TRUE(runner.start([&] {
        runner.post([&] { seen.emplace_back("before"); });
        answer = runner.call([&] {
            seen.emplace_back(GetCurrentThreadId() == window_thread ? "call" : "call elsewhere");
            return 7;
        });
        runner.post([&] { seen.emplace_back("after"); });
    }));
    ASSERT_TRUE(pump_until([&] { return finished; }));
    EXPECT_EQ(answer, 7);
    EXPECT_EQ(seen, (std::vector<std::string>{"before", "call", "after", "finished"}));
    EXPECT_FALSE(runner.running());
}

// More posts than a thread's message queue can hold, made while the thread
// takes no messages: every one arrives, and so does the end.
TEST(WindowRunner, MorePostsThanTheMessageQueueHoldsAllArrive) {
    WindowRunner runner;
    std::binary_semaphore done_posting{0};
    int delivered = 0;
    bool finished = false;
    runner.set_on_finished([&] { finished = true; });
    ASSERT_TRUE(runner.start([&] {
        for (int i = 0; i < 25000; ++i) runner.post([&delivered] { ++delivered; });
        done_posting.release();
    }));
    done_posting.acquire();
    ASSERT_TRUE(pump_until([&] { return finished; }));
    EXPECT_EQ(delivered, 25000);
}

TEST(WindowRunner, ACloseDeferredWhileRunningFollowsTheEnd) {
    WindowRunner runner;
    std::vector<std::string> seen;
    runner.set_on_finished([&] { seen.emplace_back("finished"); });
    runner.set_on_close_deferred([&] { seen.emplace_back("close"); });
    std::binary_semaphore release{0};
    ASSERT_TRUE(runner.start([&] { release.acquire(); }));
    EXPECT_TRUE(runner.defer_close());
    release.release();
    ASSERT_TRUE(pump_until([&] { return seen.size() == 2; }));
    EXPECT_EQ(seen, (std::vector<std::string>{"finished", "close"}));
}

TEST(WindowRunner, ARunnerThatGoesServesTheCallsOfItsActionFirst) {
    std::atomic<bool> ended{false};
    bool answered = false;
    {
        WindowRunner runner;
        ASSERT_TRUE(runner.start([&] {
            runner.call([&] { answered = true; });
            ended = true;
        }));
    }
    EXPECT_TRUE(ended);
    EXPECT_TRUE(answered);
    // A wake left in the queue finds no runner.
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
}
