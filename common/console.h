// The standard streams and the console as every command line sets them up
// and asks about them, one implementation per platform (console_posix.cpp,
// console_win32.cpp).
#pragma once

#include <cstddef>

namespace quell::console {

// Before anything is written. On Windows: standard output and error in
// binary, so that the bytes written reach them as they are (in text mode the
// C runtime writes CR LF for each LF, and output compared with the Linux
// program's would differ), and whether standard error is a console that
// draws ANSI escapes settled. On POSIX there is nothing to change: the
// streams pass bytes as they are and a terminal is asked when it matters.
// Holding the places of standard descriptors closed at start is each
// program's own business, since what a write to them should then give
// differs between them.
void prepare_standard_streams();

// Whether standard error is a terminal that can show a progress bar (its
// carriage returns and ANSI escapes); on Windows as prepare_standard_streams
// found it.
bool stderr_is_terminal();

// Whether standard output is a terminal (on Windows a console), which is
// shown what it is sent rather than keeping it as a file does.
bool stdout_is_terminal();

// How many columns standard error's terminal is wide; 80 when it cannot say.
std::size_t terminal_columns();

}  // namespace quell::console
