// The window program from its application's start to its end, for main()
// and for the tests that run the program's own code as a process with a
// hand of their own on the window: the stop signals heard, the simulated
// chip started when asked for, the window made and shown as MainForm, the
// message loop, and the program's exit status.
#pragma once

#include "common/part.h"
#include "uartprog/gui/main.h"

struct TWindowProgramOptions {
    TMainForm::Options form;
    // The simulated chip on a pseudo-terminal, at the wire's pace, its port
    // selected (--simulate).
    bool simulate = false;
};

// Runs the window until it goes; the TApplication must exist. Returns 0
// after a close, 1 when the simulated chip could not be started, and
// 128 + n after a stop by signal n (SIGINT, SIGTERM, SIGHUP: the window
// ends at once when idle, else once the action has stopped at its next
// exchange and given the port back; its INI is saved as on a close).
int run_window_program(const quell::Part& part, TWindowProgramOptions options);
