// What only POSIX has of the stop signals: a signal set, for keeping them
// off a thread (Windows delivers its console events on a thread of its own,
// so there is nothing to keep off).
#pragma once

#include <signal.h>

namespace quell::stop_signals {

// SIGINT, SIGTERM and SIGHUP.
sigset_t set();

// The read end of a pipe that gets a byte each time the handler runs, for a
// program whose thread sleeps in an event loop (a window's) and must wake to
// act on the record at once. Made on the first call, non-blocking, closed on
// exec; the same descriptor every time after; -1 when no pipe could be made.
// The handler writes to it only once it exists: a signal before that is only
// recorded, so look at recorded() once the descriptor is watched.
int wake_descriptor();

}  // namespace quell::stop_signals
