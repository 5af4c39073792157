#include "uartprog/core/clock.h"

#include "uartprog/core/clock_platform.h"

namespace quell::uart {

void clock_now(ClockSample& sample) { sample = platform_clock::monotonic_ns(); }

std::int32_t clock_elapsed_us(ClockSample a, ClockSample b) {
    // Integer division truncates toward zero, as the microsecond count must.
    return static_cast<std::int32_t>((b - a) / 1000);
}

void delay_us(std::int32_t us) {
    const std::int64_t t0 = platform_clock::monotonic_ns();
    if (us <= 0) return;
    platform_clock::sleep_until_ns(t0 + static_cast<std::int64_t>(us) * 1000);
}

}  // namespace quell::uart
