// The pseudo-terminal adapter: the master side of a pty pair served by one
// thread. The thread waits in poll() for request bytes, a stop request or
// the time of the next reply piece; short waits for a piece are slept with
// clock_nanosleep on the monotonic clock. Nothing spins. What a request
// does and what a fault makes of its reply is the model's and the shaping's.
#include "uartprog/sim/uart_sim.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "uartprog/sim/boot_loader_model.h"
#include "uartprog/sim/fault_shaping.h"

namespace quell::uartsim {

namespace {

// Waits for a reply piece shorter than this are slept with clock_nanosleep,
// in one wake-up; longer ones (a late reply) are mostly waited in poll() so
// that a stop request is seen meanwhile.
constexpr std::int64_t kSleepThresholdNs = 20'000'000;

void close_fd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

struct UartSim::Impl {
    Impl(SimConfig c, Clock& k)
        : config(std::move(c)), clock(k), model(config), shaper(config.faults) {}

    // Read-only while the thread runs.
    SimConfig config;
    Clock& clock;

    // Shared with the caller's threads, under `mu`.
    mutable std::mutex mu;
    mutable std::condition_variable handled;
    BootLoaderModel model;
    FaultShaper shaper;
    bool dead = false;

    std::string error;
    std::string path;
    int master = -1;
    int slave = -1;  // kept open so the programmer may open and close the port at will
    int wake = -1;   // eventfd: stop()
    std::atomic<bool> stopping{false};
    std::thread thread;

    // The serving thread's own.
    std::deque<std::int64_t> rx_end_ns;  // when each byte the model holds was in
    std::int64_t rx_wire_free_ns = 0;
    std::int64_t tx_wire_free_ns = 0;
    std::int64_t last_rx_ns = 0;
    std::deque<Piece> out;
    bool out_blocked = false;

    bool open_pair();
    void serve();
    void read_input();
    void take_requests(std::int64_t now);
    void schedule(const Bytes& stream, const Shaping& shape, std::int64_t request_end_ns);
    bool write_front();
    void hang_up_line();
    void wait_for_stop() const;
};

bool UartSim::Impl::open_pair() {
    wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
        error = errno_text("eventfd");
        return false;
    }
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0) {
        error = errno_text("posix_openpt");
        return false;
    }
    if (fcntl(master, F_SETFD, FD_CLOEXEC) != 0 || fcntl(master, F_SETFL, O_NONBLOCK) != 0) {
        error = errno_text("fcntl on the master side");
        return false;
    }
    if (grantpt(master) != 0 || unlockpt(master) != 0) {
        error = errno_text("grantpt/unlockpt");
        return false;
    }
    std::array<char, 128> name{};
    if (ptsname_r(master, name.data(), name.size()) != 0) {
        error = errno_text("ptsname_r");
        return false;
    }
    path = name.data();
    slave = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) {
        error = errno_text(("open " + path).c_str());
        return false;
    }
    // Raw from the start: no echo and no line editing may touch a byte
    // before the programmer configures the port itself.
    termios tio{};
    if (tcgetattr(slave, &tio) != 0) {
        error = errno_text("tcgetattr");
        return false;
    }
    cfmakeraw(&tio);
    cfsetispeed(&tio, B115200);
    cfsetospeed(&tio, B115200);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (tcsetattr(slave, TCSANOW, &tio) != 0) {
        error = errno_text("tcsetattr");
        return false;
    }
    return true;
}

