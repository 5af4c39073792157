// The dialog program's command line on Windows: the Qt dialog's options
// (--device PATH, --simulate, --sim-fault FAULT, --help, --version), read
// the way its parser reads them (--opt VALUE or --opt=VALUE; -h, -?, -v).
#pragma once

#include <string>
#include <vector>

#include "common/part.h"

namespace quell::hid::win32gui {

struct WindowOptions {
    enum class Ask { Dialog, Help, Version, Error };
    Ask ask = Ask::Dialog;
    std::string device;
    bool simulate = false;
    std::vector<std::string> faults;
    // What is wrong, for Ask::Error.
    std::string error;
    // The exit status of an error: 1 for the parser's own (an unknown
    // option, a missing value), 2 for the simulator's switches.
    int status = 0;
};

// The arguments after the program's name.
WindowOptions parse_window_options(const std::vector<std::string>& arguments);

// What --help prints, for the program `name` bound to `part`.
std::string help_text(const std::string& name, const quell::Part& part);

}  // namespace quell::hid::win32gui
