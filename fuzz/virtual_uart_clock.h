// The serial programmer's clock (uartprog/core/clock.h) as the UART harness
// links it: time moves only when the code waits or the harness says so, so
// a reply that never comes times out at once instead of after 50 ms. The
// harness is linked with virtual_uart_clock.cpp in place of the core's
// clock.cpp; nothing in the core changes.
#pragma once

#include <cstdint>

namespace quell::fuzz {

std::int64_t virtual_now_ns();
void virtual_advance_us(std::int64_t us);

}  // namespace quell::fuzz
