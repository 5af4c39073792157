// SIGINT, SIGTERM and SIGHUP during an action (on Windows the console's
// Ctrl-C, Ctrl-Break, close and shutdown, recorded as signals: see
// common/stop_signals_win32.cpp): the handler only notes the
// signal; the guarded link sees it at the next exchange and the action ends
// by its own failure path, so the port is restored and closed as after any
// other failure. Nothing here knows about ports or burns.
#pragma once

namespace quell::uart::cli {

// Installs the handlers (and ignores SIGPIPE and SIGXFSZ: a closed output or
// a file at the size limit is seen as a failed write, not a death half-way
// through a burn).
void install_signal_handlers();

// The first stop signal received, or 0.
int interruption_signal();

// Keeps the stop signals off threads started meanwhile (the simulated
// chip's), so the handler runs on the thread that acts on it and the
// simulator's own waits are never cut short. Nothing on Windows, whose
// console events come on a thread of their own.
class StopSignalsBlocked {
public:
    StopSignalsBlocked();
    ~StopSignalsBlocked();
    StopSignalsBlocked(const StopSignalsBlocked&) = delete;
    StopSignalsBlocked& operator=(const StopSignalsBlocked&) = delete;
};

// "SIGINT", "SIGTERM", "SIGHUP" (and on Windows "SIGBREAK").
const char* signal_name(int signal_number);

}  // namespace quell::uart::cli
