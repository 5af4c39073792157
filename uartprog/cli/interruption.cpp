#include "uartprog/cli/interruption.h"

#include <pthread.h>
#include <signal.h>

#include "common/stop_signals.h"

namespace quell::uart::cli {

void install_signal_handlers() { stop_signals::install(stop_signals::Later::Ignored); }

int interruption_signal() { return stop_signals::recorded(); }

StopSignalsBlocked::StopSignalsBlocked() {
    const sigset_t set = stop_signals::set();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

StopSignalsBlocked::~StopSignalsBlocked() {
    const sigset_t set = stop_signals::set();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

const char* signal_name(int signal_number) {
    if (const char* name = stop_signals::name(signal_number)) return name;
    return "a signal";
}

}  // namespace quell::uart::cli
