// The serial link on the Win32 communications calls. The port is opened
// synchronous (not overlapped), its read time-outs those of a wait: a read
// returns at once with what has arrived, or waits for the first byte up to
// a constant. The link reads only as many bytes as ClearCommError says have
// arrived, which never waits, and waits for input in a read, so nothing
// here spins. The time-outs are set once at open and again only when a
// wait needs another constant, rarely: under wine each SetCommTimeouts is
// a round trip to the wine server.

#include "uartprog/win32/com_win32.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <limits>
#include <optional>

namespace quell::uart {

namespace {

constexpr std::int32_t kByteUs = 87;  // 10 bits at 115200 baud

// A write the driver has not taken within this bound fails instead of
// holding the action: with flow control off a working port always takes
// its bytes within a few wire times, so only a stuck driver or a vanished
// adapter ever reaches it. The same order as the termios link's 100 ms wait
// for room in a full output buffer.
constexpr DWORD kWriteTimeoutMs = 100;
constexpr DWORD kWriteTimeoutPerByteMs = 1;  // over ten times the wire time
// How long a wait sleeps on a line whose status cannot be read, before
// the caller reads again.
constexpr std::int32_t kGoneLineSliceUs = 1000;

// One WriteFile at most this large, so its time-out stays short (a
// request is 141 bytes at most).
constexpr std::size_t kWriteChunk = 256;

// A wait reads in slices of this much: a reply loop's waits (from the
// packet layer's 50 ms down to what is left of it) all read with the same
// time-outs, which are set at open and changed only for what is left of a
// wait at its end, when nothing came. Short enough that a wait for a reply
// that never comes costs only a few reads more.
constexpr DWORD kWaitSliceMs = 10;

// Reads that return at once with what has arrived when anything has, or
// else wait for the first byte up to wait_ms.
COMMTIMEOUTS waiting_reads(DWORD wait_ms) {
    return {MAXDWORD, MAXDWORD, wait_ms, kWriteTimeoutPerByteMs, kWriteTimeoutMs};
}

bool is_com_name(const std::string& name) {
    if (name.size() < 4) return false;
    for (std::size_t i = 0; i < 3; ++i) {
        if (std::toupper(static_cast<unsigned char>(name[i])) != "COM"[i]) return false;
    }
    return std::all_of(name.begin() + 3, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int last_error() { return static_cast<int>(GetLastError()); }

class Win32Link final : public ComLink {
public:
    explicit Win32Link(Clock& clock) : clock_(clock) {}
    ~Win32Link() override { Win32Link::com_close(); }
    Win32Link(const Win32Link&) = delete;
    Win32Link& operator=(const Win32Link&) = delete;

    bool com_open(const std::string& name) override {
        // A handle still open would keep the port to itself (no sharing):
        // opening it again, or another one, must not leak that hold.
        com_close();
        failure_ = {};
        const std::string path = win32_port_path(name);
        HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            failed("CreateFileA");
            return false;
        }
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        if (GetCommState(h, &dcb) == 0) {
            // A file, a pipe or the console answers to a name as well; the
            // burn's requests written into it would change it.
            failed("GetCommState");
            CloseHandle(h);
            return false;
        }
        handle_ = h;
        configure(dcb);
        wait_ms_ = 0;
        if (!set_wait(kWaitSliceMs)) failed("SetCommTimeouts");
        return true;
    }

    void com_close() override {
        if (handle_ == INVALID_HANDLE_VALUE) return;
        CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
        held_.reset();
        wait_ms_ = 0;
    }

    void com_write(const std::uint8_t* bytes, std::size_t count) override {
        if (handle_ == INVALID_HANDLE_VALUE) return;
        std::size_t done = 0;
        while (done < count) {
            const auto chunk = static_cast<DWORD>(std::min(count - done, kWriteChunk));
            DWORD written = 0;
            if (WriteFile(handle_, bytes + done, chunk, &written, nullptr) == 0) {
                // The port is gone; the missing reply will tell the caller.
                failed("WriteFile");
                return;
            }
            if (written == 0 || written > chunk) {
                // The write time-out passed with bytes still not taken.
                failed("WriteFile", ERROR_TIMEOUT);
                return;
            }
            done += written;
        }
        wait_until_sent(count);
    }

    int com_read(std::uint8_t* buffer, std::size_t count) override {
        if (handle_ == INVALID_HANDLE_VALUE || count == 0) return 0;
        count = std::min<std::size_t>(count, INT_MAX - 1);
        // What a wait read first, then what has arrived since.
        std::size_t n = 0;
        if (held_) {
            buffer[n++] = *held_;
            held_.reset();
        }
        if (n == count) return static_cast<int>(n);
        COMSTAT status{};
        DWORD errors = 0;
        if (ClearCommError(handle_, &errors, &status) == 0 || status.cbInQue == 0) {
            return static_cast<int>(n);
        }
        // No more than has arrived: a read of that returns at once, whatever
        // the time-outs.
        const auto want = static_cast<DWORD>(std::min<std::size_t>(count - n, status.cbInQue));
        DWORD got = 0;
        // A failed read is a read that found nothing.
        if (ReadFile(handle_, buffer + n, want, &got, nullptr) == 0) got = 0;
        return static_cast<int>(n + std::min(got, want));
    }

    void com_purge_rx() override {
        if (handle_ == INVALID_HANDLE_VALUE) return;
        held_.reset();
        (void)PurgeComm(handle_, PURGE_RXABORT | PURGE_RXCLEAR);
    }

    void com_wait_rx(std::int32_t timeout_us) override {
        if (timeout_us <= 0) return;
        if (handle_ == INVALID_HANDLE_VALUE) {
            clock_.delay_us(timeout_us);
            return;
        }
        if (held_) return;  // input is waiting already
        ClockSample t0 = 0;
        clock_.clock_now(t0);
        COMSTAT status{};
        DWORD errors = 0;
        if (ClearCommError(handle_, &errors, &status) == 0) {
            // The line may be gone (an adapter pulled out; under wine, a
            // pseudo-terminal whose other end closed), and a read on it
            // can return at once or, in wine, spin until its time-out.
            // Short sleeps instead: the caller reads and comes back.
            clock_.delay_us(std::min(timeout_us, kGoneLineSliceUs));
            return;
        }
        if (status.cbInQue > 0) return;
        // Reads of one byte that return as soon as one is there, or after
        // their slice; the byte is kept for the next com_read. (One byte:
        // wine's read of more waits for all of them or the time-out.)
        for (;;) {
            ClockSample t1 = 0;
            clock_.clock_now(t1);
            const std::int32_t left = timeout_us - Clock::clock_elapsed_us(t0, t1);
            if (left <= 0) return;
            // What is left of the wait, in whole milliseconds rounded up,
            // so that a short wait is still a wait.
            const auto slice = static_cast<DWORD>(
                std::min<std::int64_t>(kWaitSliceMs, (std::int64_t{left} + 999) / 1000));
            if (set_wait(slice)) {
                std::uint8_t byte = 0;
                DWORD got = 0;
                if (ReadFile(handle_, &byte, 1, &got, nullptr) != 0 && got == 1) {
                    held_ = byte;
                    return;
                }
            }
            // Nothing came. A line that has gone away can fail the read at
            // once; sleep out the slice, so the loop cannot spin.
            ClockSample t2 = 0;
            clock_.clock_now(t2);
            const std::int32_t unslept = std::min(left, static_cast<std::int32_t>(slice) * 1000) -
                                         Clock::clock_elapsed_us(t1, t2);
            if (unslept > 0) clock_.delay_us(unslept);
        }
    }

    LinkFailure last_failure() const override { return failure_; }
    Clock& clock() const override { return clock_; }

private:
    void configure(DCB dcb) {
        dcb.BaudRate = CBR_115200;
        dcb.ByteSize = 8;
        dcb.StopBits = ONESTOPBIT;
        // 8N1 whatever the port was left at: with fParity off the driver
        // still sends the parity scheme it holds.
        dcb.Parity = NOPARITY;
        dcb.fParity = FALSE;
        dcb.fBinary = TRUE;
        dcb.fOutxCtsFlow = FALSE;
        dcb.fOutxDsrFlow = FALSE;
        // DTR and RTS inactive: on many adapters they drive the chip's
        // reset and boot pins.
        dcb.fDtrControl = DTR_CONTROL_DISABLE;
        dcb.fDsrSensitivity = FALSE;
        dcb.fTXContinueOnXoff = TRUE;
        dcb.fOutX = FALSE;
        dcb.fInX = FALSE;
        dcb.fErrorChar = FALSE;
        dcb.fNull = FALSE;
        dcb.fRtsControl = RTS_CONTROL_DISABLE;
        dcb.fAbortOnError = FALSE;
        if (SetCommState(handle_, &dcb) == 0) failed("SetCommState");
    }

    // The read time-outs of a wait of wait_ms, set unless they are already.
    bool set_wait(DWORD wait_ms) {
        if (wait_ms == wait_ms_) return true;
        COMMTIMEOUTS t = waiting_reads(wait_ms);
        if (SetCommTimeouts(handle_, &t) == 0) {
            wait_ms_ = 0;
            return false;
        }
        wait_ms_ = wait_ms;
        return true;
    }

    // Like waiting for the transmit buffer to empty, so the reply clock
    // starts only once the request is on its way; a driver that completes
    // writes from its own buffer (USB adapters) still holds the bytes
    // here. Watched for at most twice the wire time plus 50 ms, sleeping
    // meanwhile, as the termios link does, instead of WaitCommEvent, whose
    // EV_TXEMPTY not every driver reports and which has no time limit.
    void wait_until_sent(std::size_t count) {
        ClockSample t0 = 0;
        clock_.clock_now(t0);
        const std::int64_t wire = 2 * kByteUs * static_cast<std::int64_t>(count);
        const auto limit_us = static_cast<std::int32_t>(
            std::min<std::int64_t>(50'000 + wire, std::numeric_limits<std::int32_t>::max()));
        for (;;) {
            COMSTAT status{};
            DWORD errors = 0;
            if (ClearCommError(handle_, &errors, &status) == 0) {
                // WriteFile took every byte. A line that drops now (a chip
                // that hung up once it had the request; under wine, a
                // pseudo-terminal whose other end closed: error 21) fails
                // the status call, which says nothing of the request: it
                // left, and what follows is no reply, not an unsent request.
                return;
            }
            if (status.cbOutQue == 0) return;
            ClockSample t1 = 0;
            clock_.clock_now(t1);
            const std::int32_t left = limit_us - Clock::clock_elapsed_us(t0, t1);
            if (left <= 0) {
                failed("ClearCommError", ERROR_TIMEOUT);  // still queued at the limit
                return;
            }
            const std::int64_t drain = static_cast<std::int64_t>(status.cbOutQue) * kByteUs;
            clock_.delay_us(static_cast<std::int32_t>(std::clamp<std::int64_t>(drain, 100, left)));
        }
    }

    void failed(const char* call, DWORD error) { failure_ = {call, static_cast<int>(error)}; }
    void failed(const char* call) { failure_ = {call, last_error()}; }

    Clock& clock_;
    HANDLE handle_ = INVALID_HANDLE_VALUE;
    DWORD wait_ms_ = 0;                 // the read time-outs' constant; 0: not known
    std::optional<std::uint8_t> held_;  // read by a wait, not yet by com_read
    LinkFailure failure_;
};

}  // namespace

std::string win32_port_path(const std::string& name) {
    return is_com_name(name) ? "\\\\.\\" + name : name;
}

std::unique_ptr<ComLink> make_win32_link(Clock& clock) {
    return std::make_unique<Win32Link>(clock);
}

// Nothing of the port outlives the process here: its exclusive hold is the
// handle's, and Windows closes every handle when the process ends.

}  // namespace quell::uart
