// The window program's command line, as the Qt window takes it: --port
// PATH (repeated), --simulate, --help and --version.
#pragma once

#include <string>
#include <vector>

#include "common/part.h"

namespace quell::uart::win32gui {

struct CommandLine {
    std::vector<std::string> ports;
    bool simulate = false;
    // What to print and end with: the help or the version (status 0), or
    // why the command line was refused (status 1). Empty: start the window.
    std::string text;
    int status = 0;
};

CommandLine parse_command_line(const std::vector<std::string>& arguments, const Part& part,
                               const std::string& program, const std::string& version);

// Writes `text` where a user who started the program can read it: standard
// output (standard error when `error`) when there is one, else a message
// box titled with the program's name.
void show_text(const std::string& text, bool error, const std::string& program);

}  // namespace quell::uart::win32gui
