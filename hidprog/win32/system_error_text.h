// The system's own words for a Win32 error, for failure records and the
// unreachable list.
#pragma once

#include <string>

namespace quell::hid {

// "Access is denied", without the line end and full stop the system adds;
// empty when the system has no text for the number (in English).
std::string system_error_text(unsigned long error);

}  // namespace quell::hid
