// The serial link under the packet layer: one port at a time, raw bytes,
// reads that never block, and the clock the line's time is kept on. Each
// platform's back end gives the real link (uartprog/linux: termios;
// uartprog/win32: the communications calls) and the list of ports; the
// simulated chip gives one in process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/clock.h"

namespace quell::uart {

class ExchangeObserver;  // uartprog/core/isp.h

// The call that failed last and its code, kept as hidapi keeps them
// ("ioctl (SFEATURE): %s"): the reason behind a port that would not open or a
// request that never left. An empty call when nothing has failed. The code
// is the platform's, from the layer that failed: errno from the termios
// link and the simulated chip's links (on Windows too), the Win32 error
// code from the Win32 link, whose calls are named as Windows names them
// ("CreateFileA", "WriteFile"); common/system_error_text.h words either.
struct LinkFailure {
    std::string call;  // "open", "ioctl (TIOCEXCL)", "tcsetattr", "write", "WriteFile", ...
    int error = 0;     // errno, or GetLastError()'s code for a Win32 call
    bool operator==(const LinkFailure&) const = default;
};

// What the link did at its last open so that short replies are passed on
// at once: a USB serial adapter may hold them back up to its latency timer
// (FTDI's is 16 ms), which over a burn's four thousand replies is a minute.
// Both are put back when the port closes.
struct PortLatency {
    enum class Serial {
        NotOffered,  // no TIOCGSERIAL (a pseudo-terminal, most USB CDC ports)
        AlreadyLow,  // ASYNC_LOW_LATENCY was set before the link came
        Lowered,     // set by the link for the action
        Refused,     // TIOCSSERIAL failed; serial_error says why
    };
    Serial serial = Serial::NotOffered;
    int serial_error = 0;
    // The port's sysfs latency_timer; empty when it has none.
    std::string timer_path;
    int timer_ms = -1;           // as found, once low latency was asked for
    bool timer_lowered = false;  // set to 1 ms for the action
    int timer_error = 0;         // errno when it was above 1 ms and could not be lowered
    bool operator==(const PortLatency&) const = default;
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
    // What the last successful open did about the port's latency; nothing
    // for links that have no such thing.
    virtual PortLatency port_latency() const { return {}; }
    // The clock the line runs on: the exchange's reply time-out and every
    // wait of the burn are measured on it, so a simulated line and its
    // time are one.
    virtual Clock& clock() const = 0;

    // Told of every exchange isp_exchange makes over this link: the link it
    // is handed, not one a wrapper holds. None unless set; not owned.
    void set_exchange_observer(ExchangeObserver* observer) { exchange_observer_ = observer; }
    ExchangeObserver* exchange_observer() const { return exchange_observer_; }

private:
    ExchangeObserver* exchange_observer_ = nullptr;
};

// Serial ports the system knows, as the platform's command line lists them:
// in the system's enumeration order on Linux, by number on Windows (whose
// window takes the registry's own order: uartprog/win32/com_win32.h). Every
// platform's back end defines it.
std::vector<std::string> com_list_ports();

}  // namespace quell::uart
