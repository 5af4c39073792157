// Standard error's messages held back and dropped, never waited for, on a
// real pipe: one nobody reads, and one whose reader is only slow.

#include "common/diagnostics.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

namespace quell::diagnostics {
namespace {

// A pipe of one page (4096 bytes), its write end not blocking as the
// program's own description of standard error is not.
class SmallPipe {
public:
    SmallPipe() {
        if (pipe2(ends_, O_CLOEXEC) != 0) return;
        fcntl(ends_[1], F_SETPIPE_SZ, 4096);
        fcntl(ends_[1], F_SETFL, fcntl(ends_[1], F_GETFL) | O_NONBLOCK);
    }
    ~SmallPipe() {
        for (const int fd : ends_) {
            if (fd >= 0) close(fd);
        }
    }
    SmallPipe(const SmallPipe&) = delete;
    SmallPipe& operator=(const SmallPipe&) = delete;

    HeldBack held_back(std::size_t capacity) const {
        const int fd = ends_[1];
        return HeldBack(
            [fd](std::string_view bytes) -> std::int64_t {
                const ssize_t n = write(fd, bytes.data(), bytes.size());
                if (n >= 0) return n;
                return errno == EAGAIN ? 0 : -1;
            },
            [fd](std::int64_t ns) {
                pollfd ready{fd, POLLOUT, 0};
                return poll(&ready, 1, static_cast<int>(ns / 1'000'000)) > 0;
            },
            capacity);
    }
    // Everything in the pipe now, without waiting for more.
    std::string drain() const {
        std::string got;
        char buffer[4096];
        pollfd ready{ends_[0], POLLIN, 0};
        while (poll(&ready, 1, 0) > 0) {
            const ssize_t n = read(ends_[0], buffer, sizeof buffer);
            if (n <= 0) break;
            got.append(buffer, static_cast<std::size_t>(n));
        }
        return got;
    }
    // Blocking reads until `bytes` bytes have come.
    std::string read_exactly(std::size_t bytes) const {
        std::string got;
        char buffer[512];
        while (got.size() < bytes) {
            const ssize_t n = read(ends_[0], buffer, sizeof buffer);
            if (n <= 0) break;
            got.append(buffer, static_cast<std::size_t>(n));
        }
        return got;
    }
    bool ok() const { return ends_[1] >= 0; }

private:
    int ends_[2] = {-1, -1};
};

std::string line(int k) {
    std::string text = "line " + std::to_string(k) + " ";
    text.resize(99, '.');
    return text + "\n";
}

// Nobody reads: every write returns at once, the pipe and the buffer fill,
// and the rest is dropped whole and counted. What came through are whole
// lines in their order, and once the reader is back the end says how much
// was dropped.
TEST(DiagnosticsHeldBack, NeverWaitsForAReaderThatIsGoneAndSaysWhatItDropped) {
    SmallPipe pipe;
    ASSERT_TRUE(pipe.ok());
    HeldBack held = pipe.held_back(4096);
    constexpr int kLines = 1000;
    for (int k = 0; k < kLines; ++k) held.write(line(k));
    EXPECT_GT(held.dropped_messages(), 0U);
    EXPECT_EQ(held.dropped_bytes(), held.dropped_messages() * 100);

    std::string got = pipe.drain();
    // A reader that stalled and came back: the end writes the held-back
    // lines and the note without waiting, since some were dropped.
    held.finish("test", 60'000'000'000);
    got += pipe.drain();
    const std::uint64_t dropped = held.dropped_messages();
    const std::string note = "test: standard error did not take " + std::to_string(dropped) +
                             " messages (" + std::to_string(dropped * 100) +
                             " bytes) in time; they were dropped\n";
    ASSERT_GE(got.size(), note.size());
    EXPECT_EQ(got.substr(got.size() - note.size()), note);
    const std::string lines = got.substr(0, got.size() - note.size());
    ASSERT_EQ(lines.size() % 100, 0U) << "only whole lines";
    const std::size_t through = lines.size() / 100;
    EXPECT_EQ(through + dropped, static_cast<std::uint64_t>(kLines));
    for (std::size_t k = 0; k < through; ++k) {
        EXPECT_EQ(lines.substr(k * 100, 100), line(static_cast<int>(k))) << k;
    }
}

// A reader that only pauses loses nothing: what the pipe cannot take is
// held back, and the end waits for the reader as long as it keeps reading.
TEST(DiagnosticsHeldBack, ASlowReaderGetsEverythingAndNoNote) {
    SmallPipe pipe;
    ASSERT_TRUE(pipe.ok());
    HeldBack held = pipe.held_back(1 << 20);
    std::string sent;
    for (int k = 0; k < 200; ++k) {
        held.write(line(k));
        sent += line(k);
    }
    EXPECT_EQ(held.dropped_messages(), 0U);
    std::string got;
    std::thread reader([&] { got = pipe.read_exactly(sent.size()); });
    held.finish("test", 60'000'000'000);
    reader.join();
    EXPECT_EQ(got, sent);
    EXPECT_EQ(held.dropped_messages(), 0U);
}

// An output that takes nothing any more (its reader gone) loses what it is
// given, as a failed write did, and the end says nothing to it.
TEST(DiagnosticsHeldBack, AnOutputThatIsGoneTakesNothingAndGetsNoNote) {
    int calls = 0;
    HeldBack held(
        [&calls](std::string_view) -> std::int64_t {
            ++calls;
            return -1;
        },
        [](std::int64_t) { return false; }, 4096);
    held.write("one\n");
    held.write("two\n");
    held.finish("test", 0);
    EXPECT_EQ(held.dropped_messages(), 2U);
    EXPECT_EQ(calls, 1) << "nothing more asked of it once it was gone";
}

}  // namespace
}  // namespace quell::diagnostics
