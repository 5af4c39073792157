// --ports-from files: what counts as a port, and the files refused without
// ever waiting on them.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "common/testing/temp_dir.h"
#include "uartprog/cli/command_line.h"
#include "uartprog/cli/port_list.h"

namespace quell::uart::cli {
namespace {

using quell::testing::TempDir;

TEST(PortsFile, ListsOnePortALineWithoutBlankLinesCommentsOrSurroundingSpace) {
    struct Case {
        const char* text;
        std::vector<std::string> ports;
    };
    const std::vector<Case> cases = {
        {"/dev/ttyUSB0\n/dev/ttyUSB1\n", {"/dev/ttyUSB0", "/dev/ttyUSB1"}},
        {"/dev/ttyUSB0\r\n/dev/ttyUSB1", {"/dev/ttyUSB0", "/dev/ttyUSB1"}},  // CRLF, no last LF
        {"\n\n  /dev/ttyS0\t \n\n", {"/dev/ttyS0"}},
        {"# bench 3\n  # spare\n/dev/ttyACM0\n", {"/dev/ttyACM0"}},
        // Only a leading '#' makes a comment; a space inside a path stays.
        {"/dev/serial/by-id/usb-A#1 port0\n", {"/dev/serial/by-id/usb-A#1 port0"}},
        {"", {}},
        {"# none\n\n", {}},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        const auto ports = read_ports_file(dir.write("ports", c.text), error);
        ASSERT_TRUE(ports) << error;
        EXPECT_EQ(*ports, c.ports);
    }
}

TEST(PortsFile, RefusesWhatIsNoSmallRegularFileOfText) {
    TempDir dir;
    const std::string fifo = dir.path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string path;
        std::string error;
    };
    const std::vector<Case> cases = {
        {dir.path("absent"),
         "cannot open --ports-from " + dir.path("absent") + ": No such file or directory"},
        // Opened without waiting for a writer, then refused.
        {fifo, "--ports-from " + fifo + " is not a regular file"},
        {dir.path(""), "--ports-from " + dir.path("") + " is not a regular file"},
        {dir.write("big", std::string(kMaxPortsFileBytes + 1, 'a')),
         "--ports-from " + dir.path("big") + " is larger than 1048576 bytes: no list of ports"},
        {dir.write("nul", std::string("/dev/ttyS0\n/dev/tty\0S1\n", 22)),
         "--ports-from " + dir.path("nul") + ": line 2 holds a NUL byte"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(read_ports_file(c.path, error)) << c.path;
        EXPECT_EQ(error, c.error);
    }
    std::string error;
    EXPECT_TRUE(read_ports_file(dir.write("just", std::string(kMaxPortsFileBytes, '\n')), error))
        << error;
}

}  // namespace
}  // namespace quell::uart::cli
