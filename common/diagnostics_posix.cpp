// Standard error written without waiting, on POSIX. Its descriptor is
// shared with whoever started the program (the shell's terminal, the pipe
// of a pipeline), so its own flags are not touched: a pipe or a terminal
// is opened a second time through /proc/self/fd/2 without blocking, a
// socket is sent to with MSG_DONTWAIT, and anything else (a file, a device
// that never waits) is written as it is.

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <memory>

#include "common/diagnostics.h"

namespace quell::diagnostics {

namespace {

// Enough for any trace a burn writes while the reader catches up, and
// still nothing to a machine's memory.
constexpr std::size_t kHeldBackBytes = 1 << 20;
// At the end, how long a reader that only paused is waited for in all.
constexpr std::int64_t kPatienceNs = 1'000'000'000;

enum class Way { AsItIs, OwnDescription, PollFirst, Socket };

struct Output {
    Way way = Way::AsItIs;
    int fd = STDERR_FILENO;
};

Output open_output() {
    struct stat st {};
    if (fstat(STDERR_FILENO, &st) != 0) return {};
    if (S_ISSOCK(st.st_mode)) return {Way::Socket, STDERR_FILENO};
    const bool may_wait =
        S_ISFIFO(st.st_mode) || (S_ISCHR(st.st_mode) && (isatty(STDERR_FILENO) != 0));
    if (!may_wait) return {};
    const int fd = open("/proc/self/fd/2", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat again {};
    if (fd >= 0 && fstat(fd, &again) == 0 && again.st_dev == st.st_dev &&
        again.st_ino == st.st_ino && again.st_rdev == st.st_rdev) {
        return {Way::OwnDescription, fd};
    }
    if (fd >= 0) close(fd);
    // No second description to be had (no /proc, a pipe without a reader):
    // asked first, and never more at once than a pipe takes whole.
    return {Way::PollFirst, STDERR_FILENO};
}

std::int64_t written(ssize_t n) {
    if (n >= 0) return n;
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
}

std::int64_t write_now(const Output& out, std::string_view bytes) {
    switch (out.way) {
        case Way::Socket:
            return written(send(out.fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL));
        case Way::PollFirst: {
            pollfd ready{out.fd, POLLOUT, 0};
            if (poll(&ready, 1, 0) <= 0) return 0;
            if ((ready.revents & POLLOUT) == 0) return -1;
            return written(
                ::write(out.fd, bytes.data(), std::min<std::size_t>(bytes.size(), PIPE_BUF)));
        }
        case Way::OwnDescription:
        case Way::AsItIs:
            break;
    }
    return written(::write(out.fd, bytes.data(), bytes.size()));
}

bool wait_ready(const Output& out, std::int64_t ns) {
    pollfd ready{out.fd, POLLOUT, 0};
    const int ms = static_cast<int>(std::min<std::int64_t>(ns / 1'000'000 + 1, INT_MAX));
    return poll(&ready, 1, ms) > 0 && (ready.revents & POLLOUT) != 0;
}

HeldBack& held_back() {
    static const Output out = open_output();
    static HeldBack held([](std::string_view bytes) { return write_now(out, bytes); },
                         [](std::int64_t ns) { return wait_ready(out, ns); }, kHeldBackBytes);
    return held;
}

ssize_t write_cookie(void* /*cookie*/, const char* bytes, size_t size) {
    held_back().write(std::string_view(bytes, size));
    // Taken whole, whatever becomes of it: the writer never waits and never
    // sees an error it would have to act on.
    return static_cast<ssize_t>(size);
}

}  // namespace

std::FILE* stream() {
    static std::FILE* const file = [] {
        cookie_io_functions_t calls{};
        calls.write = write_cookie;
        std::FILE* made = fopencookie(nullptr, "w", calls);
        if (made == nullptr) return stderr;
        setvbuf(made, nullptr, _IONBF, 0);
        return made;
    }();
    return file;
}

void finish(std::string_view program) {
    std::fflush(stream());
    held_back().finish(program, kPatienceNs);
}

}  // namespace quell::diagnostics
