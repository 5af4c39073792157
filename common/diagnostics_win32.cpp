// Windows for now writes standard error as it is: a console or a pipe that
// is not read still holds a write up there.

#include <cstdio>

#include "common/diagnostics.h"

namespace quell::diagnostics {

std::FILE* stream() { return stderr; }

void finish(std::string_view /*program*/) { std::fflush(stderr); }

}  // namespace quell::diagnostics
