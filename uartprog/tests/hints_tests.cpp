// The hint lines, case by case: each failure the programmer and the link
// can report, and what a user is told to try.

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "uartprog/core/hints.h"
#include "uartprog/core/isp.h"

namespace quell::uart {
namespace {

TEST(Hints, SayWhichCommandFailedWhereAndWhatItsCodeMeans) {
    struct Case {
        FailedExchange failed;
        LinkFailure link;
        std::string hint;
    };
    const std::vector<Case> cases = {
        {{ISP_CMD_GET_INFO, 0, ISP_ERR_TIMEOUT},
         {},
         "get_info: no reply within 50 ms: is the chip in its boot loader, and is this its "
         "port?"},
        {{ISP_CMD_ERASE_CHIP, 0, ISP_ERR_HEADER},
         {},
         "erase chip: the reply did not begin 0F 02: another device on this port, or noise on "
         "the line"},
        {{ISP_CMD_ERASE_PAGE, 0x3000, ISP_ERR_CHECKSUM},
         {},
         "erase page at 0x3000: the reply's checksum was wrong: noise on the line, or a baud "
         "rate other than 115200"},
        {{ISP_CMD_PROGRAM, 0x20, ISP_ERR_READ},
         {},
         "program at 0x0020: the port failed while the reply was read: is the adapter still "
         "plugged in?"},
        {{ISP_CMD_READ, 0xFFE0, ISP_ERR_TIMEOUT},
         {},
         "read back at 0xFFE0: no reply within 50 ms: is the chip in its boot loader, and is "
         "this its port?"},
        {{ISP_CMD_READ, 0, -9},
         {},
         "read back at 0x0000: exchange code -9 (the ISP_ERR_ codes are in uartprog/core/isp.h)"},
        {{0x55, 0, ISP_ERR_TIMEOUT},
         {},
         "command 0x55: no reply within 50 ms: is the chip in its boot loader, and is this its "
         "port?"},
        // A request that never left was not unanswered.
        {{ISP_CMD_PROGRAM, 0x40, ISP_ERR_TIMEOUT},
         {"write", EIO},
         "program at 0x0040: the request could not be sent (write: Input/output error): is the "
         "adapter still plugged in?"},
        {{ISP_CMD_PROGRAM, 0x40, ISP_ERR_TIMEOUT},
         {"ioctl (TIOCOUTQ)", ETIMEDOUT},
         "program at 0x0040: the request could not be sent (ioctl (TIOCOUTQ): Connection timed "
         "out): is the adapter still plugged in?"},
        // A configuration failure at open says nothing about the reply.
        {{ISP_CMD_GET_INFO, 0, ISP_ERR_HEADER},
         {"tcsetattr", EINVAL},
         "get_info: the reply did not begin 0F 02: another device on this port, or noise on the "
         "line"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hint);
        EXPECT_EQ(exchange_hint(c.failed, c.link), c.hint);
    }
}

TEST(Hints, SayWhyThePortWouldNotOpen) {
    const std::string permission =
        "permission: you may not open the port; join the dialout group with `sudo usermod -aG "
        "dialout $USER`, then log in again";
    const std::string busy = "busy: another program holds the port";
    struct Case {
        LinkFailure failure;
        std::string hint;
    };
    const std::vector<Case> cases = {
        {{"open", EACCES}, permission},
        {{"open", EPERM}, permission},
        {{"open", EBUSY}, busy},         // the exclusive flag
        {{"flock", EWOULDBLOCK}, busy},  // the lock, which binds root too
        {{"open", ENOENT}, "no such port: check its name (ls /dev/ttyUSB* /dev/ttyACM*)"},
        {{"open", ENXIO}, "no such port: its device is gone; plug the adapter in again"},
        {{"open", ENODEV}, "no such port: its device is gone; plug the adapter in again"},
        {{"isatty", ENOTTY}, "not a serial port: the name is no terminal"},
        {{"open", EIO}, "open: Input/output error"},
        {{}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failure.call + " " + std::to_string(c.failure.error));
        EXPECT_EQ(port_hint(c.failure, "ls /dev/ttyUSB* /dev/ttyACM*"), c.hint);
    }
}

TEST(Hints, ReportTheLatencyAndWarnOnceWhenTheTimerStaysHigh) {
    const std::string timer = "/sys/class/tty/ttyUSB0/device/latency_timer";
    struct Case {
        const char* name;
        PortLatency latency;
        std::vector<std::string> report;
        std::string warning;
    };
    using Serial = PortLatency::Serial;
    const std::vector<Case> cases = {
        {"a pseudo-terminal", {}, {}, ""},
        {"both lowered",
         {Serial::Lowered, 0, timer, 16, true, 0},
         {"low latency: ASYNC_LOW_LATENCY set for the action",
          "latency timer: " + timer + " lowered from 16 ms to 1 ms for the action"},
         ""},
        {"both low already",
         {Serial::AlreadyLow, 0, timer, 1, false, 0},
         {"low latency: the driver's ASYNC_LOW_LATENCY was already set",
          "latency timer: " + timer + " at 1 ms"},
         ""},
        {"the timer not writable",
         {Serial::Refused, EPERM, timer, 16, false, EACCES},
         {"low latency: ioctl (TIOCSSERIAL) refused: Operation not permitted",
          "latency timer: " + timer + " stays at 16 ms (Permission denied)"},
         "the adapter's latency timer stays at 16 ms, so each reply may wait that long (a 64 KB "
         "burn has about 4,100); lower it with `echo 1 | sudo tee " +
             timer + "`"},
        {"a driver flag but no timer",
         {Serial::Lowered, 0, "", -1, false, 0},
         {"low latency: ASYNC_LOW_LATENCY set for the action"},
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(latency_report(c.latency), c.report);
        EXPECT_EQ(latency_warning(c.latency), c.warning);
    }
}

}  // namespace
}  // namespace quell::uart
