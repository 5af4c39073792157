// The failure codes' words on Windows: the system's own for the Win32 codes
// of the layers on the Win32 calls, glibc's for the errno values of the
// simulators and the files.
#include <windows.h>

#include "common/system_error_text.h"

namespace quell {

namespace {

// The message in the language asked for; empty when the system has none
// there.
std::string message(DWORD error, DWORD language) {
    char text[512] = {};
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, error, language, text, sizeof text, nullptr);
    std::string words(text, length < sizeof text ? length : 0);
    // A hint is one line: the line breaks some messages have inside become
    // spaces, and the line end and full stop they all end with go.
    for (char& c : words) {
        if (c == '\r' || c == '\n') c = ' ';
    }
    while (!words.empty() && (words.back() == ' ' || words.back() == '.')) words.pop_back();
    return words;
}

}  // namespace

std::string errno_text(int error) {
    // The C runtime's words differ from glibc's for half the values (EBUSY
    // "Resource device") and it has none for the newer ones (ETIMEDOUT).
    if (const char* words = glibc_errno_words(error)) return words;
    return "Unknown error " + std::to_string(error);
}

std::string system_error_text(unsigned long error) {
    const auto code = static_cast<DWORD>(error);
    // English as the rest of the tools' words; a system without English
    // messages gives its own language's.
    std::string words = message(code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
    if (words.empty()) words = message(code, 0);
    const std::string number = "error " + std::to_string(error);
    return words.empty() ? number : words + " (" + number + ")";
}

// The Win32 layers name the function that failed as Windows spells it; the
// POSIX names, the simulators' and the files' are all in lower case.
bool keeps_system_code(std::string_view call) {
    return !call.empty() && call.front() >= 'A' && call.front() <= 'Z';
}

FailureKind classify_system_error(unsigned long error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
            return FailureKind::Missing;
        // What the drivers answer once a USB device is pulled out: the
        // serial ones abort what was pending, then call the device not
        // ready or the command unknown to it.
        case ERROR_DEV_NOT_EXIST:
        case ERROR_DEVICE_NOT_CONNECTED:
        case ERROR_DEVICE_REMOVED:
        case ERROR_NOT_READY:
        case ERROR_BAD_COMMAND:
        case ERROR_OPERATION_ABORTED:
            return FailureKind::Gone;
        // A device opens for one handle at a time, and anyone may open it:
        // access denied on a port or a HID device means another program
        // has it, not a want of permission.
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_BUSY:
            return FailureKind::Busy;
        case ERROR_SEM_TIMEOUT:
        case ERROR_TIMEOUT:
        case WAIT_TIMEOUT:
            return FailureKind::TimedOut;
        // "A device attached to the system is not functioning" (a stalled
        // request among others), a CRC error, an I/O error.
        case ERROR_GEN_FAILURE:
        case ERROR_CRC:
        case ERROR_IO_DEVICE:
            return FailureKind::Transfer;
        case ERROR_INVALID_FUNCTION:
        case ERROR_NOT_SUPPORTED:
            return FailureKind::Unsupported;
        default:
            return FailureKind::Other;
    }
}

}  // namespace quell
