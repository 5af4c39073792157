// The machine's clock on CLOCK_MONOTONIC, with absolute sleeps on it.

#include <time.h>

#include <cerrno>

#include "common/clock.h"

namespace quell {

namespace {

class PosixClock final : public Clock {
public:
    std::int64_t now_ns() const override {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return static_cast<std::int64_t>(ts.tv_sec) * kNsPerSecond + ts.tv_nsec;
    }

    // An absolute deadline on the same clock, so a signal that cuts the
    // sleep short resumes it instead of shortening the wait.
    void sleep_until_ns(std::int64_t until_ns) override {
        timespec deadline{};
        deadline.tv_sec = static_cast<time_t>(until_ns / kNsPerSecond);
        deadline.tv_nsec = static_cast<long>(until_ns % kNsPerSecond);
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
        }
    }
};

}  // namespace

Clock& system_clock() {
    static PosixClock clock;
    return clock;
}

}  // namespace quell
