// The words for the code a failure record keeps, and what that code says
// happened to the device, for every hint and description of the tools.
//
// What the code is depends on the layer that made the record, and the
// record's call tells which layer that was:
// - an errno value from every POSIX layer (termios, hidraw, libusb), from
//   the simulators on every platform, and from the file layers, which on
//   Windows turn their Win32 codes into errno values (common/errno_win32.h);
//   these name their calls in lower case: "open", "ioctl (TIOCOUTQ)",
//   "set feature", "read fw.bin";
// - on Windows, the Win32 error code GetLastError() gave, from the layers on
//   the Win32 calls (the serial link, the HID transport), which name the
//   Win32 function as Windows spells it: "CreateFileA", "WriteFile",
//   "HidD_SetFeature".
// The C runtime's strerror cannot word the Win32 codes (5 would read
// "Input/output error"), and mingw's words even errno values otherwise
// than glibc ("Unknown error" for ETIMEDOUT).
#pragma once

#include <string>
#include <string_view>

namespace quell {

// What a failure code says happened, as the hints act on it.
enum class FailureKind {
    Other,
    Missing,      // nothing by that name: ENOENT, ERROR_FILE_NOT_FOUND
    Gone,         // it was there and is no longer: unplugged, stopped
    Busy,         // another program holds it
    Denied,       // no permission on it
    TimedOut,     // no answer in time
    Transfer,     // the device refused the request or the transfer failed
    Unsupported,  // the device or its driver takes no such request
};

// An errno value's words as glibc gives them, on every platform, so that a
// failure reads alike on Linux and Windows: "Connection timed out";
// "Unknown error N" for a value without words.
std::string errno_text(int error);

// glibc's words for an errno value of this platform's errno.h, nullptr for
// one it has none for: what errno_text gives where the C runtime's own words
// differ from glibc's.
const char* glibc_errno_words(int error);

// The platform's own error code in words. On Windows the system's message
// for a Win32 code, without its line end and full stop, then the code, which
// is what a search for the failure needs: "The system cannot find the file
// specified (error 2)"; "error N" alone when the system has no words for
// it. On POSIX the platform's code is errno: errno_text.
std::string system_error_text(unsigned long error);

// Whether a failure record with this call keeps the platform's own error
// code rather than an errno value: a Win32 function's name on Windows;
// never on POSIX, where the two are one.
bool keeps_system_code(std::string_view call);

// A failure record's code in words, read as the layer that made it meant it.
std::string failure_code_text(std::string_view call, int code);

// What an errno value, or the platform's own code, says happened.
FailureKind classify_errno(int error);
FailureKind classify_system_error(unsigned long error);

// What a failure record's code says happened, read as its layer meant it.
FailureKind classify_failure(std::string_view call, int code);

}  // namespace quell
