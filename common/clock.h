// The one clock of every program, core, simulator and link: a monotonic
// time in nanoseconds and a wait until a point of it. The programmers'
// operations (clock_now, clock_elapsed_us, delay_us; now_ms, sleep_ms) sit
// on those two, so a test hands any of them a VirtualClock and a 31-second
// wait or a 50 ms reply time-out costs nothing and reads exactly.
//
// system_clock() is the machine's: clock_posix.cpp, clock_win32.cpp.
#pragma once

#include <atomic>
#include <cstdint>

namespace quell {

// A sample of the clock: nanoseconds since an arbitrary start.
using ClockSample = std::int64_t;

inline constexpr std::int64_t kNsPerUs = 1'000;
inline constexpr std::int64_t kNsPerMs = 1'000'000;
inline constexpr std::int64_t kNsPerSecond = 1'000'000'000;

class Clock {
public:
    virtual ~Clock() = default;

    // Never goes back.
    virtual std::int64_t now_ns() const = 0;
    // Returns once now_ns() has reached until_ns; at once when it has.
    // Signals do not shorten the wait (a clock that must end early on a
    // stop, as the command lines' do, says so itself).
    virtual void sleep_until_ns(std::int64_t until_ns) = 0;

    void clock_now(ClockSample& sample) const { sample = now_ns(); }
    // Whole microseconds from a to b, truncated toward zero; negative when
    // b is earlier than a.
    static std::int32_t clock_elapsed_us(ClockSample a, ClockSample b) {
        return static_cast<std::int32_t>((b - a) / kNsPerUs);
    }
    // Returns only when at least us microseconds have passed.
    void delay_us(std::int32_t us);

    std::int64_t now_ms() const { return now_ns() / kNsPerMs; }
    // Returns once at least ms milliseconds have passed.
    void sleep_ms(std::int64_t ms);
};

// The machine's monotonic clock; its waits sleep, never spin.
Clock& system_clock();

// Time that moves only when someone waits on it, or when a test moves it.
// Safe from several threads: a wait moves the time to its own end if that
// is later, so waits that overlap on two threads take the longer of the two.
class VirtualClock final : public Clock {
public:
    explicit VirtualClock(std::int64_t start_ns = 0) : now_(start_ns) {}

    std::int64_t now_ns() const override { return now_.load(std::memory_order_acquire); }
    void sleep_until_ns(std::int64_t until_ns) override;
    void advance_ns(std::int64_t ns) { sleep_until_ns(now_ns() + ns); }

private:
    std::atomic<std::int64_t> now_;
};

// Another clock's time, with waits that end early once stop() has been
// called (from any thread): a window asked to stop does not wait out a
// search for a boot loader or a retry's pause first. A wait is slept in
// slices of at most 50 ms on the inner clock, so a stop ends it within one;
// on a VirtualClock the slices cost nothing and add up to the wait exactly.
class StoppableClock final : public Clock {
public:
    static constexpr std::int64_t kSliceNs = 50 * kNsPerMs;

    explicit StoppableClock(Clock& inner) : inner_(inner) {}

    std::int64_t now_ns() const override { return inner_.now_ns(); }
    void sleep_until_ns(std::int64_t until_ns) override;

    void stop() { stopped_.store(true, std::memory_order_release); }
    bool stopped() const { return stopped_.load(std::memory_order_acquire); }

private:
    Clock& inner_;
    std::atomic<bool> stopped_{false};
};

}  // namespace quell
