// The console's progress bar: erased when its stage ends as planned, left on
// the terminal when a failure's text comes in the middle of it, and written
// only when its line changes.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "uartprog/cli/console_sink.h"
#include "uartprog/core/burn.h"
#include "uartprog/sim/in_process_link.h"

namespace {

using quell::uart::ConsoleSink;
using quell::uart::Stage;
using quell::uart::StageFailed;
using quell::uart::StageFinished;
using quell::uart::StageProgress;
using quell::uart::StageStarted;

// What the sink wrote to each stream.
struct Written {
    std::string out;
    std::string err;
};

std::string contents(std::FILE* file) {
    std::rewind(file);
    std::string text;
    char buf[4096];
    std::size_t got = 0;
    while ((got = std::fread(buf, 1, sizeof buf, file)) > 0) text.append(buf, got);
    std::fclose(file);
    return text;
}

template <typename Drive>
Written drive(Drive steps) {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    {
        ConsoleSink sink(out, err, true);
        steps(sink);
    }
    return {contents(out), contents(err)};
}

TEST(ConsoleSinkBar, IsErasedAfterAFinishedStageAndKeptWhenAFailureInterrupts) {
    const std::string erase = "\r\033[K";
    const Written finished = drive([](ConsoleSink& s) {
        s.on_event(StageStarted{Stage::Program, 100});
        s.on_event(StageProgress{Stage::Program, 100, 100});
        s.on_event(StageFinished{Stage::Program});
        s.log_append("program successful, elapsed time : 0.100\r\n");
    });
    ASSERT_GE(finished.err.size(), erase.size());
    EXPECT_EQ(finished.err.substr(finished.err.size() - erase.size()), erase);
    EXPECT_EQ(finished.out, "program successful, elapsed time : 0.100\r\n");

    // As the burn reports its failures: a failed exchange's stage fails
    // before the log's ABORT, a read-back's after the log names the byte;
    // and a failure with no stage event at all.
    const std::string abort = "\r\n*** ERROR, Abort! ***\r\n";
    const std::string mismatch = "**** Mismatch !!! addr=0040 exp=42 got=BD\r\n";
    const StageFailed read_failed{Stage::Verify, quell::uart::FailedExchange{0xAA, 0x40, -1}};
    const StageFailed read_back_differs{Stage::Verify, std::nullopt};
    struct Case {
        const char* name;
        std::string failure;
        std::optional<StageFailed> before;
        std::optional<StageFailed> after;
    };
    for (const Case& c : std::vector<Case>{
             {"abort, no stage event", abort, std::nullopt, std::nullopt},
             {"mismatch, no stage event", mismatch, std::nullopt, std::nullopt},
             {"exchange failed, then abort", abort, read_failed, std::nullopt},
             {"mismatch, then the stage failed", mismatch, std::nullopt, read_back_differs},
         }) {
        SCOPED_TRACE(c.name);
        const Written failed = drive([&c](ConsoleSink& s) {
            s.on_event(StageStarted{Stage::Verify, 100});
            s.on_event(StageProgress{Stage::Verify, 40, 100});
            if (c.before) s.on_event(*c.before);
            s.log_append(c.failure);
            if (c.after) s.on_event(*c.after);
            s.log_append("-------------------------------------------\r\n");
        });
        // The bar's last drawing, then one line end: the terminal keeps it.
        const std::string last = "[############..................] 40/100 bytes\n";
        ASSERT_GE(failed.err.size(), last.size());
        EXPECT_EQ(failed.err.substr(failed.err.size() - last.size()), last);
        EXPECT_EQ(std::count(failed.err.begin(), failed.err.end(), '\n'), 1) << failed.err;
        EXPECT_EQ(failed.out, c.failure + "-------------------------------------------\r\n");
    }
}

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

TEST(ConsoleSinkBar, IsWrittenOnlyWhenItsLineChanges) {
    const Written w = drive([](ConsoleSink& s) {
        s.on_event(StageStarted{Stage::Program, 100});
        s.on_event(StageProgress{Stage::Program, 40, 100});
        s.on_event(StageProgress{Stage::Program, 40, 100});
        s.on_event(StageProgress{Stage::Program, 41, 100});
        // A failure's line keeps the bar above it; the same state is then
        // the terminal's to be shown again.
        s.log_append("**** Mismatch !!! addr=0040 exp=42 got=BD\r\n");
        s.on_event(StageProgress{Stage::Program, 41, 100});
    });
    EXPECT_EQ(count_of(w.err, "\r\033[K"), 4u) << w.err;
    EXPECT_EQ(count_of(w.err, " 40/100 bytes"), 1u) << w.err;
    EXPECT_EQ(count_of(w.err, " 41/100 bytes"), 2u) << w.err;
}

// Each stage its own name on the bar; the erase counts steps, the others
// bytes.
TEST(ConsoleSinkBar, NamesEachStageAndItsUnit) {
    struct Case {
        Stage stage;
        const char* line;
    };
    const Case cases[] = {
        {Stage::Erase, "erase    [###############...............] 2/4 steps"},
        {Stage::Program, "program  [###############...............] 2/4 bytes"},
        {Stage::Verify, "verify   [###############...............] 2/4 bytes"},
        {Stage::Finalize, "finalize [###############...............] 2/4 bytes"},
        {Stage::Read, "read     [###############...............] 2/4 bytes"},
        {Stage::BlankCheck, "blank    [###############...............] 2/4 bytes"},
    };
    for (const Case& c : cases) {
        const Written w = drive([&](ConsoleSink& s) {
            s.on_event(StageStarted{c.stage, 4});
            s.on_event(StageProgress{c.stage, 2, 4});
        });
        EXPECT_NE(w.err.find(std::string("\r\033[K") + c.line), std::string::npos) << w.err;
    }
}

// A pseudo-terminal's master side, read on a thread of its own until the
// slave side is closed, so that the writer never waits for room.
class Terminal {
public:
    Terminal() : master_(posix_openpt(O_RDWR | O_NOCTTY)) {
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
        slave_ = ::open(ptsname(master_), O_RDWR | O_NOCTTY);
        termios tio{};
        tcgetattr(slave_, &tio);
        cfmakeraw(&tio);  // the bytes as written: no line ends added
        tcsetattr(slave_, TCSANOW, &tio);
        reader_ = std::thread([this] {
            char buf[4096];
            for (;;) {
                const ssize_t got = ::read(master_, buf, sizeof buf);
                if (got > 0) {
                    shown_.append(buf, static_cast<std::size_t>(got));
                } else if (got == 0 || errno != EINTR) {
                    break;  // EIO once the slave side is closed
                }
            }
        });
    }
    ~Terminal() {
        if (reader_.joinable()) reader_.join();
        if (master_ >= 0) ::close(master_);
    }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    // The slave side as a stream that, like standard error, is unbuffered,
    // and that counts the writes reaching the terminal. Closing it closes
    // the slave side.
    std::FILE* open_counted() {
        static const cookie_io_functions_t kCalls = {
            nullptr,
            [](void* cookie, const char* bytes, std::size_t size) -> ssize_t {
                auto* self = static_cast<Terminal*>(cookie);
                ++self->writes_;
                std::size_t done = 0;
                while (done < size) {
                    const ssize_t n = ::write(self->slave_, bytes + done, size - done);
                    if (n < 0) return done > 0 ? static_cast<ssize_t>(done) : -1;
                    done += static_cast<std::size_t>(n);
                }
                return static_cast<ssize_t>(size);
            },
            nullptr,
            [](void* cookie) {
                auto* self = static_cast<Terminal*>(cookie);
                ::close(self->slave_);
                self->slave_ = -1;
                return 0;
            },
        };
        std::FILE* stream = fopencookie(this, "w", kCalls);
        if (stream != nullptr) std::setvbuf(stream, nullptr, _IONBF, 0);
        return stream;
    }
    bool opened() const { return slave_ >= 0; }
    // Once the stream is closed: every byte the terminal was given.
    std::string shown() {
        if (reader_.joinable()) reader_.join();
        return shown_;
    }
    int writes() const { return writes_; }

private:
    int master_ = -1;
    int slave_ = -1;
    std::thread reader_;
    std::string shown_;
    int writes_ = 0;
};

// A whole 64 KB burn on the simulated chip in process: the terminal is
// written once for each state of the bar (the stage started, each step or
// chunk, then the bar taken away when the log's next line comes), and never
// for one it already shows.
TEST(ConsoleSinkBar, WritesTheTerminalOnceForEachChangeOfA64KBurn) {
    Terminal terminal;
    ASSERT_TRUE(terminal.opened());
    std::FILE* err = terminal.open_counted();
    ASSERT_NE(err, nullptr);
    std::FILE* log = std::tmpfile();
    quell::VirtualClock clock;
    quell::uartsim::InProcessLink chip({}, clock);
    quell::uart::Image image;
    for (std::size_t i = 0; i < image.image_buf.size(); ++i) {
        image.image_buf[i] = static_cast<std::uint8_t>(i * 7 + 3);
    }
    image.image_len = static_cast<std::int32_t>(image.image_buf.size());
    {
        ConsoleSink sink(log, err, true);
        quell::uart::UartProgrammer programmer(quell::QUELLARD, chip, sink.sinks());
        programmer.use_image(image);
        ASSERT_EQ(programmer.bt_uart_burnClick(quell::uartsim::InProcessLink::kPortName),
                  quell::uart::ActionResult::Completed);
    }
    std::fclose(err);
    std::fclose(log);
    const std::string shown = terminal.shown();

    // Each write is one drawing or one erasing, whole: it begins the
    // terminal's line anew.
    const std::string fresh = "\r\033[K";
    ASSERT_EQ(shown.rfind(fresh, 0), 0u);
    std::vector<std::string> states;
    for (std::size_t at = 0; at < shown.size();) {
        const std::size_t next = shown.find(fresh, at + fresh.size());
        const std::size_t end = next == std::string::npos ? shown.size() : next;
        states.push_back(shown.substr(at + fresh.size(), end - at - fresh.size()));
        at = end;
    }
    EXPECT_EQ(static_cast<std::size_t>(terminal.writes()), states.size());
    std::size_t drawn = 0;
    for (std::size_t i = 0; i < states.size(); ++i) {
        if (states[i].empty()) continue;
        ++drawn;
        if (i > 0) {
            EXPECT_NE(states[i], states[i - 1]) << "drawn again at write " << i;
        }
    }
    // The chip erase's two states, the program's and the verify's start and
    // one a chunk, the head's two; each stage's bar erased once.
    const std::size_t chunks = quell::uart::plan_chunks(image.image_len).size();
    EXPECT_EQ(drawn, 2 + 2 * (1 + chunks) + 2);
    EXPECT_EQ(states.size() - drawn, 4u);
    EXPECT_TRUE(states.back().empty());
}

}  // namespace
