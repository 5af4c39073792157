// The serial link on POSIX termios. The port is opened non-blocking so that
// reads return at once with whatever has arrived; waits for input sleep in
// poll() instead of spinning.

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "uartprog/core/clock.h"
#include "uartprog/core/com_link.h"
#include "uartprog/core/com_termios.h"

namespace quell::uart {

namespace {

class TermiosLink final : public ComLink {
public:
    explicit TermiosLink(const TermiosCalls& calls) : calls_(calls) {}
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
        fd_ = fd;
        hung_up_ = false;
        // No other program may open the port while a burn holds it.
        if (calls_.ioctl(fd_, TIOCEXCL, nullptr) != 0) failed("ioctl (TIOCEXCL)");
        configure();
        return true;
    }

    LinkFailure last_failure() const override { return failure_; }

    void com_close() override {
        if (fd_ < 0) return;
        // The exclusive flag belongs to the terminal, not to this descriptor:
        // clear it, or the next open by a normal user fails while anyone
        // else (a simulator) still holds the port.
        (void)calls_.ioctl(fd_, TIOCNXCL, nullptr);
        ::close(fd_);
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
        delay_us(timeout_us);
    }

private:
    // Like waiting for the transmit buffer to empty, so the reply clock
    // starts only once the request is on its way. tcdrain() would do, but it
    // has no time limit: a driver stuck with flow control or a vanished
    // adapter would hold the action forever. So the output queue is watched
    // for at most twice its wire time plus 50 ms, sleeping meanwhile.
    void wait_until_sent(std::size_t count) {
        constexpr std::int32_t kByteUs = 87;  // 10 bits at 115200 baud
        ClockSample t0 = 0;
        clock_now(t0);
        const std::int32_t limit_us = 50'000 + 2 * kByteUs * static_cast<std::int32_t>(count);
        for (;;) {
            int queued = 0;
            if (calls_.ioctl(fd_, TIOCOUTQ, &queued) != 0) {
                failed("ioctl (TIOCOUTQ)");
                return;
            }
            if (queued <= 0) return;
            ClockSample t1 = 0;
            clock_now(t1);
            const std::int32_t left = limit_us - clock_elapsed_us(t0, t1);
            if (left <= 0) {
                failed("ioctl (TIOCOUTQ)", ETIMEDOUT);  // still queued at the limit
                return;
            }
            delay_us(std::min(left, std::max<std::int32_t>(queued * kByteUs, 100)));
        }
    }

    void configure() {
        // Hold DTR and RTS inactive: on many adapters they drive the chip's
        // reset and boot pins. A pseudo-terminal has no modem lines (ENOTTY).
        int lines = TIOCM_DTR | TIOCM_RTS;
        if (calls_.ioctl(fd_, TIOCMBIC, &lines) != 0 && errno != ENOTTY && errno != EINVAL) {
            failed("ioctl (TIOCMBIC)");
        }
        termios tio{};
        if (calls_.tcgetattr(fd_, &tio) != 0) {
            failed("tcgetattr");
            return;
        }
        cfmakeraw(&tio);
        cfsetispeed(&tio, B115200);
        cfsetospeed(&tio, B115200);
        tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | PARENB | CRTSCTS);
        tio.c_cflag |= CS8 | CLOCAL | CREAD;
        tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK);
        tio.c_cc[VMIN] = 0;
        tio.c_cc[VTIME] = 0;
        if (calls_.tcsetattr(fd_, TCSANOW, &tio) != 0) failed("tcsetattr");
    }

    void failed(const char* call, int error) { failure_ = {call, error}; }
    void failed(const char* call) { failed(call, errno); }

    TermiosCalls calls_;
    int fd_ = -1;
    bool hung_up_ = false;
    LinkFailure failure_;
};

}  // namespace

TermiosCalls system_termios_calls() {
    return {
        [](int fd, unsigned long request, void* arg) { return ::ioctl(fd, request, arg); },
        [](int fd, termios* tio) { return ::tcgetattr(fd, tio); },
        [](int fd, int when, const termios* tio) { return ::tcsetattr(fd, when, tio); },
    };
}

std::unique_ptr<ComLink> make_termios_link(const TermiosCalls& calls) {
    return std::make_unique<TermiosLink>(calls);
}

std::unique_ptr<ComLink> make_termios_link() { return make_termios_link(system_termios_calls()); }

}  // namespace quell::uart
