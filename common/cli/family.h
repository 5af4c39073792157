// The rules both programmers' command lines keep alike, for the code past
// their parsers (common/cli/family_options.h declares the options).
#pragma once

namespace quell::cli {

// The speed line after a burn or an update: with -v or on a terminal, never
// with -q.
inline bool speed_line_wanted(bool quiet, int verbose, bool terminal) {
    return !quiet && (verbose > 0 || terminal);
}

}  // namespace quell::cli
