#include "fuzz/virtual_uart_clock.h"

#include "uartprog/core/clock.h"

namespace quell::fuzz {

namespace {
// Starts far from 0 so that a difference of samples is never mistaken for
// a sample.
std::int64_t now_ns = 1'000'000'000'000;
}  // namespace

std::int64_t virtual_now_ns() { return now_ns; }

void virtual_advance_us(std::int64_t us) {
    if (us > 0) now_ns += us * 1000;
}

}  // namespace quell::fuzz

namespace quell::uart {

void clock_now(ClockSample& sample) { sample = fuzz::virtual_now_ns(); }

std::int32_t clock_elapsed_us(ClockSample a, ClockSample b) {
    return static_cast<std::int32_t>((b - a) / 1000);
}

void delay_us(std::int32_t us) { fuzz::virtual_advance_us(us); }

}  // namespace quell::uart
