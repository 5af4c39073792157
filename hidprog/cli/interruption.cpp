#include "hidprog/cli/interruption.h"

#include <algorithm>

#include "common/stop_signals.h"

namespace quell::hid::cli {

namespace {

// A signal that lands between the check and the sleep is seen one slice
// later at most; short enough for a person at the keyboard, long enough to
// cost nothing.
constexpr std::int64_t kSliceNs = 50 * kNsPerMs;

}  // namespace

void install_signal_handlers() { stop_signals::install(stop_signals::Later::Ignored); }

int interrupting_signal() { return stop_signals::recorded(); }

std::string signal_name(int signal) {
    if (const char* name = stop_signals::name(signal)) return name;
    return "signal " + std::to_string(signal);
}

void set_interrupting_signal(int signal) { stop_signals::set_recorded(signal); }

void InterruptibleClock::sleep_until_ns(std::int64_t until_ns) {
    for (std::int64_t now = inner_.now_ns(); now < until_ns && stop_signals::recorded() == 0;
         now = inner_.now_ns()) {
        inner_.sleep_until_ns(std::min(until_ns, now + kSliceNs));
    }
}

}  // namespace quell::hid::cli
