// What Windows makes of a port's name, as pure functions: built and tested
// on every platform, used by the Windows build (platform_win32.cpp).
#pragma once

#include <string>
#include <string_view>

namespace quell::uart::cli {

// A board's log file name on Windows. A port's name there holds characters
// no file name may ("\\.\COM5": '\' and, in other names, ':'), and a port's
// own name is a device name: "COM5.log", like "NUL.txt", opens the device
// in any folder, with any extension. So every character Windows refuses in
// a name (< > : " / \ | ? * and the control characters) becomes '_', and a
// name whose part before its first dot is a device name (CON, PRN, AUX,
// NUL, COM0-9, LPT0-9, COM and LPT with a superscript digit, CONIN$,
// CONOUT$, in any case, trailing blanks ignored as Windows ignores them)
// gets a '_' in front: "COM5" -> "_COM5.log", "\\.\COM12" -> "__._COM12.log",
// "board-2" -> "board-2.log".
std::string windows_log_file_name(std::string_view board);

// `text` with ASCII letters in capitals.
std::string ascii_upper(std::string_view text);

}  // namespace quell::uart::cli
