// How a signal ends an operation without the core knowing about signals:
// the handler only records which signal came; the clock and the transport
// the session runs on look at that record, so every later report fails and
// every wait ends early, and the operation leaves through its own failure
// path, which releases the device.
#pragma once

#include <cstdint>
#include <string>

#include "common/clock.h"

namespace quell::hid::cli {

// SIGINT, SIGTERM and SIGHUP are recorded instead of ending the process
// (the first one decides: a later one, of any kind, changes nothing while
// the operation winds down and releases the device); SIGPIPE and
// SIGXFSZ are ignored, so a closed standard output or a file at the size
// limit shows as a failed write.
void install_signal_handlers();

// The signal that asked the program to stop; 0 while none has.
int interrupting_signal();

// "SIGINT", "SIGTERM", "SIGHUP"; "signal N" for any other.
std::string signal_name(int signal);

// For tests of the wrappers: as if `signal` had arrived (0 clears it).
void set_interrupting_signal(int signal);

// The real clock, with sleeps that end early once a signal came.
class InterruptibleClock final : public Clock {
public:
    explicit InterruptibleClock(Clock& inner) : inner_(inner) {}
    std::int64_t now_ns() const override { return inner_.now_ns(); }
    void sleep_until_ns(std::int64_t until_ns) override;

private:
    Clock& inner_;
};

}  // namespace quell::hid::cli
