// The serial link on the Win32 communications calls, and what Windows calls
// a port. The link's methods keep the meanings com_link.h gives them; only
// the calls under them differ from the termios link.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "uartprog/core/com_link.h"

namespace quell::uart {

// The name the link hands to CreateFileA for a port name. Users type a port
// as Windows shows it ("COM5", "com12"); CreateFileA finds "COM1" to "COM9"
// by that name but "COM10" and up only under the device namespace, so a COM
// name gets "\\.\" in front. Anything else ("\\.\COM5", "\\.\CNCA0", a
// device path) is passed as typed.
std::string win32_port_path(const std::string& name);

// The port on CreateFileA and the communications calls: exclusive (no
// sharing), 115200 8N1, no flow control, DTR and RTS held inactive. Reads
// never wait; waits for input sleep in a read that gives up when the time
// is over. last_failure() names the Win32 call and its GetLastError():
// "CreateFileA", "GetCommState" (a handle that is no serial port: a file, a
// pipe, the console), "SetCommState", "SetCommTimeouts", "WriteFile",
// "ClearCommError" (ERROR_TIMEOUT: a request still queued when its wait to
// leave was over).
std::unique_ptr<ComLink> make_win32_link(Clock& clock = system_clock());

// Port names in the order the command line's port list shows them: COM
// ports by number (COM2 before COM10), then any other names by their text;
// each name once.
std::vector<std::string> order_port_names(std::vector<std::string> names);

// The ports HKLM\HARDWARE\DEVICEMAP\SERIALCOMM holds, in the registry's
// enumeration order, as the window lists them: each value's data (the port
// name, never the value's name), each name once; values that are no string
// or an empty one are left out. com_list_ports() is these, ordered by
// order_port_names().
std::vector<std::string> registry_port_names();

}  // namespace quell::uart
