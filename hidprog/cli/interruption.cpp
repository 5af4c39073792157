#include "hidprog/cli/interruption.h"

#include <signal.h>

#include <algorithm>
#include <csignal>

namespace quell::hid::cli {

namespace {

volatile std::sig_atomic_t g_signal = 0;

extern "C" void RecordSignal(int signal) { g_signal = signal; }

// A signal that lands between the check and the sleep is seen one slice
// later at most; short enough for a person at the keyboard, long enough to
// cost nothing.
constexpr std::int64_t kSliceMs = 50;

}  // namespace

void InstallSignalHandlers() {
    struct sigaction action {};
    action.sa_handler = RecordSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART keeps standard output's writes whole; the waits do not need
    // EINTR since they look at the record between slices.
    action.sa_flags = static_cast<int>(static_cast<unsigned>(SA_RESTART) | SA_RESETHAND);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
}

int InterruptingSignal() { return g_signal; }

std::string SignalName(int signal) {
    switch (signal) {
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
        case SIGHUP:
            return "SIGHUP";
        default:
            return "signal " + std::to_string(signal);
    }
}

void SetInterruptingSignal(int signal) { g_signal = signal; }

void InterruptibleClock::sleep_ms(std::int64_t ms) {
    const std::int64_t end = inner_.now_ms() + ms;
    for (std::int64_t left = ms; left > 0 && g_signal == 0; left = end - inner_.now_ms()) {
        inner_.sleep_ms(std::min(left, kSliceMs));
    }
}

}  // namespace quell::hid::cli
