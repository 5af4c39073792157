// The hint lines for the Win32 link's failures, under wine: its calls keep
// Win32 error codes, which get the system's words (wine's here) and their
// meaning; the link in process keeps errno values, read as on Linux.

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "uartprog/core/hints.h"
#include "uartprog/core/isp.h"

// clang-format off
#include <windows.h>
// clang-format on

namespace quell::uart {
namespace {

LinkFailure win32(const char* call, DWORD error) { return {call, static_cast<int>(error)}; }

TEST(HintsWin32, ARequestTheWin32LinkCouldNotSendSaysWhyInTheSystemsWords) {
    struct Case {
        FailedExchange failed;
        LinkFailure link;
        std::string hint;
    };
    const std::vector<Case> cases{
        {{ISP_CMD_PROGRAM, 0x40, ISP_ERR_TIMEOUT},
         win32("WriteFile", ERROR_DEVICE_NOT_CONNECTED),
         "program at 0x0040: the request could not be sent (WriteFile: The device is not "
         "connected (error 1167)): is the adapter still plugged in?"},
        {{ISP_CMD_ERASE_CHIP, 0, ISP_ERR_TIMEOUT},
         win32("ClearCommError", ERROR_TIMEOUT),
         "erase chip: the request could not be sent (ClearCommError: Timeout (error 1460)): is "
         "the adapter still plugged in?"},
        // Wine's code for a pseudo-terminal whose other side went.
        {{ISP_CMD_GET_INFO, 0, ISP_ERR_TIMEOUT},
         win32("WriteFile", ERROR_NOT_READY),
         "get_info: the request could not be sent (WriteFile: Not ready (error 21)): is the "
         "adapter still plugged in?"},
        // The configuration's outcome says nothing about a reply.
        {{ISP_CMD_GET_INFO, 0, ISP_ERR_HEADER},
         win32("SetCommState", ERROR_INVALID_PARAMETER),
         "get_info: the reply did not begin 0F 02: another device on this port, or noise on the "
         "line"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hint);
        EXPECT_EQ(exchange_hint(c.failed, c.link), c.hint);
    }
}

TEST(HintsWin32, APortThatWouldNotOpenGetsTheMeaningOfItsWin32CodeThenItsWords) {
    const std::string gone = "no such port: its device is gone; plug the adapter in again";
    const std::string busy = "busy: another program holds the port";
    struct Case {
        LinkFailure failure;
        std::string hint;
    };
    const std::vector<Case> cases{
        {win32("CreateFileA", ERROR_FILE_NOT_FOUND),
         "no such port: check its name (uartprog-cli list-ports) (CreateFileA: File not found "
         "(error 2))"},
        {win32("CreateFileA", ERROR_PATH_NOT_FOUND),
         "no such port: check its name (uartprog-cli list-ports) (CreateFileA: Path not found "
         "(error 3))"},
        // A COM port is opened by one program at a time, by anyone.
        {win32("CreateFileA", ERROR_ACCESS_DENIED),
         busy + " (CreateFileA: Access denied (error 5))"},
        {win32("CreateFileA", ERROR_SHARING_VIOLATION),
         busy + " (CreateFileA: Sharing violation (error 32))"},
        {win32("CreateFileA", ERROR_GEN_FAILURE),
         gone + " (CreateFileA: General failure (error 31))"},
        {win32("CreateFileA", ERROR_DEVICE_NOT_CONNECTED),
         gone + " (CreateFileA: The device is not connected (error 1167))"},
        {win32("SetCommTimeouts", ERROR_BAD_COMMAND),
         gone + " (SetCommTimeouts: Bad command (error 22))"},
        {win32("GetCommState", ERROR_INVALID_FUNCTION),
         "not a serial port: the name is no serial port (GetCommState: Invalid function (error "
         "1))"},
        // No meaning to add: the call and the system's words.
        {win32("SetCommState", ERROR_NOT_SUPPORTED),
         "SetCommState: Request not supported (error 50)"},
        {win32("SetCommState", ERROR_INVALID_PARAMETER),
         "SetCommState: Invalid parameter (error 87)"},
        {win32("CreateFileA", 0x12345), "CreateFileA: error 74565"},
        // The link in process: errno values, and this platform's way to the
        // port list.
        {{"open", ENOENT}, "no such port: check its name (uartprog-cli list-ports)"},
        {{"open", EIO}, "open: Input/output error"},
        {{}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failure.call + " " + std::to_string(c.failure.error));
        EXPECT_EQ(port_hint(c.failure, "uartprog-cli list-ports"), c.hint);
    }
}

}  // namespace
}  // namespace quell::uart
