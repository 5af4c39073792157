#include "common/stop_signals.h"

#include <csignal>

namespace quell::stop_signals {

namespace {

volatile std::sig_atomic_t g_signal = 0;

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void record_first(int signal_number) {
    if (g_signal == 0) g_signal = signal_number;
}

extern "C" void record_latest(int signal_number) { g_signal = signal_number; }

}  // namespace

void install(Later later) {
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);

    // SA_RESTART keeps standard output's writes whole: the programs look at
    // the record, not at EINTR.
    struct sigaction action = {};
    if (later == Later::Ignored) {
        action.sa_handler = record_first;
        // No stop signal may land between the handler's check and its store.
        action.sa_mask = set();
        action.sa_flags = SA_RESTART;
    } else {
        action.sa_handler = record_latest;
        sigemptyset(&action.sa_mask);
        // A second Ctrl-C still ends a program that does not stop soon enough.
        action.sa_flags = static_cast<int>(static_cast<unsigned>(SA_RESTART) | SA_RESETHAND);
    }
    for (const int s : kStopSignals) sigaction(s, &action, nullptr);
}

int recorded() { return g_signal; }

void set_recorded(int signal_number) { g_signal = signal_number; }

sigset_t set() {
    sigset_t signals;
    sigemptyset(&signals);
    for (const int s : kStopSignals) sigaddset(&signals, s);
    return signals;
}

const char* name(int signal_number) {
    switch (signal_number) {
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
        case SIGHUP:
            return "SIGHUP";
        default:
            return nullptr;
    }
}

}  // namespace quell::stop_signals
