#include "common/clock.h"

namespace quell {

void Clock::delay_us(std::int32_t us) {
    const std::int64_t t0 = now_ns();
    if (us <= 0) return;
    sleep_until_ns(t0 + static_cast<std::int64_t>(us) * kNsPerUs);
}

void Clock::sleep_ms(std::int64_t ms) {
    const std::int64_t t0 = now_ns();
    if (ms <= 0) return;
    sleep_until_ns(t0 + ms * kNsPerMs);
}

void VirtualClock::sleep_until_ns(std::int64_t until_ns) {
    std::int64_t now = now_.load(std::memory_order_acquire);
    while (now < until_ns &&
           !now_.compare_exchange_weak(now, until_ns, std::memory_order_acq_rel)) {
    }
}

void StoppableClock::sleep_until_ns(std::int64_t until_ns) {
    for (std::int64_t now = inner_.now_ns(); now < until_ns && !stopped(); now = inner_.now_ns()) {
        inner_.sleep_until_ns(until_ns - now > kSliceNs ? now + kSliceNs : until_ns);
    }
}

}  // namespace quell
