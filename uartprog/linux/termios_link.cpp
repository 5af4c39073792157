// The serial link on POSIX termios. The port is opened non-blocking so that
// reads return at once with whatever has arrived; waits for input sleep in
// poll() instead of spinning.

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include "uartprog/linux/termios_link.h"

#include "uartprog/core/com_link.h"

namespace quell::uart {

namespace {

// What the link changed on one port it holds, kept where
// com_emergency_release can reach it without locks or allocation. Each
// flag is raised before its change is made (undoing a change that never
// happened is harmless) and the descriptor is published last.
struct HeldPort {
    std::atomic<bool> claimed{false};
    std::atomic<int> fd{-1};
    std::atomic<bool> settings_saved{false};
    termios settings{};
    std::atomic<bool> serial_changed{false};
    serial_struct serial{};
    std::atomic<bool> timer_changed{false};
    std::array<char, PATH_MAX> timer_path{};
    std::array<char, 16> timer_value{};
    std::size_t timer_length = 0;
    int (*ioctl)(int, unsigned long, void*) = nullptr;
    int (*tcsetattr)(int, int, const termios*) = nullptr;
    int (*open_attribute)(const char*, int) = nullptr;
};

// More ports than one process holds at once, a production line of boards
// burned side by side included; a link that finds none free keeps its state
// to itself and is released by com_close only. Unused slots cost no memory
// (zero-filled pages never touched).
constexpr std::size_t kHeldPorts = 64;
std::array<HeldPort, kHeldPorts> g_held_ports;

HeldPort* claim_held_port() {
    for (HeldPort& h : g_held_ports) {
        if (!h.claimed.exchange(true)) return &h;
    }
    return nullptr;
}

// Async-signal-safe: system calls on the saved state only. The exclusive
// flag is cleared last, once nothing else is left to put back.
void undo_changes(HeldPort& h, int fd) {
    if (h.serial_changed.load()) (void)h.ioctl(fd, TIOCSSERIAL, &h.serial);
    if (h.timer_changed.load()) {
        const int t = h.open_attribute(h.timer_path.data(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (t >= 0) {
            [[maybe_unused]] const ssize_t n = ::write(t, h.timer_value.data(), h.timer_length);
            ::close(t);
        }
    }
    if (h.settings_saved.load()) (void)h.tcsetattr(fd, TCSANOW, &h.settings);
    (void)h.ioctl(fd, TIOCNXCL, nullptr);
}

void release_held_port(HeldPort& h) {
    h.fd.store(-1);
    h.settings_saved.store(false);
    h.serial_changed.store(false);
    h.timer_changed.store(false);
    h.timer_length = 0;
    h.claimed.store(false);
}

// The kernel's name of the terminal behind a path (/dev/serial/by-id/...
// links included): the last part of the real path.
std::string tty_name_of(const std::string& path) {
    std::array<char, PATH_MAX> real{};
    if (::realpath(path.c_str(), real.data()) == nullptr) return {};
    const char* slash = std::strrchr(real.data(), '/');
    return slash != nullptr ? std::string(slash + 1) : std::string(real.data());
}

// A small decimal number from a sysfs attribute, or -1.
int read_number(const std::string& path, std::string& text) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    std::array<char, 16> buffer{};
    const ssize_t n = ::read(fd, buffer.data(), buffer.size() - 1);
    ::close(fd);
    if (n <= 0) return -1;
    text.assign(buffer.data(), static_cast<std::size_t>(n));
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || value < 0 || value > 255) return -1;
    return static_cast<int>(value);
}

void release_at_exit() { com_emergency_release(); }

class TermiosLink final : public ComLink {
public:
    TermiosLink(TermiosCalls calls, Clock& clock) : calls_(std::move(calls)), clock_(clock) {}
    ~TermiosLink() override { TermiosLink::com_close(); }
    TermiosLink(const TermiosLink&) = delete;
    TermiosLink& operator=(const TermiosLink&) = delete;

    bool com_open(const std::string& name) override {
        failure_ = {};
        // The name goes to open() unchanged; it is the path of the port.
        const int fd = ::open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            failed("open");
            fd_ = -1;
            return false;
        }
        if (isatty(fd) != 1) {
            // A regular file or a directory is no serial port.
            failed("isatty");
            ::close(fd);
            fd_ = -1;
            return false;
        }
        // TIOCEXCL does not bind root, the lock binds everyone who asks for
        // it. It is taken before anything is changed, so a program that
        // finds the port busy leaves the holder's settings and lines alone.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            failed("flock");
            ::close(fd);
            fd_ = -1;
            return false;
        }
        fd_ = fd;
        hung_up_ = false;
        latency_ = {};
        // The lines first, before anything else is asked of the port: the
        // shorter the pulse the open gave them, the likelier a board whose
        // reset or boot pin hangs on them never notices it.
        hold_lines_inactive();
        hold(fd);
        // No other program may open the port while a burn holds it.
        if (calls_.ioctl(fd_, TIOCEXCL, nullptr) != 0) failed("ioctl (TIOCEXCL)");
        configure();
        ask_low_latency(name);
        return true;
    }

