#include "uartprog/core/clock.h"

#include <time.h>

#include <cerrno>

namespace quell::uart {

namespace {
constexpr std::int64_t kNsPerSecond = 1'000'000'000;

std::int64_t monotonic_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * kNsPerSecond + ts.tv_nsec;
}
}  // namespace

void clock_now(ClockSample& sample) { sample = monotonic_ns(); }

std::int32_t clock_elapsed_us(ClockSample a, ClockSample b) {
    // Integer division truncates toward zero, as the microsecond count must.
    return static_cast<std::int32_t>((b - a) / 1000);
}

void delay_us(std::int32_t us) {
    ClockSample t0 = 0;
    clock_now(t0);
    if (us <= 0) return;
    const std::int64_t until = t0 + static_cast<std::int64_t>(us) * 1000;
    timespec deadline{};
    deadline.tv_sec = static_cast<time_t>(until / kNsPerSecond);
    deadline.tv_nsec = static_cast<long>(until % kNsPerSecond);
    // An absolute deadline on the same clock: signals cannot shorten the wait.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}

}  // namespace quell::uart
