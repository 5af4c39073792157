#include "hidprog/cli/interruption.h"

#include <algorithm>

#include "common/stop_signals.h"

namespace quell::hid::cli {

namespace {

// A signal that lands between the check and the sleep is seen one slice
// later at most; short enough for a person at the keyboard, long enough to
// cost nothing.
constexpr std::int64_t kSliceMs = 50;

}  // namespace

void InstallSignalHandlers() { stop_signals::install(stop_signals::Later::SameKindEnds); }

int InterruptingSignal() { return stop_signals::recorded(); }

std::string SignalName(int signal) {
    if (const char* name = stop_signals::name(signal)) return name;
    return "signal " + std::to_string(signal);
}

void SetInterruptingSignal(int signal) { stop_signals::set_recorded(signal); }

void InterruptibleClock::sleep_ms(std::int64_t ms) {
    const std::int64_t end = inner_.now_ms() + ms;
    for (std::int64_t left = ms; left > 0 && stop_signals::recorded() == 0;
         left = end - inner_.now_ms()) {
        inner_.sleep_ms(std::min(left, kSliceMs));
    }
}

}  // namespace quell::hid::cli
