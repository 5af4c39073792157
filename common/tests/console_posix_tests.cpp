#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstddef>

#include <gtest/gtest.h>

#include "common/console.h"

namespace {

struct Seen {
    bool terminal;
    std::size_t columns;
};

// What the console pieces say with standard error on `fd`; the test's own
// standard error is put back before anything is checked.
Seen seen_with_stderr_on(int fd) {
    const int saved = dup(STDERR_FILENO);
    dup2(fd, STDERR_FILENO);
    quell::console::prepare_standard_streams();
    const Seen seen{quell::console::stderr_is_terminal(), quell::console::terminal_columns()};
    dup2(saved, STDERR_FILENO);
    close(saved);
    return seen;
}

}  // namespace

TEST(Console, StandardErrorShowsABarOnlyOnATerminalAtItsWidth) {
    enum class Kind { Terminal, Pipe, DevNull };
    struct Case {
        const char* name;
        Kind kind;
        unsigned short columns;  // the terminal's width
        Seen expected;
    };
    const Case cases[] = {
        {"terminal 132 wide", Kind::Terminal, 132, {true, 132}},
        {"terminal of no width", Kind::Terminal, 0, {true, 80}},
        {"pipe", Kind::Pipe, 0, {false, 80}},
        {"/dev/null", Kind::DevNull, 0, {false, 80}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int ends[2] = {-1, -1};
        switch (c.kind) {
            case Kind::Terminal: {
                ASSERT_EQ(openpty(&ends[0], &ends[1], nullptr, nullptr, nullptr), 0);
                winsize size{};
                size.ws_col = c.columns;
                size.ws_row = 24;
                ASSERT_EQ(ioctl(ends[1], TIOCSWINSZ, &size), 0);
                break;
            }
            case Kind::Pipe:
                ASSERT_EQ(pipe(ends), 0);
                break;
            case Kind::DevNull:
                ends[0] = open("/dev/null", O_RDONLY | O_CLOEXEC);
                ends[1] = open("/dev/null", O_WRONLY | O_CLOEXEC);
                ASSERT_GE(ends[0], 0);
                ASSERT_GE(ends[1], 0);
                break;
        }
        const Seen seen = seen_with_stderr_on(ends[1]);
        close(ends[0]);
        close(ends[1]);
        EXPECT_EQ(seen.terminal, c.expected.terminal);
        EXPECT_EQ(seen.columns, c.expected.columns);
    }
}