    LinkFailure last_failure() const override { return failure_; }
    PortLatency port_latency() const override { return latency_; }

    void com_close() override {
        if (fd_ < 0) return;
        // The exclusive flag belongs to the terminal, not to this descriptor:
        // clear it, or the next open by a normal user fails while anyone
        // else (a simulator) still holds the port. The settings go back to
        // what they were, so a terminal used as the port stays usable.
        held_->fd.store(-1);
        undo_changes(*held_, fd_);
        release_held_port(*held_);
        ::close(fd_);  // and with it the lock
        fd_ = -1;
    }

    void com_write(const std::uint8_t* bytes, std::size_t count) override {
        if (fd_ < 0) return;
        std::size_t done = 0;
        while (done < count) {
            const ssize_t n = ::write(fd_, bytes + done, count - done);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && errno == EAGAIN) {
                // Output buffer full: wait until it drains a little, never
                // longer than a short while so a dead port cannot hang us.
                pollfd p{fd_, POLLOUT, 0};
                const int ready = ::poll(&p, 1, 100);
                if (ready < 0) {
                    failed("poll (POLLOUT)");
                    return;
                }
                if (ready == 0 || (p.revents & (POLLHUP | POLLERR)) != 0) {
                    failed("poll (POLLOUT)", ready == 0 ? ETIMEDOUT : EIO);
                    return;
                }
            } else {
                // The port is gone; the missing reply will tell the caller.
                failed("write", n == 0 ? EIO : errno);
                return;
            }
        }
        wait_until_sent(count);
    }

    int com_read(std::uint8_t* buffer, std::size_t count) override {
        if (fd_ < 0 || count == 0) return 0;
        ssize_t n = 0;
        do {
            n = ::read(fd_, buffer, count);
        } while (n < 0 && errno == EINTR);
        // With VMIN and VTIME at 0 an empty read returns 0, the same as a
        // hung-up line, so only errors are told apart here; com_wait_rx sees
        // the hang-up itself.
        if (n < 0 && errno != EAGAIN) hung_up_ = true;
        return n > 0 ? static_cast<int>(n) : 0;
    }

    void com_purge_rx() override {
        if (fd_ >= 0) (void)tcflush(fd_, TCIFLUSH);
    }

    void com_wait_rx(std::int32_t timeout_us) override {
        if (timeout_us <= 0) return;
        if (fd_ >= 0 && !hung_up_) {
            pollfd p{fd_, POLLIN, 0};
            const timespec ts{timeout_us / 1'000'000, (timeout_us % 1'000'000) * 1000L};
            const int r = ::ppoll(&p, 1, &ts, nullptr);
            if (r <= 0) return;
            if ((p.revents & (POLLHUP | POLLERR | POLLNVAL)) == 0) return;
            // The line is dead: poll would return at once from now on, with
            // or without POLLIN. Sleep out the time instead.
            hung_up_ = true;
        }
        clock_.delay_us(timeout_us);
    }

    Clock& clock() const override { return clock_; }

