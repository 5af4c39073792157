// Standard output made ready for the report, one implementation per
// platform (standard_output_posix.cpp, standard_output_win32.cpp).
#pragma once

namespace crcsum {

// Sets standard output up so that a report that cannot be written shows as
// a failed write (never as a silent death, never as bytes changed on the
// way) and nothing else is written in its place. False when there is no
// standard output at all: no report can reach anybody.
bool PrepareStandardOutput();

}  // namespace crcsum
