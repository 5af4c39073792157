// The programmer's clock on CLOCK_MONOTONIC.

#include <time.h>

#include <cerrno>

#include "uartprog/core/clock_platform.h"

namespace quell::uart::platform_clock {

namespace {
constexpr std::int64_t kNsPerSecond = 1'000'000'000;
}  // namespace

std::int64_t monotonic_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * kNsPerSecond + ts.tv_nsec;
}

void sleep_until_ns(std::int64_t until_ns) {
    timespec deadline{};
    deadline.tv_sec = static_cast<time_t>(until_ns / kNsPerSecond);
    deadline.tv_nsec = static_cast<long>(until_ns % kNsPerSecond);
    // An absolute deadline on the same clock: signals cannot shorten the wait.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}

}  // namespace quell::uart::platform_clock
