// The termios link holding a port against others and leaving it as it was
// found, on real pseudo-terminals. The bare pairs here start no threads, so
// a test may fork a second program that uses the link too.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/serial.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "common/testing/temp_dir.h"
#include "uartprog/core/burn.h"
#include "uartprog/core/com_link.h"
#include "uartprog/linux/termios_link.h"
#include "uartprog/tests/recording_sink.h"
#include "uartprog/tests/sim_fixture.h"

namespace quell::uart {
namespace {

// A pseudo-terminal whose slave stays open here too, as a port stays open
// in the simulator: the settings and the exclusive flag live on.
class PtyPair {
public:
    PtyPair() : master_(posix_openpt(O_RDWR | O_NOCTTY)) {
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
        path_ = ptsname(master_);
        slave_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    }
    ~PtyPair() {
        if (slave_ >= 0) ::close(slave_);
        if (master_ >= 0) ::close(master_);
    }
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    bool ok() const { return slave_ >= 0; }
    const std::string& path() const { return path_; }
    int slave() const { return slave_; }

    bool exclusive() const {
        int flag = -1;
        EXPECT_EQ(ioctl(slave_, TIOCGEXCL, &flag), 0) << std::strerror(errno);
        return flag != 0;
    }
    termios settings() const {
        termios tio{};
        EXPECT_EQ(tcgetattr(slave_, &tio), 0);
        return tio;
    }

private:
    int master_ = -1;
    int slave_ = -1;
    std::string path_;
};

// Settings as a user leaves a terminal: line editing, echo, 9600 baud;
// nothing like the raw 115200 of an action.
termios cooked_at_9600(termios tio) {
    tio.c_iflag |= ICRNL | IXON;
    tio.c_oflag |= OPOST | ONLCR;
    tio.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    cfsetispeed(&tio, B9600);
    cfsetospeed(&tio, B9600);
    return tio;
}

void expect_same_settings(const termios& got, const termios& want) {
    EXPECT_EQ(got.c_iflag, want.c_iflag);
    EXPECT_EQ(got.c_oflag, want.c_oflag);
    EXPECT_EQ(got.c_cflag, want.c_cflag);
    EXPECT_EQ(got.c_lflag, want.c_lflag);
    EXPECT_EQ(cfgetispeed(&got), cfgetispeed(&want));
    EXPECT_EQ(cfgetospeed(&got), cfgetospeed(&want));
    EXPECT_EQ(got.c_cc[VMIN], want.c_cc[VMIN]);
    EXPECT_EQ(got.c_cc[VTIME], want.c_cc[VTIME]);
}

// What a link in a forked child saw when it tried the port: the child
// writes it to a pipe and ends.
struct ChildOpen {
    bool opened = false;
    LinkFailure failure;
};

ChildOpen open_in_another_process(const std::string& port) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        ::close(fds[0]);
        auto link = make_termios_link();
        const bool opened = link->com_open(port);
        const LinkFailure f = link->last_failure();
        const std::string report =
            std::to_string(opened ? 1 : 0) + " " + std::to_string(f.error) + " " + f.call;
        [[maybe_unused]] const ssize_t n = write(fds[1], report.data(), report.size());
        _exit(0);
    }
    ::close(fds[1]);
    std::string report;
    char buffer[128];
    for (ssize_t n = 0; (n = read(fds[0], buffer, sizeof buffer)) > 0;) {
        report.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    ChildOpen result;
    std::istringstream in(report);
    int opened = 0;
    in >> opened >> result.failure.error >> std::ws;
    std::getline(in, result.failure.call);
    result.opened = opened != 0;
    return result;
}

// Root passes TIOCEXCL's check at open(); only the lock stops it. Anyone
// else is already stopped by the exclusive flag.
LinkFailure busy_failure() {
    return geteuid() == 0 ? LinkFailure{"flock", EWOULDBLOCK} : LinkFailure{"open", EBUSY};
}

TEST(PortLock, ASecondOpenerOfAHeldPortFailsAsBusyAndLeavesTheHolderAlone) {
    struct Case {
        const char* name;
        std::function<ChildOpen(const std::string&)> second_open;
        LinkFailure failure;
    };
    const std::vector<Case> cases = {
        {"another process", open_in_another_process, busy_failure()},
        // The lock belongs to the open file description, so a second
        // descriptor of this very process is refused as well.
        {"another link in this process",
         [](const std::string& port) {
             auto link = make_termios_link();
             const bool opened = link->com_open(port);
             return ChildOpen{opened, link->last_failure()};
         },
         busy_failure()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PtyPair pty;
        ASSERT_TRUE(pty.ok());
        auto holder = make_termios_link();
        ASSERT_TRUE(holder->com_open(pty.path()));
        const termios held = pty.settings();

        const ChildOpen second = c.second_open(pty.path());
        EXPECT_FALSE(second.opened);
        EXPECT_EQ(second.failure, c.failure) << std::strerror(second.failure.error);
        // The refused program changed nothing of the holder's.
        EXPECT_TRUE(pty.exclusive());
        expect_same_settings(pty.settings(), held);

        holder->com_close();
        const ChildOpen after = c.second_open(pty.path());
        EXPECT_TRUE(after.opened);
        EXPECT_EQ(after.failure, LinkFailure{});
    }
}

TEST(PortLock, TheLockBindsEvenWhereTheExclusiveFlagDoesNot) {
    // A link whose TIOCEXCL does nothing, as it does nothing against root.
    TermiosCalls calls = system_termios_calls();
    calls.ioctl = [](int fd, unsigned long request, void* arg) {
        return request == TIOCEXCL ? 0 : ::ioctl(fd, request, arg);
    };
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    auto first = make_termios_link(calls);
    auto second = make_termios_link(calls);
    ASSERT_TRUE(first->com_open(pty.path()));
    EXPECT_FALSE(pty.exclusive());
    EXPECT_FALSE(second->com_open(pty.path()));
    EXPECT_EQ(second->last_failure(), (LinkFailure{"flock", EWOULDBLOCK}));
}

TEST(CleanEnds, EveryWayOutRestoresTheSettingsAndClearsTheExclusiveFlag) {
    struct Case {
        const char* name;
        std::function<void(std::unique_ptr<ComLink>&)> way_out;
    };
    const std::vector<Case> cases = {
        {"com_close", [](std::unique_ptr<ComLink>& link) { link->com_close(); }},
        {"the link destroyed", [](std::unique_ptr<ComLink>& link) { link.reset(); }},
        // What a fatal signal's handler calls; the port stays open until
        // the process ends, and a later com_close does no harm.
        {"com_emergency_release",
         [](std::unique_ptr<ComLink>& /*link*/) { com_emergency_release(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PtyPair pty;
        ASSERT_TRUE(pty.ok());
        const termios users = cooked_at_9600(pty.settings());
        ASSERT_EQ(tcsetattr(pty.slave(), TCSANOW, &users), 0);

        auto link = make_termios_link();
        ASSERT_TRUE(link->com_open(pty.path()));
        ASSERT_TRUE(pty.exclusive());
        const termios during = pty.settings();
        ASSERT_EQ(cfgetospeed(&during), static_cast<speed_t>(B115200));

        c.way_out(link);
        EXPECT_FALSE(pty.exclusive());
        expect_same_settings(pty.settings(), users);
        if (link) link->com_close();
        EXPECT_FALSE(pty.exclusive());
        expect_same_settings(pty.settings(), users);
    }
}

TEST(CleanEnds, ATerminalUsedForAnActionKeepsItsSettings) {
    test::SimulatedChip chip;
    ASSERT_TRUE(chip.started()) << chip.error();
    const int fd = ::open(chip.port().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    termios before{};
    ASSERT_EQ(tcgetattr(fd, &before), 0);
    const termios users = cooked_at_9600(before);
    ASSERT_EQ(tcsetattr(fd, TCSANOW, &users), 0);

    test::RecordingSink sink;
    UartProgrammer programmer(QUELLARD, chip.link(), sink.sinks());
    EXPECT_EQ(programmer.bt_get_infoClick(chip.port()), ActionResult::Completed);
    termios after{};
    ASSERT_EQ(tcgetattr(fd, &after), 0);
    int exclusive = -1;
    ASSERT_EQ(ioctl(fd, TIOCGEXCL, &exclusive), 0);
    ::close(fd);
    expect_same_settings(after, users);
    EXPECT_EQ(exclusive, 0);
}

// A child holds the port, is told it is ready, then ends by `end`; the
// exclusive flag must be gone with it and the port must open again.
TEST(CleanEnds, AProcessThatEndsWhileHoldingThePortReleasesIt) {
    struct Case {
        const char* name;
        bool by_sigterm;  // else exit() from inside the action
        int status;
    };
    const std::vector<Case> cases = {
        {"SIGTERM, its handler calling com_emergency_release", true, 128 + SIGTERM},
        {"exit() while the port is held", false, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PtyPair pty;
        ASSERT_TRUE(pty.ok());
        const termios users = cooked_at_9600(pty.settings());
        ASSERT_EQ(tcsetattr(pty.slave(), TCSANOW, &users), 0);
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        std::fflush(nullptr);  // the child's exit() flushes its copy too
        const pid_t pid = fork();
        if (pid == 0) {
            ::close(ready[0]);
            struct sigaction sa {};
            sa.sa_handler = [](int signal_number) {
                com_emergency_release();
                _exit(128 + signal_number);
            };
            sigaction(SIGTERM, &sa, nullptr);
            auto link = make_termios_link();
            if (!link->com_open(pty.path())) _exit(100);
            if (!c.by_sigterm) exit(3);
            [[maybe_unused]] const ssize_t n = write(ready[1], "r", 1);
            for (;;) pause();
        }
        ::close(ready[1]);
        char r = 0;
        if (c.by_sigterm) {
            ASSERT_EQ(read(ready[0], &r, 1), 1);
            EXPECT_TRUE(pty.exclusive());
            kill(pid, SIGTERM);
        }
        ::close(ready[0]);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.status);

        EXPECT_FALSE(pty.exclusive());
        expect_same_settings(pty.settings(), users);
        auto next = make_termios_link();
        EXPECT_TRUE(next->com_open(pty.path()));
        EXPECT_EQ(next->last_failure(), LinkFailure{});
    }
}

// What the link asked of the port through the seam, in order: each ioctl by
// its request (TIOCMBIC with the lines it cleared), tcgetattr and tcsetattr.
struct SeamCall {
    unsigned long request = 0;  // 0 for tcgetattr and tcsetattr
    const char* call = "";
    int lines = 0;  // TIOCMBIC's argument
};
std::vector<SeamCall> g_seam;

int recording_ioctl(int fd, unsigned long request, void* arg) {
    g_seam.push_back(
        {request, "ioctl", request == TIOCMBIC && arg != nullptr ? *static_cast<int*>(arg) : 0});
    return ::ioctl(fd, request, arg);
}
int recording_tcgetattr(int fd, termios* tio) {
    g_seam.push_back({0, "tcgetattr", 0});
    return ::tcgetattr(fd, tio);
}
int recording_tcsetattr(int fd, int when, const termios* tio) {
    g_seam.push_back({0, "tcsetattr", 0});
    return ::tcsetattr(fd, when, tio);
}

// DTR and RTS may drive a board's reset and boot pins. The open itself
// raises them on most drivers, which only the driver can avoid; the link
// clears them before it asks anything else of the port, and keeps HUPCL
// off while it holds the port, so that a close, however the process ends,
// does not move them. A pseudo-terminal has no modem lines (TIOCMGET fails
// on it), so what the lines did is not seen here; the order of the calls
// and the settings are.
TEST(ModemLines, AreClearedFirstAndNoCloseMovesThemWhileTheLinkHoldsThePort) {
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    termios users = cooked_at_9600(pty.settings());
    users.c_cflag |= HUPCL;
    ASSERT_EQ(tcsetattr(pty.slave(), TCSANOW, &users), 0);

    g_seam.clear();
    TermiosCalls calls{recording_ioctl, recording_tcgetattr, recording_tcsetattr};
    auto link = make_termios_link(calls);
    ASSERT_TRUE(link->com_open(pty.path()));
    ASSERT_FALSE(g_seam.empty());
    EXPECT_EQ(g_seam.front().request, static_cast<unsigned long>(TIOCMBIC))
        << "first: " << g_seam.front().call << " " << g_seam.front().request;
    EXPECT_EQ(g_seam.front().lines, TIOCM_DTR | TIOCM_RTS);
    EXPECT_EQ(pty.settings().c_cflag & HUPCL, 0U);
    int lines = 0;
    if (ioctl(pty.slave(), TIOCMGET, &lines) == 0) {
        EXPECT_EQ(lines & (TIOCM_DTR | TIOCM_RTS), 0) << "a terminal with modem lines";
    }
    link->com_close();
    // The port's own HUPCL, with everything else, is back.
    expect_same_settings(pty.settings(), users);
}

// A driver that offers TIOCGSERIAL, as a real UART's or an FTDI adapter's
// does, standing in for the pseudo-terminal's which offers none.
struct FakeDriver {
    bool offered = true;
    int flags = 0;
    int refuse_set = 0;          // errno for TIOCSSERIAL, 0: accepted
    std::vector<int> flags_set;  // each TIOCSSERIAL's flags, in order
};
FakeDriver g_driver;

int driver_ioctl(int fd, unsigned long request, void* arg) {
    if (request == TIOCGSERIAL || request == TIOCSSERIAL) {
        auto* serial = static_cast<serial_struct*>(arg);
        if (!g_driver.offered) {
            errno = ENOTTY;
            return -1;
        }
        if (request == TIOCGSERIAL) {
            *serial = serial_struct{};
            serial->flags = g_driver.flags;
            return 0;
        }
        g_driver.flags_set.push_back(serial->flags);
        if (g_driver.refuse_set != 0) {
            errno = g_driver.refuse_set;
            return -1;
        }
        g_driver.flags = serial->flags;
        return 0;
    }
    return ::ioctl(fd, request, arg);
}

// As sysfs refuses a user who is not root; root writes a test's files
// whatever their mode.
int refuse_attribute(const char* /*path*/, int /*flags*/) {
    errno = EACCES;
    return -1;
}

// The number in a latency_timer file, as sysfs would read it back; -1 when
// the file holds none.
int timer_value(const std::string& path) {
    std::ifstream in(path);
    int ms = -1;
    in >> ms;
    return ms;
}

std::string folder_of(const std::string& path) { return path.substr(0, path.rfind('/')); }

constexpr int kLow = static_cast<int>(ASYNC_LOW_LATENCY);

TEST(LowLatency, IsAskedOfTheDriverAndTheTimerAndPutBackAtClose) {
    using Serial = PortLatency::Serial;
    struct Case {
        const char* name;
        FakeDriver driver;
        const char* timer;  // the attribute's text; nullptr: the port has none
        bool writable;
        PortLatency want;  // its timer_path filled in below
        int timer_during;
        std::vector<int> flags_set;  // at open, then at close
    };
    const std::vector<Case> cases = {
        {"an FTDI adapter at its defaults",
         {true, 0, 0, {}},
         "16\n",
         true,
         {Serial::Lowered, 0, "", 16, true, 0},
         1,
         {kLow, 0}},
        {"both low already",
         {true, kLow, 0, {}},
         "1\n",
         true,
         {Serial::AlreadyLow, 0, "", 1, false, 0},
         1,
         {}},
        {"the flag refused, the timer not writable",
         {true, 0, EPERM, {}},
         "16\n",
         false,
         {Serial::Refused, EPERM, "", 16, false, EACCES},
         16,
         {kLow}},
        {"a driver without the flag or a timer", {false, 0, 0, {}}, nullptr, true, {}, -1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PtyPair pty;
        ASSERT_TRUE(pty.ok());
        quell::testing::TempDir sysfs;
        const std::string name = pty.path().substr(pty.path().rfind('/') + 1);
        const std::string timer = sysfs.path(name) + "/device/latency_timer";
        PortLatency want = c.want;
        if (c.timer != nullptr) {
            std::filesystem::create_directories(sysfs.path(name) + "/device");
            std::ofstream(timer) << c.timer;
            want.timer_path = timer;
        }
        g_driver = c.driver;
        TermiosCalls calls = system_termios_calls();
        calls.ioctl = driver_ioctl;
        calls.sysfs_tty_root = folder_of(sysfs.path(name));
        if (!c.writable) calls.open_attribute = refuse_attribute;

        auto link = make_termios_link(calls);
        ASSERT_TRUE(link->com_open(pty.path()));
        EXPECT_EQ(link->port_latency(), want);
        EXPECT_EQ(timer_value(timer), c.timer_during);
        link->com_close();
        EXPECT_EQ(g_driver.flags_set, c.flags_set);
        EXPECT_EQ(timer_value(timer), want.timer_ms);
    }
}

TEST(LowLatency, APseudoTerminalOffersNeither) {
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    auto link = make_termios_link();
    ASSERT_TRUE(link->com_open(pty.path()));
    EXPECT_EQ(link->port_latency(), PortLatency{});
    EXPECT_EQ(link->last_failure(), LinkFailure{});
}

TEST(LowLatency, TheEmergencyReleasePutsTheTimerAndFlagBack) {
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    quell::testing::TempDir sysfs;
    const std::string name = pty.path().substr(pty.path().rfind('/') + 1);
    std::filesystem::create_directories(sysfs.path(name) + "/device");
    const std::string timer = sysfs.write(name + "/device/latency_timer", "16\n");
    g_driver = {};
    TermiosCalls calls = system_termios_calls();
    calls.ioctl = driver_ioctl;
    calls.sysfs_tty_root = folder_of(sysfs.path(name));
    auto link = make_termios_link(calls);
    ASSERT_TRUE(link->com_open(pty.path()));
    ASSERT_EQ(timer_value(timer), 1);
    com_emergency_release();
    EXPECT_EQ(timer_value(timer), 16);
    EXPECT_EQ(g_driver.flags_set, (std::vector<int>{kLow, 0}));
}

}  // namespace
}  // namespace quell::uart
