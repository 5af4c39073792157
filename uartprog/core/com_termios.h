// The termios link's seam for tests: the system calls that no real terminal
// can be made to fail (locking and configuring it) go through this table,
// so that a test can fail them and see the reason kept. Every other call is
// the real one.
#pragma once

#include <termios.h>

#include <memory>

#include "uartprog/core/com_link.h"

namespace quell::uart {

struct TermiosCalls {
    int (*ioctl)(int fd, unsigned long request, void* arg);
    int (*tcgetattr)(int fd, termios* tio);
    int (*tcsetattr)(int fd, int when, const termios* tio);
};

// The system's own calls.
TermiosCalls system_termios_calls();

std::unique_ptr<ComLink> make_termios_link(const TermiosCalls& calls);

}  // namespace quell::uart
