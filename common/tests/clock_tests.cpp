#include "common/clock.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

namespace quell {
namespace {

TEST(Clock, ElapsedIsWholeMicrosecondsTruncatedTowardZero) {
    EXPECT_EQ(Clock::clock_elapsed_us(1000, 1000), 0);
    EXPECT_EQ(Clock::clock_elapsed_us(0, 1999), 1);
    EXPECT_EQ(Clock::clock_elapsed_us(1999, 0), -1);
    EXPECT_EQ(Clock::clock_elapsed_us(0, 1'234'567'000), 1'234'567);
    EXPECT_EQ(Clock::clock_elapsed_us(5'000'000, 0), -5000);
}

// The machine's clock really waits: the one check of its sleeps.
TEST(Clock, TheSystemClocksDelayWaitsAtLeastTheTimeAsked) {
    Clock& clock = system_clock();
    for (std::int32_t us : {0, 1, 200, 10'000}) {
        ClockSample t0 = 0;
        ClockSample t1 = 0;
        clock.clock_now(t0);
        clock.delay_us(us);
        clock.clock_now(t1);
        EXPECT_GE(Clock::clock_elapsed_us(t0, t1), us) << us << " us";
    }
    const std::int64_t before = clock.now_ms();
    clock.sleep_ms(20);
    EXPECT_GE(clock.now_ms() - before, 20);
}

TEST(Clock, AVirtualClockMovesExactlyByItsWaitsAndNeverBack) {
    VirtualClock clock(5 * kNsPerSecond);
    EXPECT_EQ(clock.now_ns(), 5 * kNsPerSecond);
    clock.delay_us(200);
    EXPECT_EQ(clock.now_ns(), 5 * kNsPerSecond + 200 * kNsPerUs);
    clock.sleep_ms(1000);
    EXPECT_EQ(clock.now_ms(), 6000);
    // Waits for nothing, or for a time already past, leave it where it is.
    clock.delay_us(0);
    clock.delay_us(-5);
    clock.sleep_ms(-1);
    clock.sleep_until_ns(0);
    EXPECT_EQ(clock.now_ns(), 6 * kNsPerSecond + 200 * kNsPerUs);
    clock.advance_ns(1);
    EXPECT_EQ(clock.now_ns(), 6 * kNsPerSecond + 200 * kNsPerUs + 1);
}

// Threads that wait at once on one virtual clock wait side by side, as they
// would on the real one: the time moves to the latest end, not their sum.
TEST(Clock, OverlappingWaitsOnAVirtualClockTakeTheLongestOfThem) {
    VirtualClock clock;
    std::vector<std::thread> waiters;
    for (int i = 1; i <= 8; ++i) {
        waiters.emplace_back([&clock, i] { clock.sleep_until_ns(i * kNsPerMs); });
    }
    for (std::thread& t : waiters) t.join();
    EXPECT_EQ(clock.now_ns(), 8 * kNsPerMs);
}

// A clock whose every wait is seen: a StoppableClock over it.
class CountingClock final : public Clock {
public:
    std::int64_t now_ns() const override { return inner.now_ns(); }
    void sleep_until_ns(std::int64_t until_ns) override {
        ++waits;
        inner.sleep_until_ns(until_ns);
        if (on_wait) on_wait();
    }
    VirtualClock inner;
    int waits = 0;
    std::function<void()> on_wait;
};

TEST(StoppableClock, WaitsWholeUntilStoppedThenNotAtAll) {
    CountingClock counting;
    StoppableClock clock(counting);
    clock.sleep_ms(1000);
    EXPECT_EQ(counting.now_ns(), 1000 * kNsPerMs) << "the wait exactly, in slices";
    EXPECT_EQ(counting.waits, 20);
    clock.sleep_until_ns(counting.now_ns() + 10 * kNsPerMs);
    EXPECT_EQ(counting.waits, 21) << "one slice for a short wait";

    // Stopped from inside the third slice (as from another thread while the
    // wait sleeps): the wait ends there, and later ones at once.
    int slices = 0;
    counting.on_wait = [&] {
        if (++slices == 3) clock.stop();
    };
    const std::int64_t before = counting.now_ns();
    clock.sleep_ms(31000);
    EXPECT_EQ(slices, 3);
    EXPECT_EQ(counting.now_ns() - before, 3 * StoppableClock::kSliceNs);
    clock.sleep_ms(31000);
    EXPECT_EQ(slices, 3);
    EXPECT_TRUE(clock.stopped());
}

}  // namespace
}  // namespace quell
