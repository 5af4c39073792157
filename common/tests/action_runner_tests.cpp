// The toolkit-free runner with real threads and a loop of the test's own
// standing in for a window's event loop: the order its calls run in, what
// runs where, and how the wakes are spent.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/action_runner.h"
#include "common/testing/gate.h"

using quell::ActionRunner;

namespace {

// An event loop that knows one event, "wake": it counts them and serves the
// runner for each, as a toolkit's loop would.
class Loop {
public:
    std::function<void()> waker() {
        return [this] {
            {
                const std::lock_guard lock(mutex_);
                ++wakes_;
            }
            changed_.notify_all();
        };
    }

    // Serves until `done` holds, or 30 s have gone (then false).
    template <typename Done>
    bool run_until(ActionRunner& runner, Done done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done()) {
            std::unique_lock lock(mutex_);
            if (!changed_.wait_until(lock, deadline, [this] { return wakes_ > served_; })) {
                return false;
            }
            ++served_;
            lock.unlock();
            runner.serve();
        }
        return true;
    }

    long wakes() {
        const std::lock_guard lock(mutex_);
        return wakes_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    long wakes_ = 0;   // under mutex_
    long served_ = 0;  // under mutex_
};

struct Fixture {
    Loop loop;
    ActionRunner runner{loop.waker()};
    std::vector<std::string> seen;  // the loop's thread only
    bool finished = false;
    bool closed = false;

    Fixture() {
        runner.set_on_finished([this] {
            seen.emplace_back("finished");
            finished = true;
        });
        runner.set_on_close_deferred([this] {
            seen.emplace_back("close");
            closed = true;
        });
    }
    bool run_to_end() {
        const bool ended = loop.run_until(runner, [this] { return finished; });
        finished = false;
        return ended;
    }
};

}  // namespace

TEST(ActionRunner, PostsAndCallsRunOnTheWindowThreadInTheOrderMadeThenTheEnd) {
    Fixture f;
    const auto window = std::this_thread::get_id();
    std::atomic<bool> action_elsewhere{false};
    std::atomic<int> answer{0};
    ASSERT_TRUE(f.runner.start([&] {
        action_elsewhere = std::this_thread::get_id() != window;
        for (int i = 0; i < 50; ++i)
            f.runner.post([&f, i] { f.seen.push_back(std::to_string(i)); });
        answer = f.runner.call([&] {
            f.seen.emplace_back(std::this_thread::get_id() == window ? "call" : "call elsewhere");
            return 42;
        });
        f.runner.post([&] { f.seen.emplace_back("after"); });
    }));
    ASSERT_TRUE(f.run_to_end());
    EXPECT_TRUE(action_elsewhere);
    EXPECT_EQ(answer, 42);
    std::vector<std::string> expected;
    expected.reserve(50);
    for (int i = 0; i < 50; ++i) expected.push_back(std::to_string(i));
    for (const char* s : {"call", "after", "finished"}) expected.emplace_back(s);
    EXPECT_EQ(f.seen, expected);
    EXPECT_FALSE(f.runner.running());
}

// A burst of posts is one wake, not one each: a Win32 thread's queue holds
// 10,000 messages, and a lost one must never be the end of the action.
TEST(ActionRunner, ABurstOfPostsCostsAFewWakesAndLosesNothing) {
    Fixture f;
    quell::testing::Gate posted;
    int delivered = 0;
    ASSERT_TRUE(f.runner.start([&] {
        for (int i = 0; i < 20000; ++i) f.runner.post([&delivered] { ++delivered; });
        posted.open();
    }));
    posted.wait();
    ASSERT_TRUE(f.run_to_end());
    EXPECT_EQ(delivered, 20000);
    EXPECT_LE(f.loop.wakes(), 2);  // the burst's and, at most, the end's
}

TEST(ActionRunner, ASecondStartIsRefusedUntilTheEndHasBeenServed) {
    Fixture f;
    quell::testing::Gate release;
    ASSERT_TRUE(f.runner.start([&] { release.wait(); }));
    EXPECT_TRUE(f.runner.running());
    EXPECT_FALSE(f.runner.start([] {}));
    release.open();
    ASSERT_TRUE(f.run_to_end());
    EXPECT_FALSE(f.runner.running());
    EXPECT_TRUE(f.runner.start([] {}));
    ASSERT_TRUE(f.run_to_end());
}

