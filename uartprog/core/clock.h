// Microsecond time for the programmer: samples of the monotonic clock and a
// wait that sleeps instead of spinning.
#pragma once

#include <cstdint>

namespace quell::uart {

using ClockSample = std::int64_t;  // nanoseconds of the monotonic clock

void clock_now(ClockSample& sample);
// Whole microseconds from a to b, truncated toward zero; negative when b is
// earlier than a.
std::int32_t clock_elapsed_us(ClockSample a, ClockSample b);
// Returns only when at least us microseconds have passed.
void delay_us(std::int32_t us);

}  // namespace quell::uart
