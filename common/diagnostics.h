// Standard error as the command lines write to it: the trace, the progress
// bar, the hints and the closing lines. It is a diagnostic stream, and one
// nobody reads (a pipe whose reader stalls, a terminal held with Ctrl-S)
// must never hold up the chip's timing or a stop: a write that would wait
// keeps its bytes in a bounded buffer, written out as the stream takes
// them, and what does not fit there is dropped and counted, never waited
// for. Standard output (a read image, the log, a summary) is not written
// here: it stays whole.
//
// The platform-free part is diagnostics.cpp (the buffer, the count, the
// end); how standard error is written without waiting is the platform's,
// diagnostics_posix.cpp and diagnostics_win32.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace quell::diagnostics {

// Standard error as a stream that never waits; made on the first call, for
// the life of the process. On Windows for now standard error itself.
std::FILE* stream();

// At the end of the program: what is still held back is written out while
// the stream takes it, waiting a second at most for a reader that is only
// slow and not at all once anything had to be dropped; then, if anything
// was dropped, one line "PROGRAM: standard error did not take N messages (B
// bytes) in time; they were dropped", written without waiting as well.
void finish(std::string_view program);

// The part that needs no platform, over an output given as two calls.
class HeldBack {
public:
    // What was written of `bytes` at once (0 when the output would wait),
    // or -1 when it takes nothing any more (gone, broken).
    using Write = std::function<std::int64_t(std::string_view bytes)>;
    // Waits at most `ns` for the output to take more; false when it did
    // not become ready.
    using WaitReady = std::function<bool(std::int64_t ns)>;

    // Holds at most `capacity` bytes back.
    HeldBack(Write write, WaitReady wait_ready, std::size_t capacity);

    // One message (a line, a bar's redraw): written now as far as the output
    // takes it, the rest held back behind what is already held; dropped
    // whole when it does not fit, and then every later message too until
    // half the room is free again, so that no line is left in pieces.
    void write(std::string_view message);

    // Everything held back out, waiting up to `patience_ns` in all for the
    // output to take it, and not at all when anything was dropped; what is
    // left then is counted as dropped. Then the line saying what was
    // dropped, if anything was, as far as the output takes it at once.
    void finish(std::string_view program, std::int64_t patience_ns);

    std::uint64_t dropped_messages() const;
    std::uint64_t dropped_bytes() const;

private:
    void push_out();  // with mutex_ held
    void drop(std::string_view message);
    void drop_held();

    Write write_;
    WaitReady wait_ready_;
    std::size_t capacity_;
    // Each message on its own, written with a call of its own: a pipe takes
    // a message of up to PIPE_BUF bytes whole or not at all, so what its
    // reader gets ends at a message's end. `written_` of the first went out.
    std::deque<std::string> held_;
    std::size_t held_bytes_ = 0;
    std::size_t written_ = 0;
    bool dropping_ = false;
    bool broken_ = false;
    std::uint64_t dropped_messages_ = 0;
    std::uint64_t dropped_bytes_ = 0;
    mutable std::mutex mutex_;
};

}  // namespace quell::diagnostics
