#include "hidprog/core/clock.h"

#include <cerrno>
#include <ctime>

namespace quell::hid {

namespace {
class SystemClock final : public Clock {
public:
    std::int64_t now_ms() const override {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
    }

    // An absolute deadline on the monotonic clock, so a signal that cuts the
    // sleep short resumes it instead of shortening the wait.
    void sleep_ms(std::int64_t ms) override {
        if (ms <= 0) return;
        timespec deadline{};
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_sec += static_cast<time_t>(ms / 1000);
        deadline.tv_nsec += static_cast<long>((ms % 1000) * 1000000);
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_sec += 1;
            deadline.tv_nsec -= 1000000000L;
        }
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
        }
    }
};
}  // namespace

Clock& system_clock() {
    static SystemClock clock;
    return clock;
}

}  // namespace quell::hid
