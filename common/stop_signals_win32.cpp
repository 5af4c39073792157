// Windows has no stop signals: a console program gets control events
// instead, each on a thread the system starts for it. They are recorded as
// the signal a POSIX program would have had, so the programs' exit
// statuses and texts stay those of their Linux builds:
//   Ctrl-C                      SIGINT
//   Ctrl-Break                  SIGBREAK (the C runtime's own name for it)
//   the console window closed   SIGHUP, as a terminal that hangs up
//   the system shutting down    SIGTERM, as an init system sends it
// A user logging off is left to the system's default: an interactive
// program is ended with the session anyway, and a program run as a service
// hears of every user's logoff, which is no reason to stop a burn.

#include <windows.h>

#include <atomic>
#include <csignal>

#include "common/stop_signals.h"

namespace quell::stop_signals {

namespace {

// Written on the event's thread, read by every thread of the program.
std::atomic<int> g_signal{0};
static_assert(std::atomic<int>::is_always_lock_free);
std::atomic<Later> g_later{Later::Ignored};

// POSIX's numbers: mingw's signal.h has no SIGHUP outside _POSIX.
constexpr int kHangUp = 1;

int signal_of(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
            return SIGINT;
        case CTRL_BREAK_EVENT:
            return SIGBREAK;
        case CTRL_CLOSE_EVENT:
            return kHangUp;
        case CTRL_SHUTDOWN_EVENT:
            return SIGTERM;
        default:
            return 0;
    }
}

BOOL WINAPI on_console_event(DWORD event) {
    const int signal_number = signal_of(event);
    if (signal_number == 0) return FALSE;
    if (g_later.load() == Later::Ignored) {
        int none = 0;
        g_signal.compare_exchange_strong(none, signal_number);
    } else {
        // A second one of the same kind: the system's default handler ends
        // the process, as a second Ctrl-C does on Linux.
        if (g_signal.load() == signal_number) return FALSE;
        g_signal.store(signal_number);
    }
    if (event == CTRL_CLOSE_EVENT || event == CTRL_SHUTDOWN_EVENT) {
        // The system ends the process as soon as this returns. Holding on
        // gives the program the time it has left (some seconds, the
        // system's limit) to stop at its next exchange and close its port;
        // the process ending takes this thread with it.
        Sleep(INFINITE);
    }
    return TRUE;
}

}  // namespace

void install(Later later) {
    g_later.store(later);
    // Windows has no SIGPIPE: a write to a pipe whose reader is gone fails
    // by itself, which is what the programs want.
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

int recorded() { return g_signal.load(); }

void set_recorded(int signal_number) { g_signal.store(signal_number); }

// The console's events come on a thread the system starts for each.
KeptOffNewThreads::KeptOffNewThreads() = default;
KeptOffNewThreads::~KeptOffNewThreads() = default;

const char* name(int signal_number) {
    switch (signal_number) {
        case SIGINT:
            return "SIGINT";
        case SIGBREAK:
            return "SIGBREAK";
        case kHangUp:
            return "SIGHUP";
        case SIGTERM:
            return "SIGTERM";
        default:
            return nullptr;
    }
}

}  // namespace quell::stop_signals
