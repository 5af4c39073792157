#include "uartprog/cli/interruption.h"

#include <pthread.h>
#include <signal.h>

#include <csignal>

namespace quell::uart::cli {

namespace {

volatile std::sig_atomic_t g_signal = 0;

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void note_signal(int signal_number) {
    // The first one decides the exit status; a second Ctrl-C while the
    // burn winds down changes nothing.
    if (g_signal == 0) g_signal = signal_number;
}

sigset_t stop_signal_set() {
    sigset_t set;
    sigemptyset(&set);
    for (const int s : kStopSignals) sigaddset(&set, s);
    return set;
}

}  // namespace

void install_signal_handlers() {
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);

    struct sigaction note = {};
    note.sa_handler = note_signal;
    note.sa_mask = stop_signal_set();
    note.sa_flags = SA_RESTART;
    for (const int s : kStopSignals) sigaction(s, &note, nullptr);
}

int interruption_signal() { return g_signal; }

StopSignalsBlocked::StopSignalsBlocked() {
    const sigset_t set = stop_signal_set();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

StopSignalsBlocked::~StopSignalsBlocked() {
    const sigset_t set = stop_signal_set();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

const char* signal_name(int signal_number) {
    switch (signal_number) {
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
        case SIGHUP:
            return "SIGHUP";
        default:
            return "a signal";
    }
}

}  // namespace quell::uart::cli
