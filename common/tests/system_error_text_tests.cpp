// The words and kinds of errno values, which read alike on every platform:
// the simulators and the files record errno on Windows too.

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "common/system_error_text.h"

namespace quell {
namespace {

TEST(SystemErrorText, ErrnoValuesHaveGlibcsWordsAndTheirKindOnEveryPlatform) {
    struct Case {
        int error;
        std::string words;
        FailureKind kind;
    };
    const std::vector<Case> cases{
        {ENOENT, "No such file or directory", FailureKind::Missing},
        {ENODEV, "No such device", FailureKind::Gone},
        {ENXIO, "No such device or address", FailureKind::Gone},
        {EBUSY, "Device or resource busy", FailureKind::Busy},
        {EACCES, "Permission denied", FailureKind::Denied},
        {EPERM, "Operation not permitted", FailureKind::Denied},
        {ETIMEDOUT, "Connection timed out", FailureKind::TimedOut},
        {EIO, "Input/output error", FailureKind::Transfer},
        {EPIPE, "Broken pipe", FailureKind::Transfer},
        {EPROTO, "Protocol error", FailureKind::Transfer},
        {EILSEQ, "Invalid or incomplete multibyte or wide character", FailureKind::Transfer},
        // A held lock and an empty non-blocking read: nothing to say.
        {EWOULDBLOCK, "Resource temporarily unavailable", FailureKind::Other},
        {ENOTTY, "Inappropriate ioctl for device", FailureKind::Other},
        {EINTR, "Interrupted system call", FailureKind::Other},
        {EINVAL, "Invalid argument", FailureKind::Other},
        {4242, "Unknown error 4242", FailureKind::Other},
        {-1, "Unknown error -1", FailureKind::Other},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words);
        EXPECT_EQ(errno_text(c.error), c.words);
        EXPECT_EQ(classify_errno(c.error), c.kind);
        // A record in lower case is an errno value's on every platform.
        EXPECT_EQ(failure_code_text("write", c.error), c.words);
        EXPECT_EQ(classify_failure("set feature", c.error), c.kind);
    }
}

TEST(SystemErrorText, OnlyAWin32FunctionsNameCanKeepTheSystemsOwnCode) {
    for (const char* call : {"", "open", "write", "ioctl (TIOCOUTQ)", "open /dev/hidraw3",
                             "set feature", "read C:\\fw.bin", "flock"}) {
        SCOPED_TRACE(call);
        EXPECT_FALSE(keeps_system_code(call));
    }
}

}  // namespace
}  // namespace quell
