// SIGINT, SIGTERM and SIGHUP asking a command line program to stop (on
// Windows the console's control events, recorded as those signals): the
// handler only records the signal, and the program looks at the record where
// it can leave by its own failure path. SIGPIPE and SIGXFSZ are ignored, so
// a closed standard output or a file at the size limit shows as a failed
// write rather than a death half-way through an operation.
#pragma once

#include <signal.h>

namespace quell::stop_signals {

// What a later stop signal does while the recorded one is being acted on.
enum class Later {
    // Nothing: the first one decides, and a second Ctrl-C while the
    // operation winds down changes nothing.
    Ignored,
    // A second one of the same kind ends the process at once, as usual; one
    // of another kind is recorded in its place.
    SameKindEnds,
};

void install(Later later);

// The recorded signal; 0 while none has come.
int recorded();

// For tests: as if `signal_number` had come (0 clears it).
void set_recorded(int signal_number);

// "SIGINT", "SIGTERM", "SIGHUP" (on Windows "SIGBREAK" too: stop_signals_win32.cpp
// says which console event is which); nullptr for any other.
const char* name(int signal_number);

// While it lives, threads started by this thread never take a stop signal:
// the signals land on the threads that were there before (the main thread
// of a production line, which waits for the boards), where the handler sees
// all those that came together. On POSIX the signals are blocked here, and
// a new thread inherits that; Windows's console events come on threads of
// their own, so there is nothing to keep off.
class KeptOffNewThreads {
public:
    KeptOffNewThreads();
    ~KeptOffNewThreads();
    KeptOffNewThreads(const KeptOffNewThreads&) = delete;
    KeptOffNewThreads& operator=(const KeptOffNewThreads&) = delete;
};

}  // namespace quell::stop_signals
