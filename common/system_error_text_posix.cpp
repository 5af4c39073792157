// The failure codes' words on POSIX, where every layer's code is errno.
#include <cstring>

#include "common/system_error_text.h"

namespace quell {

namespace {

// glibc's strerror_r is the GNU one, which returns the words (perhaps its
// own, not the buffer); the XSI one elsewhere fills the buffer or fails.
// strerror itself may share one buffer between the production line's
// threads.
[[maybe_unused]] const char* words_of(int result, const char* buffer) {
    return result == 0 ? buffer : nullptr;
}
[[maybe_unused]] const char* words_of(const char* result, const char*) { return result; }

}  // namespace

std::string errno_text(int error) {
    char buffer[256] = {};
    const char* words = words_of(strerror_r(error, buffer, sizeof buffer), buffer);
    if (words == nullptr || *words == '\0') return "Unknown error " + std::to_string(error);
    return words;
}

std::string system_error_text(unsigned long error) { return errno_text(static_cast<int>(error)); }

bool keeps_system_code(std::string_view) { return false; }

FailureKind classify_system_error(unsigned long error) {
    return classify_errno(static_cast<int>(error));
}

}  // namespace quell
