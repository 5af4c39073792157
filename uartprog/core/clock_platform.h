// What the programmer's clock needs of the platform: the monotonic clock in
// nanoseconds and a sleep until it reaches a point. The arithmetic on top
// (clock.cpp) is the same everywhere; clock_posix.cpp and
// uartprog/win32/clock_win32.cpp give these two.
#pragma once

#include <cstdint>

namespace quell::uart::platform_clock {

std::int64_t monotonic_ns();
// Returns only once monotonic_ns() has reached `until_ns`.
void sleep_until_ns(std::int64_t until_ns);

}  // namespace quell::uart::platform_clock
