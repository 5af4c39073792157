#include "uartprog/core/log.h"

#include <cstdarg>
#include <cstdio>
#include <string>

namespace quell::uart {

void log_append(LogSink& sink, const char* text) { sink.log_append(text); }

void log_printf(LogSink& sink, const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list measure;
    va_copy(measure, args);
    // Measure first, then format into a buffer of exactly that size: no
    // text is ever cut, however long. `measure` is a va_copy of the started
    // `args`; the analyzer does not model va_copy into x86-64's array-typed
    // va_list and takes it for uninitialised.
    // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized)
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length > 0) {
        std::string text(static_cast<std::size_t>(length), '\0');
        std::vsnprintf(text.data(), text.size() + 1, format, args);
        sink.log_append(text);
    }
    va_end(args);
}

}  // namespace quell::uart