void UartSim::Impl::serve() {
    // Wake for a reply piece when it is due, not up to 50 us later: the
    // pacing then costs the line no time beyond the bytes' own.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    while (!stopping.load()) {
        if (master < 0) {  // the line is dead: only a stop is left to wait for
            wait_for_stop();
            continue;
        }
        std::int64_t now = clock.now_ns();
        while (!out.empty() && !out_blocked && out.front().due_ns <= now) {
            if (!write_front()) break;
            if (master < 0) break;
        }
        if (master < 0) continue;
        // A chip looks at the next request only once its reply is out.
        if (out.empty()) {
            take_requests(now);
            if (!out.empty() || master < 0) continue;
        }

        // Either a reply piece is waiting for its time, or an incomplete
        // request for its next bytes (or its time-out), or nothing at all.
        now = clock.now_ns();
        int timeout_ms = -1;
        bool incomplete = false;
        {
            const std::lock_guard lock(mu);
            incomplete = model.incomplete();
        }
        if (!out.empty() && !out_blocked) {
            const std::int64_t due = out.front().due_ns;
            if (due - now < kSleepThresholdNs) {
                if (due > now) clock.sleep_until_ns(due);
                continue;
            }
            // Wake well before it; the rest is slept precisely above.
            timeout_ms = static_cast<int>((due - now - kSleepThresholdNs / 2) / 1'000'000);
        } else if (out.empty() && incomplete) {
            const std::int64_t give_up =
                last_rx_ns + static_cast<std::int64_t>(config.frame_timeout_us) * 1000;
            // Rounded up: never give up before the time.
            timeout_ms =
                give_up <= now ? 0 : static_cast<int>((give_up - now + 999'999) / 1'000'000);
        }
        std::array<pollfd, 2> fds{};
        fds[0].fd = wake;
        fds[0].events = POLLIN;
        fds[1].fd = master;
        fds[1].events = static_cast<short>(POLLIN | (out_blocked ? POLLOUT : 0));
        const int ready = ::poll(fds.data(), fds.size(), timeout_ms);
        if (ready < 0) {
            if (errno == EINTR) continue;
            hang_up_line();  // a line that cannot be watched is as good as gone
            break;
        }
        if (fds[0].revents != 0) continue;  // stop requested
        if ((fds[1].revents & POLLOUT) != 0) out_blocked = false;
        if ((fds[1].revents & POLLIN) != 0) {
            read_input();
        } else if ((fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
            // With our own slave descriptor open the master never hangs up;
            // should it happen anyway, waiting on it again would spin.
            hang_up_line();
        }
    }
}

void UartSim::Impl::wait_for_stop() const {
    pollfd fd{};
    fd.fd = wake;
    fd.events = POLLIN;
    while (!stopping.load()) {
        if (::poll(&fd, 1, -1) < 0 && errno != EINTR) return;
    }
}

void UartSim::Impl::read_input() {
    std::array<std::uint8_t, 4096> buf{};
    for (;;) {
        const ssize_t got = ::read(master, buf.data(), buf.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;  // all read
        if (got <= 0) {
            hang_up_line();  // the line is gone; polling it again would spin
            return;
        }
        const std::int64_t now = clock.now_ns();
        const auto count = static_cast<std::size_t>(got);
        // The pty hands the bytes over at once; on a real line they follow
        // each other at the baud rate, from whenever the line was free.
        const std::int64_t start = config.wire_timing ? std::max(now, rx_wire_free_ns) : now;
        for (std::size_t i = 0; i < count; ++i) {
            rx_end_ns.push_back(config.wire_timing ? start + wire_ns(i + 1) : now);
        }
        if (config.wire_timing) rx_wire_free_ns = start + wire_ns(count);
        last_rx_ns = now;
        const std::lock_guard lock(mu);
        model.receive(buf.data(), count);
    }
}

// Takes requests off the model's input until one has a reply on its way.
// Each is taken, matched against the faults and carried out in one go, so
// that whoever sees it in commands() sees what it did to the flash too.
void UartSim::Impl::take_requests(std::int64_t now) {
    const bool timed_out =
        now - last_rx_ns >= static_cast<std::int64_t>(config.frame_timeout_us) * 1000;
    while (out.empty() && master >= 0) {
        std::optional<Request> request;
        std::int64_t request_end = now;
        Shaping shape;
        std::optional<Bytes> reply;
        {
            const std::lock_guard lock(mu);
            const std::size_t before = model.pending();
            request = model.next_request(timed_out);
            const std::size_t taken = before - model.pending();
            if (request && taken > 0) request_end = rx_end_ns[taken - 1];
            rx_end_ns.erase(rx_end_ns.begin(),
                            rx_end_ns.begin() + static_cast<std::ptrdiff_t>(taken));
            if (!request) return;
            shape = shaper.match(*request);
            if (!shape.swallows()) reply = model.execute(*request);
        }
        if (shape.hang_up) {
            hang_up_line();
        } else if (reply) {
            schedule(shape_reply(std::move(*reply), shape, request->command), shape, request_end);
        }
        handled.notify_all();
    }
}

void UartSim::Impl::schedule(const Bytes& stream, const Shaping& shape,
                             std::int64_t request_end_ns) {
    const std::int64_t start =
        config.wire_timing
            ? std::max(request_end_ns + static_cast<std::int64_t>(config.turnaround_us) * 1000,
                       tx_wire_free_ns)
            : clock.now_ns();
    std::vector<Piece> pieces = plan_pieces(stream, shape, config.wire_timing, start);
    if (!pieces.empty()) tx_wire_free_ns = pieces.back().due_ns;
    for (Piece& p : pieces) out.push_back(std::move(p));
}

// Writes what it can of the front piece; true when all of it went out.
bool UartSim::Impl::write_front() {
    Piece& p = out.front();
    std::size_t done = 0;
    while (done < p.bytes.size()) {
        const ssize_t n = ::write(master, p.bytes.data() + done, p.bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The programmer's side is not taking bytes: wait for room.
            p.bytes.erase(p.bytes.begin(), p.bytes.begin() + static_cast<std::ptrdiff_t>(done));
            out_blocked = true;
            return false;
        }
        hang_up_line();
        return false;
    }
    out.pop_front();
    return true;
}

void UartSim::Impl::hang_up_line() {
    {
        // Marked first, so that whoever sees the line drop sees hung_up() too.
        const std::lock_guard lock(mu);
        dead = true;
        model.clear_input();
    }
    close_fd(master);
    close_fd(slave);
    out.clear();
    rx_end_ns.clear();
}

UartSim::UartSim(SimConfig config, Clock& clock)
    : impl_(std::make_unique<Impl>(std::move(config), clock)) {}

UartSim::~UartSim() { stop(); }

bool UartSim::start() {
    Impl& s = *impl_;
    if (s.thread.joinable()) return true;
    s.error.clear();
    if (!s.open_pair()) {
        close_fd(s.slave);
        close_fd(s.master);
        close_fd(s.wake);
        return false;
    }
    {
        const std::lock_guard lock(s.mu);
        s.dead = false;
        s.model.clear_input();
    }
    s.stopping.store(false);
    s.rx_end_ns.clear();
    s.out.clear();
    s.out_blocked = false;
    s.rx_wire_free_ns = 0;
    s.tx_wire_free_ns = 0;
    s.thread = std::thread([&s] { s.serve(); });
    return true;
}

void UartSim::stop() {
    Impl& s = *impl_;
    if (s.thread.joinable()) {
        s.stopping.store(true);
        const std::uint64_t one = 1;
        while (::write(s.wake, &one, sizeof one) < 0 && errno == EINTR) {
        }
        s.thread.join();
    }
    close_fd(s.slave);
    close_fd(s.master);
    close_fd(s.wake);
}

const std::string& UartSim::error() const { return impl_->error; }

const std::string& UartSim::port_path() const { return impl_->path; }

std::vector<std::uint8_t> UartSim::flash() const {
    const std::lock_guard lock(impl_->mu);
    return impl_->model.flash();
}

void UartSim::set_flash(std::uint32_t address, const std::vector<std::uint8_t>& bytes) {
    const std::lock_guard lock(impl_->mu);
    impl_->model.set_flash(address, bytes);
}

std::vector<ReceivedCommand> UartSim::commands() const {
    const std::lock_guard lock(impl_->mu);
    return impl_->model.commands();
}

int UartSim::bad_requests() const {
    const std::lock_guard lock(impl_->mu);
    return impl_->model.bad_requests();
}

void UartSim::set_info_text(const std::string& text) {
    const std::lock_guard lock(impl_->mu);
    impl_->model.set_info_text(text);
}

int UartSim::unserved_requests() const {
    const std::lock_guard lock(impl_->mu);
    return impl_->model.unserved_requests();
}

int UartSim::finish_count() const {
    const std::lock_guard lock(impl_->mu);
    return impl_->model.finish_count();
}

bool UartSim::hung_up() const {
    const std::lock_guard lock(impl_->mu);
    return impl_->dead;
}

void UartSim::set_faults(std::vector<Fault> faults) {
    const std::lock_guard lock(impl_->mu);
    impl_->shaper.set_faults(std::move(faults));
}

bool UartSim::wait_for_commands(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mu);
    return impl_->handled.wait_for(lock, timeout,
                                   [&] { return impl_->model.commands().size() >= count; });
}

}  // namespace quell::uartsim
