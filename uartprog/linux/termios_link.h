// The serial link on POSIX termios, and its seam for tests: the system
// calls that no real terminal can be made to fail (locking and configuring
// it, asking for low latency) go through a table, so that a test can fail or
// answer them and see what the link keeps. Every other call is the real one.
#pragma once

#include <termios.h>

#include <memory>
#include <string>

#include "uartprog/core/com_link.h"

namespace quell::uart {

int system_open_attribute(const char* path, int flags);

struct TermiosCalls {
    int (*ioctl)(int fd, unsigned long request, void* arg);
    int (*tcgetattr)(int fd, termios* tio);
    int (*tcsetattr)(int fd, int when, const termios* tio);
    // Where the ports' sysfs folders are (<root>/<name>/device/latency_timer);
    // a test gives a folder of its own.
    std::string sysfs_tty_root = "/sys/class/tty";
    // Opens a sysfs attribute for writing; root may write a test's files
    // whatever their mode, so a test refuses here instead.
    int (*open_attribute)(const char* path, int flags) = system_open_attribute;
};

// The system's own calls.
TermiosCalls system_termios_calls();

// The port on termios, its waits on `clock`.
std::unique_ptr<ComLink> make_termios_link(const TermiosCalls& calls,
                                           Clock& clock = system_clock());
std::unique_ptr<ComLink> make_termios_link(Clock& clock = system_clock());

// Puts back, for every port a termios link of this process holds, what
// the link changed on it: the exclusive flag (it belongs to the terminal
// and outlives the process), the terminal settings, the low-latency flag and
// the latency timer. Async-signal-safe: only plain system calls on state
// saved at open. The descriptors stay open and locked, so call it only on
// the way out of the process: from a handler of a fatal signal before
// re-raising it, or before _exit(). exit() calls it itself (atexit).
void com_emergency_release() noexcept;

}  // namespace quell::uart
