// Runs one of our programs as a child process and collects what it printed,
// for tests that check a command line byte for byte.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace quell::testing {

struct ProcessResult {
    int exit_code = -1;   // exit status, or -1 when the child did not exit normally
    int term_signal = 0;  // the signal that ended it, if any
    bool timed_out = false;
    std::string out;
    std::string err;
};

struct ProcessOptions {
    std::string working_dir;       // empty: the test's own
    std::vector<std::string> env;  // extra NAME=VALUE entries
    std::chrono::milliseconds timeout{60000};
    std::string stdin_text;  // written to the child's standard input, then closed
};

// argv[0] is the program's path; nothing goes through a shell.
ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {});

}  // namespace quell::testing
