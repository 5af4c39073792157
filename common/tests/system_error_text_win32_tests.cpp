// Windows's own error codes under wine: the system's words with the code,
// and what each says happened to the device.

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "common/system_error_text.h"

// clang-format off
#include <windows.h>
// clang-format on

namespace quell {
namespace {

TEST(SystemErrorTextWin32, Win32CodesHaveTheSystemsWordsWithTheCodeAndTheirKind) {
    struct Case {
        unsigned long error;
        std::string words;
        FailureKind kind;
    };
    // Wine's words, which are shorter than Windows's own ("The system cannot
    // find the file specified").
    const std::vector<Case> cases{
        {ERROR_FILE_NOT_FOUND, "File not found (error 2)", FailureKind::Missing},
        {ERROR_PATH_NOT_FOUND, "Path not found (error 3)", FailureKind::Missing},
        {ERROR_ACCESS_DENIED, "Access denied (error 5)", FailureKind::Busy},
        {ERROR_SHARING_VIOLATION, "Sharing violation (error 32)", FailureKind::Busy},
        {ERROR_NOT_READY, "Not ready (error 21)", FailureKind::Gone},
        {ERROR_BAD_COMMAND, "Bad command (error 22)", FailureKind::Gone},
        {ERROR_DEVICE_NOT_CONNECTED, "The device is not connected (error 1167)", FailureKind::Gone},
        {ERROR_OPERATION_ABORTED, "I/O operation aborted (error 995)", FailureKind::Gone},
        {ERROR_GEN_FAILURE, "General failure (error 31)", FailureKind::Transfer},
        {ERROR_SEM_TIMEOUT, "Semaphore timeout (error 121)", FailureKind::TimedOut},
        {ERROR_TIMEOUT, "Timeout (error 1460)", FailureKind::TimedOut},
        {ERROR_NOT_SUPPORTED, "Request not supported (error 50)", FailureKind::Unsupported},
        {ERROR_INVALID_PARAMETER, "Invalid parameter (error 87)", FailureKind::Other},
        // No words in the system: the code alone.
        {0x12345, "error 74565", FailureKind::Other},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words);
        EXPECT_EQ(system_error_text(c.error), c.words);
        EXPECT_EQ(classify_system_error(c.error), c.kind);
        // A Win32 function's record keeps the Win32 code; a lower-case one
        // (the simulator's) errno, whatever the number.
        EXPECT_EQ(failure_code_text("WriteFile", static_cast<int>(c.error)), c.words);
        EXPECT_EQ(classify_failure("HidD_SetFeature", static_cast<int>(c.error)), c.kind);
    }
    EXPECT_EQ(failure_code_text("write", ERROR_ACCESS_DENIED), "Input/output error");
    EXPECT_EQ(classify_failure("write", ERROR_ACCESS_DENIED), FailureKind::Transfer);
}

TEST(SystemErrorTextWin32, EveryMessageIsOneLineWithoutItsFullStop) {
    int worded = 0;
    for (unsigned long error = 0; error < 16000; ++error) {
        const std::string words = system_error_text(error);
        const std::string number = "error " + std::to_string(error);
        if (words == number) continue;
        ++worded;
        ASSERT_TRUE(words.ends_with(" (" + number + ")")) << words;
        const std::string message = words.substr(0, words.size() - number.size() - 3);
        ASSERT_FALSE(message.empty()) << number;
        ASSERT_EQ(message.find_first_of("\r\n"), std::string::npos) << words;
        ASSERT_NE(message.back(), '.') << words;
        ASSERT_NE(message.back(), ' ') << words;
    }
    EXPECT_GT(worded, 500) << "the system has words for most codes";
}

TEST(SystemErrorTextWin32, TheWin32LayersCallsKeepTheSystemsCode) {
    for (const char* call : {"CreateFileA", "WriteFile", "GetCommState", "ClearCommError",
                             "HidD_SetFeature", "CreateFileA \\\\?\\hid#vid_0416"}) {
        SCOPED_TRACE(call);
        EXPECT_TRUE(keeps_system_code(call));
    }
}

}  // namespace
}  // namespace quell
