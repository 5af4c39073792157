#include "uartprog/cli/interruption.h"

#include "common/stop_signals.h"

namespace quell::uart::cli {

void install_signal_handlers() { stop_signals::install(stop_signals::Later::Ignored); }

int interruption_signal() { return stop_signals::recorded(); }

// StopSignalsBlocked is the platform's (platform_posix.cpp, platform_win32.cpp).

const char* signal_name(int signal_number) {
    if (const char* name = stop_signals::name(signal_number)) return name;
    return "a signal";
}

}  // namespace quell::uart::cli
