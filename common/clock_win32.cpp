// The machine's clock on the performance counter. Samples are kept in
// nanoseconds, as on Linux, so that every caller and test reads them alike;
// the waits sleep on a waitable timer instead of spinning on the counter
// (mingw's clock_nanosleep refuses an absolute monotonic time at once, so a
// loop on it would spin a whole core).

#include <windows.h>

#include "common/clock.h"

// Windows 10 1803 and later; older systems refuse the flag and get a timer
// of the system tick's resolution instead.
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace quell {

namespace {

// Fixed at boot; 0 where there is no counter (never since Windows XP), in
// which case the millisecond tick stands in rather than a clock that stops.
std::int64_t counter_frequency() {
    static const std::int64_t frequency = [] {
        LARGE_INTEGER f{};
        return QueryPerformanceFrequency(&f) != 0 ? f.QuadPart : 0;
    }();
    return frequency;
}

HANDLE create_timer() {
    HANDLE timer = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                          TIMER_ALL_ACCESS);
    if (timer == nullptr) timer = CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
    return timer;
}

// Each thread's own timer, made at its first wait and closed when the
// thread ends: a timer made and closed around every wait costs two more
// calls each time, under wine two more round trips to its server (a burn
// with the wire simulated waits some thousand times).
class ThreadTimer {
public:
    ThreadTimer() : timer_(create_timer()) {}
    ~ThreadTimer() {
        if (timer_ != nullptr) CloseHandle(timer_);
    }
    ThreadTimer(const ThreadTimer&) = delete;
    ThreadTimer& operator=(const ThreadTimer&) = delete;
    HANDLE get() const { return timer_; }

private:
    HANDLE timer_;
};

HANDLE thread_timer() {
    thread_local const ThreadTimer timer;
    return timer.get();
}

// Sleeps about left_ns, possibly less (timers may fire a little early
// against the counter) or more; the caller checks the clock again.
void sleep_ns(HANDLE timer, std::int64_t left_ns) {
    if (timer != nullptr) {
        LARGE_INTEGER due{};
        due.QuadPart = -((left_ns + 99) / 100);  // relative, in 100 ns units
        if (SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE) != 0 &&
            WaitForSingleObject(timer, INFINITE) == WAIT_OBJECT_0) {
            return;
        }
    }
    Sleep(static_cast<DWORD>((left_ns + kNsPerMs - 1) / kNsPerMs));
}

class Win32Clock final : public Clock {
public:
    std::int64_t now_ns() const override;
    void sleep_until_ns(std::int64_t until_ns) override;
};

std::int64_t Win32Clock::now_ns() const {
    const std::int64_t f = counter_frequency();
    LARGE_INTEGER c{};
    if (f <= 0 || QueryPerformanceCounter(&c) == 0) {
        return static_cast<std::int64_t>(GetTickCount64()) * kNsPerMs;
    }
    // In two parts, so that counts times 10^9 cannot overflow.
    return c.QuadPart / f * kNsPerSecond + c.QuadPart % f * kNsPerSecond / f;
}

void Win32Clock::sleep_until_ns(std::int64_t until_ns) {
    if (now_ns() >= until_ns) return;
    HANDLE timer = thread_timer();
    for (;;) {
        const std::int64_t now = now_ns();
        if (now >= until_ns) break;
        sleep_ns(timer, until_ns - now);
    }
}

}  // namespace

Clock& system_clock() {
    static Win32Clock clock;
    return clock;
}

}  // namespace quell
