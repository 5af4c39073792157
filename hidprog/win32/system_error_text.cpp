/*
 * Formats the message into a fixed stack buffer with inserts left unexpanded, since no arguments
 * are passed, then trims the tail one character at a time.
 */
#include "hidprog/win32/system_error_text.h"

#include <windows.h>

namespace quell::hid {

std::string system_error_text(unsigned long error) {
    char text[256] = {};
    const DWORD length =
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
                       MAKELANGID(LANG_ENGLISH, SUBLANG_DEFAULT), text, sizeof text, nullptr);
    // A failed call returns 0, which leaves the string empty.
    std::string words(text, length < sizeof text ? length : 0);
    while (!words.empty() && (words.back() == '\n' || words.back() == '\r' || words.back() == ' ' ||
                              words.back() == '.')) {
        words.pop_back();
    }
    return words;
}

}  // namespace quell::hid
