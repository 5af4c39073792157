#include "common/stop_signals_posix.h"
#include "common/stop_signals.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <mutex>

namespace quell::stop_signals {

namespace {

// Read by every thread of a production line, written by the handler on
// whichever thread the signal lands: a lock-free atomic is both safe in the
// handler and free of a data race between threads (a volatile sig_atomic_t
// is only the former).
std::atomic<int> g_signal{0};
static_assert(std::atomic<int>::is_always_lock_free);

// The write end of wake_descriptor()'s pipe, -1 until it is made.
std::atomic<int> g_wake_write{-1};
static_assert(std::atomic<int>::is_always_lock_free);

// One byte for an event loop to wake on; a full pipe already holds one.
// write() is async-signal-safe; errno is the interrupted code's.
void wake() {
    const int fd = g_wake_write.load();
    if (fd < 0) return;
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
    errno = saved;
}

// In the order in which signals that came together are taken (record_first).
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Stop signals sent before the program could act on the first (a SIGINT,
// SIGTERM and SIGHUP in quick succession, or any sent while it was stopped)
// are pending at once, and the system hands them over lowest number first,
// SIGHUP before SIGINT, whatever order they came in: which came first is
// lost. Of those the one recorded is the first of SIGINT, SIGTERM, SIGHUP,
// the order a stop is usually asked in (a hang-up mostly follows another:
// a terminal closed after Ctrl-C, a service manager's SIGHUP after its
// SIGTERM). The others are blocked while this runs (sa_mask), so they are
// still pending here; sigpending is async-signal-safe.
extern "C" void record_first(int signal_number) {
    int first = signal_number;
    sigset_t pending;
    if (sigpending(&pending) == 0) {
        for (const int s : kStopSignals) {
            if (s == signal_number || sigismember(&pending, s) == 1) {
                first = s;
                break;
            }
        }
    }
    int none = 0;
    g_signal.compare_exchange_strong(none, first);
    wake();
}

extern "C" void record_latest(int signal_number) {
    g_signal.store(signal_number);
    wake();
}

}  // namespace

void install(Later later) {
    // A pipe whose reader is gone and a file that reached the size limit
    // (ulimit -f) would each end the process half-way through an operation,
    // with the port still held; ignored, each fails its write instead (EPIPE,
    // EFBIG), which the programs handle as a full disk.
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
    sigaction(SIGXFSZ, &ignore, nullptr);

    // SA_RESTART keeps standard output's writes whole: the programs look at
    // the record, not at EINTR.
    struct sigaction action = {};
    if (later == Later::Ignored) {
        action.sa_handler = record_first;
        // No stop signal may land between the handler's check and its store.
        action.sa_mask = set();
        action.sa_flags = SA_RESTART;
    } else {
        action.sa_handler = record_latest;
        sigemptyset(&action.sa_mask);
        // A second Ctrl-C still ends a program that does not stop soon enough.
        action.sa_flags = static_cast<int>(static_cast<unsigned>(SA_RESTART) | SA_RESETHAND);
    }
    for (const int s : kStopSignals) sigaction(s, &action, nullptr);
}

int recorded() { return g_signal.load(); }

void set_recorded(int signal_number) { g_signal.store(signal_number); }

sigset_t set() {
    sigset_t signals;
    sigemptyset(&signals);
    for (const int s : kStopSignals) sigaddset(&signals, s);
    return signals;
}

int wake_descriptor() {
    static std::mutex made;
    static int read_end = -1;
    const std::lock_guard lock(made);
    if (read_end >= 0) return read_end;
    int fds[2];
    if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) return -1;
    read_end = fds[0];
    g_wake_write.store(fds[1]);
    return read_end;
}

KeptOffNewThreads::KeptOffNewThreads() {
    const sigset_t signals = set();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

KeptOffNewThreads::~KeptOffNewThreads() {
    const sigset_t signals = set();
    pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
}

const char* name(int signal_number) {
    switch (signal_number) {
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
        case SIGHUP:
            return "SIGHUP";
        default:
            return nullptr;
    }
}

}  // namespace quell::stop_signals
