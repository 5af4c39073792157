// Runs one of our programs as a child process and collects what it printed,
// for tests that check a command line byte for byte.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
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
    // The rest are POSIX's (the Windows half refuses them). Standard output
    // to this file, made or emptied, instead of collected in `out`.
    std::string stdout_path;
    // The child's limit on the size of the files it writes (RLIMIT_FSIZE),
    // with SIGXFSZ at its default whatever the test runner's, as `ulimit -f`
    // or `prlimit --fsize` leaves a program.
    std::optional<std::uint64_t> file_size_limit;
    // Standard error a pipe of one page (4096 bytes) nobody reads while the
    // child runs, as `2>&1 >/dev/null | sleep 15` leaves a program; what it
    // holds is read once the child has ended.
    bool stderr_unread = false;
    // `signal` sent to the child once, when the unread standard error holds
    // `signal_when_stderr_holds` bytes (most of the page: a write waits soon).
    int signal = 0;
    std::size_t signal_when_stderr_holds = 0;
};

// argv[0] is the program's path; nothing goes through a shell.
ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {});

}  // namespace quell::testing