private:
    // Like waiting for the transmit buffer to empty, so the reply clock
    // starts only once the request is on its way. tcdrain() would do, but it
    // has no time limit: a driver stuck with flow control or a vanished
    // adapter would hold the action forever. So the output queue is watched
    // for at most twice its wire time plus 50 ms, sleeping meanwhile.
    void wait_until_sent(std::size_t count) {
        constexpr std::int32_t kByteUs = 87;  // 10 bits at 115200 baud
        ClockSample t0 = 0;
        clock_.clock_now(t0);
        const std::int32_t limit_us = 50'000 + 2 * kByteUs * static_cast<std::int32_t>(count);
        for (;;) {
            int queued = 0;
            if (calls_.ioctl(fd_, TIOCOUTQ, &queued) != 0) {
                // write() took every byte; a line that drops now (the chip
                // hung up once it had the request) fails the queue's ioctl
                // with EIO. The request left all the same: what follows is
                // no reply, not a request that could not be sent.
                return;
            }
            if (queued <= 0) return;
            ClockSample t1 = 0;
            clock_.clock_now(t1);
            const std::int32_t left = limit_us - Clock::clock_elapsed_us(t0, t1);
            if (left <= 0) {
                failed("ioctl (TIOCOUTQ)", ETIMEDOUT);  // still queued at the limit
                return;
            }
            clock_.delay_us(std::min(left, std::max<std::int32_t>(queued * kByteUs, 100)));
        }
    }

    // DTR and RTS inactive: on many adapters they drive the chip's reset
    // and boot pins. What the link cannot help: on most drivers the open
    // itself raises both (Linux does so for any port whose speed is not
    // B0), before the program can say anything, so they pulse high from
    // the open until here; only the driver could avoid that. A
    // pseudo-terminal has no modem lines at all (ENOTTY).
    void hold_lines_inactive() {
        int lines = TIOCM_DTR | TIOCM_RTS;
        if (calls_.ioctl(fd_, TIOCMBIC, &lines) != 0 && errno != ENOTTY && errno != EINVAL) {
            failed("ioctl (TIOCMBIC)");
        }
    }

    void configure() {
        termios tio{};
        if (calls_.tcgetattr(fd_, &tio) != 0) {
            failed("tcgetattr");
            return;
        }
        held_->settings = tio;
        held_->settings_saved.store(true);
        cfmakeraw(&tio);
        cfsetispeed(&tio, B115200);
        cfsetospeed(&tio, B115200);
        // HUPCL off while the link holds the port: a close with it on has
        // the driver drive DTR and RTS, so a process that ends without
        // putting anything back (killed) would still move the lines. The
        // settings put back at close bring the port's own HUPCL back.
        tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | PARENB | CRTSCTS | HUPCL);
        tio.c_cflag |= CS8 | CLOCAL | CREAD;
        tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK);
        tio.c_cc[VMIN] = 0;
        tio.c_cc[VTIME] = 0;
        if (calls_.tcsetattr(fd_, TCSANOW, &tio) != 0) failed("tcsetattr");
    }

    // Makes the port reachable by com_emergency_release before the first
    // change is made to it.
    void hold(int fd) {
        static std::once_flag at_exit;
        std::call_once(at_exit, [] { (void)std::atexit(release_at_exit); });
        HeldPort* h = claim_held_port();
        if (h == nullptr) {
            own_.claimed.store(true);
            h = &own_;
        }
        h->ioctl = calls_.ioctl;
        h->tcsetattr = calls_.tcsetattr;
        h->open_attribute = calls_.open_attribute;
        held_ = h;
        h->fd.store(fd);
    }

    // Short replies passed on at once: the driver's low-latency flag where
    // it has one, and an FTDI-style latency timer down to 1 ms where it is
    // writable. Neither outcome stops the action; port_latency() tells.
    void ask_low_latency(const std::string& name) {
        serial_struct serial{};
        if (calls_.ioctl(fd_, TIOCGSERIAL, &serial) == 0) {
            if ((static_cast<unsigned>(serial.flags) & ASYNC_LOW_LATENCY) != 0) {
                latency_.serial = PortLatency::Serial::AlreadyLow;
            } else {
                held_->serial = serial;
                held_->serial_changed.store(true);
                serial.flags =
                    static_cast<int>(static_cast<unsigned>(serial.flags) | ASYNC_LOW_LATENCY);
                if (calls_.ioctl(fd_, TIOCSSERIAL, &serial) == 0) {
                    latency_.serial = PortLatency::Serial::Lowered;
                } else {
                    latency_.serial = PortLatency::Serial::Refused;
                    latency_.serial_error = errno;
                    held_->serial_changed.store(false);
                }
            }
        }

        const std::string tty = tty_name_of(name);
        if (tty.empty()) return;
        const std::string path = calls_.sysfs_tty_root + "/" + tty + "/device/latency_timer";
        std::string was;
        const int ms = read_number(path, was);
        if (ms < 0) return;
        latency_.timer_path = path;
        latency_.timer_ms = ms;
        if (ms <= 1) return;
        if (path.size() >= held_->timer_path.size()) {
            latency_.timer_error = ENAMETOOLONG;  // could not be put back: left alone
            return;
        }
        const int t = calls_.open_attribute(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (t < 0) {
            latency_.timer_error = errno;
            return;
        }
        std::memcpy(held_->timer_path.data(), path.c_str(), path.size() + 1);
        std::memcpy(held_->timer_value.data(), was.data(), was.size());
        held_->timer_length = was.size();
        held_->timer_changed.store(true);
        if (::write(t, "1", 1) == 1) {
            latency_.timer_lowered = true;
        } else {
            latency_.timer_error = errno;
        }
        ::close(t);
    }

    void failed(const char* call, int error) { failure_ = {call, error}; }
    void failed(const char* call) { failed(call, errno); }

    TermiosCalls calls_;
    Clock& clock_;
    int fd_ = -1;
    bool hung_up_ = false;
    LinkFailure failure_;
    PortLatency latency_;
    HeldPort own_;
    HeldPort* held_ = &own_;
};

}  // namespace

void com_emergency_release() noexcept {
    for (HeldPort& h : g_held_ports) {
        // Taken, so that a second call (the exit hook after a signal
        // handler) finds nothing left to do.
        const int fd = h.fd.exchange(-1);
        if (fd >= 0) undo_changes(h, fd);
    }
}

int system_open_attribute(const char* path, int flags) { return ::open(path, flags); }

TermiosCalls system_termios_calls() {
    return {
        [](int fd, unsigned long request, void* arg) { return ::ioctl(fd, request, arg); },
        [](int fd, termios* tio) { return ::tcgetattr(fd, tio); },
        [](int fd, int when, const termios* tio) { return ::tcsetattr(fd, when, tio); },
    };
}

std::unique_ptr<ComLink> make_termios_link(const TermiosCalls& calls, Clock& clock) {
    return std::make_unique<TermiosLink>(calls, clock);
}

std::unique_ptr<ComLink> make_termios_link(Clock& clock) {
    return make_termios_link(system_termios_calls(), clock);
}

}  // namespace quell::uart
