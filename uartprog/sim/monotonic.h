// The monotonic clock in nanoseconds, the one the programmer's own waits
// use, and an absolute sleep on it: signals cannot shorten it.
#pragma once

#include <time.h>

#include <cerrno>
#include <cstdint>

namespace quell::uartsim {

inline constexpr std::int64_t kNsPerSecond = 1'000'000'000;

inline std::int64_t monotonic_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * kNsPerSecond + ts.tv_nsec;
}

inline void sleep_until_ns(std::int64_t when_ns) {
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(when_ns / kNsPerSecond);
    ts.tv_nsec = static_cast<long>(when_ns % kNsPerSecond);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

}  // namespace quell::uartsim
