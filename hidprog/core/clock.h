// Time for the HID programmer's waits (1000 ms connection attempts and
// retries, 100 ms settles). Unit tests run them on a virtual clock; the
// programs and the end-to-end tests on the real one.
#pragma once

#include <cstdint>

namespace quell::hid {

class Clock {
public:
    virtual ~Clock() = default;
    // Milliseconds since an arbitrary start; never goes back.
    virtual std::int64_t now_ms() const = 0;
    // Returns once at least ms milliseconds have passed.
    virtual void sleep_ms(std::int64_t ms) = 0;
};

// The monotonic clock of the machine; sleeps for real.
Clock& system_clock();

// Time that moves only when someone sleeps on it: a 31-second wait takes no
// time at all, and tests read exactly how long the code waited.
class VirtualClock final : public Clock {
public:
    std::int64_t now_ms() const override { return now_; }
    void sleep_ms(std::int64_t ms) override {
        if (ms > 0) now_ += ms;
    }

private:
    std::int64_t now_ = 0;
};

}  // namespace quell::hid
