// The serial link under the packet layer: one port at a time, raw bytes,
// reads that never block. The termios link is the real one; tests and the
// simulator speak to it through a pseudo-terminal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quell::uart {

// The call that failed last and its errno, kept as hidapi keeps them
// ("ioctl (SFEATURE): %s"): the reason behind a port that would not open or a
// request that never left. An empty call when nothing has failed.
struct LinkFailure {
    std::string call;  // "open", "ioctl (TIOCEXCL)", "tcsetattr", "write", ...
    int error = 0;     // errno
    bool operator==(const LinkFailure&) const = default;
};

class ComLink {
public:
    virtual ~ComLink() = default;

    // true when the port is open at 115200 8N1, raw, no flow control.
    virtual bool com_open(const std::string& name) = 0;
    // Safe when nothing is open.
    virtual void com_close() = 0;
    // Hands every byte to the port, in order, before returning.
    virtual void com_write(const std::uint8_t* bytes, std::size_t count) = 0;
    // Bytes that have already arrived, 0 to count; never waits.
    virtual int com_read(std::uint8_t* buffer, std::size_t count) = 0;
    // Discards input received so far; nothing when no port is open.
    virtual void com_purge_rx() = 0;
    // Sleeps until input may be waiting or timeout_us has passed, whichever
    // comes first. Callers re-check their deadline; this never spins.
    virtual void com_wait_rx(std::int32_t timeout_us) = 0;
    // The last failure to open, configure, lock or write to the port since
    // the last com_open began. Failures the link is told to ignore (the
    // configuration's outcome) are kept here all the same.
    virtual LinkFailure last_failure() const = 0;
};

// The port on POSIX termios.
std::unique_ptr<ComLink> make_termios_link();

// Serial ports the system knows, in its enumeration order.
std::vector<std::string> com_list_ports();

}  // namespace quell::uart
