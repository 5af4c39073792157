// The log routines every part of the programmer writes through.
#pragma once

#include "uartprog/core/sinks.h"

namespace quell::uart {

// printf-style formatting into the log; no length limit.
void log_printf(LogSink& sink, const char* format, ...) __attribute__((format(printf, 2, 3)));

// A finished text, placed at the very end of the log exactly as passed.
void log_append(LogSink& sink, const char* text);

}  // namespace quell::uart
