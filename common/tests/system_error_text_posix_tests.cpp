// On POSIX every failure code is errno, and the words kept for the Windows
// build are glibc's own.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "common/system_error_text.h"

namespace quell {
namespace {

TEST(SystemErrorTextPosix, TheWordsKeptForWindowsAreGlibcsOwn) {
    int kept = 0;
    for (int error = 0; error < 512; ++error) {
        const char* words = glibc_errno_words(error);
        if (words == nullptr) continue;
        ++kept;
        EXPECT_STREQ(words, std::strerror(error)) << error;
    }
    EXPECT_GT(kept, 70) << "every value mingw-w64 names is kept";
}

TEST(SystemErrorTextPosix, EveryCallsCodeIsErrno) {
    EXPECT_FALSE(keeps_system_code("CreateFileA"));
    EXPECT_EQ(failure_code_text("CreateFileA", EIO), "Input/output error");
    EXPECT_EQ(classify_failure("WriteFile", ENODEV), FailureKind::Gone);
    EXPECT_EQ(system_error_text(ENOENT), "No such file or directory");
    EXPECT_EQ(classify_system_error(EBUSY), FailureKind::Busy);
}

}  // namespace
}  // namespace quell
