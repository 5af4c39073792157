// What only POSIX has of the stop signals: a signal set, for keeping them
// off a thread (Windows delivers its console events on a thread of its own,
// so there is nothing to keep off).
#pragma once

#include <signal.h>

namespace quell::stop_signals {

// SIGINT, SIGTERM and SIGHUP.
sigset_t set();

}  // namespace quell::stop_signals
