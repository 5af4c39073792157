// The simulated serial boot loader: a pseudo-terminal pair whose master side
// is served by one thread. The thread waits in poll() for request bytes, a
// stop request or the time of the next reply piece; short waits for a piece
// are slept with clock_nanosleep on the monotonic clock. Nothing spins.
#include "uartprog/sim/uart_sim.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <time.h>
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

namespace quell::uartsim {

namespace {

constexpr std::uint8_t kHeader = 0x0F;
constexpr std::uint8_t kRequest = 0x01;
constexpr std::uint8_t kReply = 0x02;
constexpr std::size_t kShortFrame = 6;
constexpr std::size_t kAddressedFrame = 13;  // plus the data of a program frame
constexpr std::size_t kLongestFrame = 141;
constexpr std::size_t kInfoSize = 32;
constexpr std::uint32_t kPageSize = 2048;
// What the programmer addresses, and page-erases up to, on either part.
constexpr std::int32_t kAddressSpace = 0x10000;

constexpr std::uint8_t kEraseChip = 0xA7;
constexpr std::uint8_t kProgram = 0xA8;
constexpr std::uint8_t kFinish = 0xA9;
constexpr std::uint8_t kRead = 0xAA;
constexpr std::uint8_t kErasePage = 0xAB;
constexpr std::uint8_t kGetInfo = 0xAF;

// Reply bytes 2 to 4, which the host does not examine: the command code, a
// status (0, done) and the payload length.
constexpr std::uint8_t kStatusDone = 0x00;

// On the wire every byte takes 10 bits (start, 8 data, stop) at 115200 baud.
constexpr std::int64_t kBitsPerByte = 10;
constexpr std::int64_t kBaud = 115200;
constexpr std::int64_t kNsPerSecond = 1'000'000'000;
// With wire timing a reply goes out in pieces of this many bytes, each
// released when its last byte would have crossed the wire.
constexpr std::size_t kWirePiece = 16;
// Waits for a reply piece shorter than this are slept with clock_nanosleep,
// in one wake-up; longer ones (a late reply) are mostly waited in poll() so
// that a stop request is seen meanwhile.
constexpr std::int64_t kSleepThresholdNs = 20'000'000;

std::int64_t wire_ns(std::size_t bytes) {
    // Rounded up: a byte is never delivered before it could have arrived.
    const std::int64_t bits = static_cast<std::int64_t>(bytes) * kBitsPerByte;
    return (bits * kNsPerSecond + kBaud - 1) / kBaud;
}

std::int64_t now_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * kNsPerSecond + ts.tv_nsec;
}

void sleep_until(std::int64_t when_ns) {
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(when_ns / kNsPerSecond);
    ts.tv_nsec = static_cast<long>(when_ns % kNsPerSecond);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

std::uint8_t sum8(const std::uint8_t* bytes, std::size_t count) {
    unsigned sum = 0;
    for (std::size_t i = 0; i < count; ++i) sum += bytes[i];
    return static_cast<std::uint8_t>(sum & 0xFFu);
}

std::uint32_t be32(const std::uint8_t* bytes) {
    return (static_cast<std::uint32_t>(bytes[0]) << 24) | (static_cast<std::uint32_t>(bytes[1]) << 16) |
           (static_cast<std::uint32_t>(bytes[2]) << 8) | static_cast<std::uint32_t>(bytes[3]);
}

void close_fd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

std::string errno_text(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

// What the matching faults make of one request.
struct Shaping {
    bool no_reply = false;
    bool hang_up = false;
    bool wrong_header = false;
    bool wrong_checksum = false;
    std::size_t short_by = 0;
    std::size_t split_piece = 0;  // 0: not split
    std::int64_t late_ns = 0;
    std::size_t noise_before = 0;
    std::size_t noise_after = 0;
    std::vector<std::uint32_t> corrupt;  // flash addresses read back inverted
};

// Junk on the line: a fixed pattern that never starts with a header byte.
std::vector<std::uint8_t> noise(std::size_t count) {
    static constexpr std::array<std::uint8_t, 8> kPattern{0x55, 0xAA, 0x00, 0xFF, 0x3C, 0xC3, 0x81, 0x7E};
    std::vector<std::uint8_t> bytes(count);
    for (std::size_t i = 0; i < count; ++i) bytes[i] = kPattern[i % kPattern.size()];
    return bytes;
}

struct Piece {
    std::vector<std::uint8_t> bytes;
    std::int64_t due_ns = 0;
};

}  // namespace

struct UartSim::Impl {
    explicit Impl(SimConfig c) : config(std::move(c)) {
        flash.assign(config.flash_size, 0xFF);
        fault_seen.assign(config.faults.size(), 0);
    }

    // Set before the thread starts and read-only while it runs.
    bool wire_timing = false;
    std::int64_t turnaround_ns = 0;
    std::int64_t frame_timeout_ns = 0;
    std::uint32_t flash_size = 0;
    bool acknowledge_out_of_range = false;

    // Shared with the caller's threads, under `mu`.
    mutable std::mutex mu;
    mutable std::condition_variable handled;
    SimConfig config;
    std::vector<std::uint8_t> flash;
    std::vector<ReceivedCommand> commands;
    std::vector<int> fault_seen;
    int bad = 0;
    int unserved = 0;
    int finishes = 0;
    bool dead = false;

    std::string error;
    std::string path;
    int master = -1;
    int slave = -1;  // kept open so the programmer may open and close the port at will
    int wake = -1;   // eventfd: stop()
    std::atomic<bool> stopping{false};
    std::thread thread;

    // The serving thread's own.
    enum class Hunt { Clean, AfterReject, InGarbage };
    std::vector<std::uint8_t> rx;
    std::vector<std::int64_t> rx_end_ns;  // when each byte's last bit was in
    std::int64_t rx_wire_free_ns = 0;
    std::int64_t tx_wire_free_ns = 0;
    std::int64_t last_rx_ns = 0;
    Hunt hunt = Hunt::Clean;
    bool partial = false;  // rx ends in an incomplete request
    std::deque<Piece> out;
    bool out_blocked = false;

    bool open_pair();
    void serve();
    void read_input();
    void parse_input(std::int64_t now);
    void note_garbage();
    void note_reject();
    void handle_frame(const std::uint8_t* frame, std::size_t length, std::int64_t request_end_ns);
    std::optional<std::vector<std::uint8_t>> execute(const ReceivedCommand& cmd, std::size_t length);
    Shaping match_faults(const ReceivedCommand& cmd, std::size_t length);
    void schedule(std::vector<std::uint8_t> reply, const Shaping& shape, std::int64_t request_end_ns);
    bool write_front();
    void hang_up_line();
    void wait_for_stop();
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
        std::int64_t now = now_ns();
        while (!out.empty() && !out_blocked && out.front().due_ns <= now) {
            if (!write_front()) break;
            if (master < 0) break;
        }
        if (master < 0) continue;
        if (out.empty()) {
            parse_input(now);
            if (!out.empty() || master < 0) continue;
        }

        // Either a reply piece is waiting for its time, or an incomplete
        // request for its next bytes (or its time-out), or nothing at all.
        now = now_ns();
        int timeout_ms = -1;
        if (!out.empty() && !out_blocked) {
            const std::int64_t due = out.front().due_ns;
            if (due - now < kSleepThresholdNs) {
                if (due > now) sleep_until(due);
                continue;
            }
            // Wake well before it; the rest is slept precisely above.
            timeout_ms = static_cast<int>((due - now - kSleepThresholdNs / 2) / 1'000'000);
        } else if (out.empty() && partial) {
            const std::int64_t give_up = last_rx_ns + frame_timeout_ns;
            // Rounded up: never give up before the time.
            timeout_ms = give_up <= now ? 0 : static_cast<int>((give_up - now + 999'999) / 1'000'000);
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

void UartSim::Impl::wait_for_stop() {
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
        const std::int64_t now = now_ns();
        const auto count = static_cast<std::size_t>(got);
        // The pty hands the bytes over at once; on a real line they follow
        // each other at the baud rate, from whenever the line was free.
        const std::int64_t start = wire_timing ? std::max(now, rx_wire_free_ns) : now;
        for (std::size_t i = 0; i < count; ++i) {
            rx.push_back(buf[i]);
            rx_end_ns.push_back(wire_timing ? start + wire_ns(i + 1) : now);
        }
        if (wire_timing) rx_wire_free_ns = start + wire_ns(count);
        last_rx_ns = now;
    }
}

void UartSim::Impl::note_garbage() {
    if (hunt == Hunt::Clean) {
        std::lock_guard lock(mu);
        ++bad;
    }
    hunt = Hunt::InGarbage;
}

void UartSim::Impl::note_reject() {
    {
        std::lock_guard lock(mu);
        ++bad;
    }
    hunt = Hunt::AfterReject;
}

// Takes complete requests off the front of rx, hunting for a header over
// anything that is not one. Stops after a request whose reply is queued: the
// next one is looked at when that reply is out, as a chip would.
void UartSim::Impl::parse_input(std::int64_t now) {
    partial = false;
    std::size_t i = 0;
    while (i < rx.size() && out.empty() && master >= 0) {
        const std::size_t skip_from = i;
        while (i < rx.size() && !(rx[i] == kHeader && (i + 1 == rx.size() || rx[i + 1] == kRequest))) ++i;
        if (i > skip_from) note_garbage();
        if (i == rx.size()) break;

        const std::size_t have = rx.size() - i;
        const bool timed_out = now - last_rx_ns >= frame_timeout_ns;
        if (have < 3 || have < rx[i + 2]) {
            const bool length_bad = have >= 3 && (rx[i + 2] < kShortFrame || rx[i + 2] > kLongestFrame);
            if (!length_bad) {
                if (!timed_out) {
                    partial = true;
                    break;
                }
                note_reject();  // given up: its bytes stopped coming
                ++i;
                continue;
            }
        }
        const std::size_t length = rx[i + 2];
        if (length < kShortFrame || length > kLongestFrame || sum8(&rx[i], length - 1) != rx[i + length - 1]) {
            note_reject();
            ++i;
            continue;
        }
        hunt = Hunt::Clean;
        const std::vector<std::uint8_t> frame(rx.begin() + static_cast<std::ptrdiff_t>(i),
                                              rx.begin() + static_cast<std::ptrdiff_t>(i + length));
        const std::int64_t request_end = rx_end_ns[i + length - 1];
        i += length;
        handle_frame(frame.data(), length, request_end);
    }
    if (master < 0) return;  // hung up: rx is gone already
    rx.erase(rx.begin(), rx.begin() + static_cast<std::ptrdiff_t>(i));
    rx_end_ns.erase(rx_end_ns.begin(), rx_end_ns.begin() + static_cast<std::ptrdiff_t>(i));
}

void UartSim::Impl::handle_frame(const std::uint8_t* frame, std::size_t length, std::int64_t request_end_ns) {
    ReceivedCommand cmd;
    cmd.code = frame[3];
    cmd.selector = frame[4];
    if (length >= kAddressedFrame) {
        cmd.count = frame[5];
        cmd.address = be32(frame + 8);
        cmd.data.assign(frame + 12, frame + length - 1);
    }

    Shaping shape;
    std::optional<std::vector<std::uint8_t>> reply;
    {
        std::lock_guard lock(mu);
        commands.push_back(cmd);
        shape = match_faults(cmd, length);
        if (!shape.no_reply && !shape.hang_up) {
            reply = execute(cmd, length);
            if (!reply) ++unserved;
        }
    }
    if (shape.hang_up) {
        hang_up_line();
    } else if (reply) {
        for (const std::uint32_t address : shape.corrupt) {
            const std::size_t at = 5 + (address - cmd.address);
            if (at + 1 < reply->size()) (*reply)[at] = static_cast<std::uint8_t>(~(*reply)[at]);
        }
        reply->back() = sum8(reply->data(), reply->size() - 1);
        schedule(std::move(*reply), shape, request_end_ns);
    }
    handled.notify_all();
}

// Under `mu`. Counts the request against every fault it matches and returns
// what the faults that fire make of it.
Shaping UartSim::Impl::match_faults(const ReceivedCommand& cmd, std::size_t length) {
    Shaping shape;
    for (std::size_t n = 0; n < config.faults.size(); ++n) {
        const Fault& f = config.faults[n];
        if (f.command != -1 && f.command != cmd.code) continue;
        if (f.kind == FaultKind::CorruptReadBack) {
            const bool covers = cmd.code == kRead && length == kAddressedFrame && f.address >= cmd.address &&
                                static_cast<std::uint64_t>(f.address) < static_cast<std::uint64_t>(cmd.address) +
                                                                            static_cast<std::uint64_t>(cmd.count);
            if (!covers) continue;
        }
        ++fault_seen[n];
        if (f.occurrence != 0 && fault_seen[n] != f.occurrence) continue;
        const auto value = static_cast<std::size_t>(std::max(f.value, 0));
        switch (f.kind) {
            case FaultKind::SplitReply: shape.split_piece = std::max<std::size_t>(value, 1); break;
            case FaultKind::LateReply: shape.late_ns += static_cast<std::int64_t>(value) * 1000; break;
            case FaultKind::NoiseBeforeReply: shape.noise_before += std::max<std::size_t>(value, 1); break;
            case FaultKind::NoiseAfterReply: shape.noise_after += std::max<std::size_t>(value, 1); break;
            case FaultKind::WrongHeader: shape.wrong_header = true; break;
            case FaultKind::WrongChecksum: shape.wrong_checksum = true; break;
            case FaultKind::ShortReply: shape.short_by += std::max<std::size_t>(value, 1); break;
            case FaultKind::NoReply: shape.no_reply = true; break;
            case FaultKind::HangUp: shape.hang_up = true; break;
            case FaultKind::CorruptReadBack: shape.corrupt.push_back(f.address); break;
        }
    }
    return shape;
}

// Under `mu`. The reply with a placeholder checksum, or nullopt for a
// request that cannot be served (it gets no reply).
std::optional<std::vector<std::uint8_t>> UartSim::Impl::execute(const ReceivedCommand& cmd, std::size_t length) {
    std::vector<std::uint8_t> payload;
    const std::uint64_t address = cmd.address;
    const auto count = static_cast<std::uint64_t>(cmd.count);
    const bool short_frame = length == kShortFrame;
    switch (cmd.code) {
        case kEraseChip:
            if (!short_frame) return std::nullopt;
            std::fill(flash.begin(), flash.end(), 0xFF);
            break;
        case kFinish:
            if (!short_frame) return std::nullopt;
            ++finishes;
            break;
        case kGetInfo:
            if (!short_frame) return std::nullopt;
            payload.assign(kInfoSize, 0x00);
            std::copy_n(config.info_text.begin(), std::min(config.info_text.size(), kInfoSize), payload.begin());
            break;
        case kProgram:
            if (length != kAddressedFrame + count) return std::nullopt;
            if (address + count > flash_size) {
                if (!acknowledge_out_of_range) return std::nullopt;
                break;
            }
            // Programming can only clear bits: each byte ends up as the AND of
            // what was there and what was sent, as on the real flash.
            for (std::size_t k = 0; k < count; ++k) flash[address + k] &= cmd.data[k];
            break;
        case kRead:
            if (length != kAddressedFrame) return std::nullopt;
            if (address + count > flash_size && !acknowledge_out_of_range) return std::nullopt;
            payload.assign(count, 0xFF);
            for (std::size_t k = 0; k < count; ++k)
                if (address + k < flash_size) payload[k] = flash[address + k];
            break;
        case kErasePage: {
            if (length != kAddressedFrame) return std::nullopt;
            if (address >= flash_size) {
                if (!acknowledge_out_of_range) return std::nullopt;
                break;
            }
            const std::uint64_t first = address / kPageSize * kPageSize;
            const std::uint64_t end = std::min<std::uint64_t>(first + kPageSize, flash_size);
            std::fill(flash.begin() + static_cast<std::ptrdiff_t>(first),
                      flash.begin() + static_cast<std::ptrdiff_t>(end), 0xFF);
            break;
        }
        default:
            return std::nullopt;
    }
    std::vector<std::uint8_t> reply;
    reply.reserve(payload.size() + 6);
    reply.push_back(kHeader);
    reply.push_back(kReply);
    reply.push_back(cmd.code);
    reply.push_back(kStatusDone);
    reply.push_back(static_cast<std::uint8_t>(payload.size() & 0xFFu));
    reply.insert(reply.end(), payload.begin(), payload.end());
    reply.push_back(0);
    return reply;
}

void UartSim::Impl::schedule(std::vector<std::uint8_t> reply, const Shaping& shape, std::int64_t request_end_ns) {
    if (shape.wrong_header) {
        reply[1] = kRequest;
        reply.back() = sum8(reply.data(), reply.size() - 1);
    }
    if (shape.wrong_checksum) reply.back() = static_cast<std::uint8_t>(reply.back() + 1);
    reply.resize(reply.size() - std::min(shape.short_by, reply.size()));

    std::vector<std::uint8_t> stream = noise(shape.noise_before);
    stream.insert(stream.end(), reply.begin(), reply.end());
    const std::vector<std::uint8_t> after = noise(shape.noise_after);
    stream.insert(stream.end(), after.begin(), after.end());
    if (stream.empty()) return;

    const std::int64_t now = now_ns();
    std::int64_t base = wire_timing ? std::max(request_end_ns + turnaround_ns, tx_wire_free_ns) : now;
    base += shape.late_ns;
    std::size_t piece = stream.size();
    if (shape.split_piece != 0) piece = shape.split_piece;
    else if (wire_timing) piece = kWirePiece;
    const std::int64_t gap_ns = std::chrono::nanoseconds(kSplitGap).count();

    std::int64_t previous_due = 0;
    for (std::size_t at = 0, k = 0; at < stream.size(); at += piece, ++k) {
        const std::size_t end = std::min(at + piece, stream.size());
        Piece p;
        p.bytes.assign(stream.begin() + static_cast<std::ptrdiff_t>(at),
                       stream.begin() + static_cast<std::ptrdiff_t>(end));
        p.due_ns = wire_timing ? base + wire_ns(end) : base;
        if (shape.split_piece != 0 && k > 0) p.due_ns = std::max(p.due_ns, previous_due + gap_ns);
        previous_due = p.due_ns;
        out.push_back(std::move(p));
    }
    tx_wire_free_ns = previous_due;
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
        std::lock_guard lock(mu);
        dead = true;
    }
    close_fd(master);
    close_fd(slave);
    out.clear();
    rx.clear();
    rx_end_ns.clear();
    partial = false;
}

SimConfig sim_config_for(const Part& part) {
    SimConfig config;
    config.info_text = std::string(part.uart_default_info);
    config.flash_size = static_cast<std::uint32_t>(part.flash_size);
    config.acknowledge_out_of_range = part.flash_size < kAddressSpace;
    return config;
}

UartSim::UartSim(SimConfig config) : impl_(std::make_unique<Impl>(std::move(config))) {}

UartSim::~UartSim() { stop(); }

bool UartSim::start() {
    Impl& s = *impl_;
    if (s.thread.joinable()) return true;
    s.error.clear();
    s.wire_timing = s.config.wire_timing;
    s.turnaround_ns = static_cast<std::int64_t>(s.config.turnaround_us) * 1000;
    s.frame_timeout_ns = static_cast<std::int64_t>(s.config.frame_timeout_us) * 1000;
    s.flash_size = s.config.flash_size;
    s.acknowledge_out_of_range = s.config.acknowledge_out_of_range;
    if (!s.open_pair()) {
        close_fd(s.slave);
        close_fd(s.master);
        close_fd(s.wake);
        return false;
    }
    {
        std::lock_guard lock(s.mu);
        s.dead = false;
    }
    s.stopping.store(false);
    s.rx.clear();
    s.rx_end_ns.clear();
    s.out.clear();
    s.out_blocked = false;
    s.partial = false;
    s.hunt = Impl::Hunt::Clean;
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
    std::lock_guard lock(impl_->mu);
    return impl_->flash;
}

void UartSim::set_flash(std::uint32_t address, const std::vector<std::uint8_t>& bytes) {
    std::lock_guard lock(impl_->mu);
    auto& flash = impl_->flash;
    if (address >= flash.size()) return;
    const std::size_t count = std::min(bytes.size(), flash.size() - address);
    std::copy_n(bytes.begin(), count, flash.begin() + static_cast<std::ptrdiff_t>(address));
}

std::vector<ReceivedCommand> UartSim::commands() const {
    std::lock_guard lock(impl_->mu);
    return impl_->commands;
}

int UartSim::bad_requests() const {
    std::lock_guard lock(impl_->mu);
    return impl_->bad;
}

void UartSim::set_info_text(const std::string& text) {
    std::lock_guard lock(impl_->mu);
    impl_->config.info_text = text;
}

int UartSim::unserved_requests() const {
    std::lock_guard lock(impl_->mu);
    return impl_->unserved;
}

int UartSim::finish_count() const {
    std::lock_guard lock(impl_->mu);
    return impl_->finishes;
}

bool UartSim::hung_up() const {
    std::lock_guard lock(impl_->mu);
    return impl_->dead;
}

void UartSim::set_faults(std::vector<Fault> faults) {
    std::lock_guard lock(impl_->mu);
    impl_->config.faults = std::move(faults);
    impl_->fault_seen.assign(impl_->config.faults.size(), 0);
}

bool UartSim::wait_for_commands(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mu);
    return impl_->handled.wait_for(lock, timeout, [&] { return impl_->commands.size() >= count; });
}

}  // namespace quell::uartsim