TEST(ActionRunner, OnTheWindowThreadPostsAndCallsRunAtOnce) {
    Fixture f;
    bool posted = false;
    f.runner.post([&] { posted = true; });
    EXPECT_TRUE(posted);
    EXPECT_EQ(f.runner.call([] { return std::string("now"); }), "now");
    EXPECT_EQ(f.loop.wakes(), 0);
}

TEST(ActionRunner, AnExceptionInACallComesOutInTheCaller) {
    Fixture f;
    std::string caught;
    ASSERT_TRUE(f.runner.start([&] {
        try {
            f.runner.call([]() -> int { throw std::runtime_error("no box today"); });
        } catch (const std::runtime_error& e) {
            caught = e.what();
        }
    }));
    ASSERT_TRUE(f.run_to_end());
    EXPECT_EQ(caught, "no box today");
}

TEST(ActionRunner, ACloseAskedForWhileRunningFollowsTheEndOnce) {
    Fixture f;
    EXPECT_FALSE(f.runner.defer_close());  // idle: the caller closes at once
    quell::testing::Gate release;
    ASSERT_TRUE(f.runner.start([&] { release.wait(); }));
    EXPECT_TRUE(f.runner.defer_close());
    release.open();
    ASSERT_TRUE(f.run_to_end());
    EXPECT_EQ(f.seen, (std::vector<std::string>{"finished", "close"}));
    ASSERT_TRUE(f.runner.start([] {}));
    ASSERT_TRUE(f.run_to_end());
    EXPECT_EQ(f.seen, (std::vector<std::string>{"finished", "close", "finished"}));
}

// A modal loop inside a call (a message box) serves again: it must go on
// with what follows, never run the call it is inside of a second time.
TEST(ActionRunner, AServeFromInsideACallGoesOnWithWhatFollows) {
    Fixture f;
    int calls = 0;
    ASSERT_TRUE(f.runner.start([&] {
        f.runner.call([&] {
            ++calls;
            f.runner.serve();
        });
        f.runner.post([&] { f.seen.emplace_back("after"); });
    }));
    ASSERT_TRUE(f.run_to_end());
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(f.seen, (std::vector<std::string>{"after", "finished"}));
}

TEST(ActionRunner, WaitServesTheCallsDropsThePostsAndCallsNoCallback) {
    Fixture f;
    std::vector<bool> calls_here;
    bool posted = false;
    const auto window = std::this_thread::get_id();
    ASSERT_TRUE(f.runner.start([&] {
        f.runner.post([&] { posted = true; });
        for (int i = 0; i < 3; ++i) {
            f.runner.call([&] { calls_here.push_back(std::this_thread::get_id() == window); });
        }
    }));
    EXPECT_TRUE(f.runner.defer_close());
    f.runner.wait();
    EXPECT_EQ(calls_here, (std::vector<bool>{true, true, true}));
    EXPECT_FALSE(posted);
    EXPECT_FALSE(f.runner.running());
    f.runner.serve();  // what a late wake would do: nothing is left
    EXPECT_TRUE(f.seen.empty());
}

// The session's end on Windows: the window sees the action's last texts
// and its end, callbacks included, before it returns to its loop.
TEST(ActionRunner, ServeUntilEndedServesEverythingThenTheCallbacksAndReturns) {
    Fixture f;
    const auto window = std::this_thread::get_id();
    ASSERT_TRUE(f.runner.start([&] {
        f.runner.post([&] { f.seen.emplace_back("first"); });
        // Goes on only once the window's thread has answered it.
        f.runner.call([&] {
            f.seen.emplace_back(std::this_thread::get_id() == window ? "call" : "call elsewhere");
        });
        f.runner.post([&] { f.seen.emplace_back("last"); });
    }));
    EXPECT_TRUE(f.runner.defer_close());
    f.runner.serve_until_ended();
    EXPECT_FALSE(f.runner.running());
    EXPECT_EQ(f.seen, (std::vector<std::string>{"first", "call", "last", "finished", "close"}));
    f.runner.serve_until_ended();  // idle: returns at once
    f.runner.serve();              // a late wake finds nothing
    EXPECT_EQ(f.seen.size(), 5u);
}

TEST(ActionRunner, ARunnerThatGoesWaitsForItsAction) {
    Loop loop;
    std::atomic<bool> ended{false};
    bool answered = false;
    {
        ActionRunner runner(loop.waker());
        ASSERT_TRUE(runner.start([&] {
            runner.call([&] { answered = true; });
            ended = true;
        }));
    }
    EXPECT_TRUE(ended);
    EXPECT_TRUE(answered);
}
