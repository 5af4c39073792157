// What only Windows has to refuse: the reserved device names in any folder
// and in any case, the device and pipe namespace, and (under wine) the Unix
// side's FIFOs and devices; a file somebody is writing.

#include <windows.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "common/regular_file.h"
#include "common/testing/temp_dir.h"

namespace quell {
namespace {

using quell::testing::TempDir;

TEST(RegularFileWin32, RefusesDevicesAndPipesWithoutWaitingOnThem) {
    TempDir dir;
    // A pipe with a server waiting for a client: opening it would connect.
    const std::string pipe_name =
        "\\\\.\\pipe\\quell_regular_file_" + std::to_string(GetCurrentProcessId());
    const HANDLE server = CreateNamedPipeA(pipe_name.c_str(), PIPE_ACCESS_OUTBOUND,
                                           PIPE_TYPE_BYTE | PIPE_WAIT, 1, 512, 512, 0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    for (const std::string& path :
         {std::string("NUL"), std::string("nul"), std::string("CON"), std::string("CONIN$"),
          std::string("AUX"), std::string("COM1"), std::string("LPT1"), std::string("\\\\.\\COM1"),
          std::string("//./NUL"), dir.path("NUL"), std::string("C:\\windows\\con"), pipe_name,
          std::string("\\\\.\\pipe\\quell_nobody_serves_this"),
          std::string("\\\\?\\GLOBALROOT\\Device\\Null")}) {
        SCOPED_TRACE(path);
        const auto start = std::chrono::steady_clock::now();
        RegularFile file;
        EXPECT_FALSE(file.open(path));
        EXPECT_EQ(file.error_number(), EINVAL);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    }
    // The server's only instance is still free: nothing connected to it.
    const HANDLE client = CreateFileA(pipe_name.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(client, INVALID_HANDLE_VALUE) << GetLastError();
    if (client != INVALID_HANDLE_VALUE) CloseHandle(client);
    CloseHandle(server);
}

// Under wine the Unix file system is drive Z:, FIFOs and devices included;
// a FIFO without a writer must not hang the open there either.
TEST(RegularFileWin32, UnderWineRefusesTheUnixSidesFifosAndDevices) {
    if (GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") == nullptr) {
        GTEST_SKIP() << "not under wine";
    }
    // QUELL_UNIX_FIFO: made by the build on the Unix side.
    for (const char* path : {"/dev/zero", "/dev/null", "Z:\\dev\\urandom", QUELL_UNIX_FIFO}) {
        SCOPED_TRACE(path);
        RegularFile file;
        EXPECT_FALSE(file.open(path));
        EXPECT_EQ(file.error_number(), EINVAL);
    }
}

TEST(RegularFileWin32, AFileSomebodyIsWritingIsNotReadHalfWritten) {
    TempDir dir;
    const std::string path = dir.write("fw.bin", "abc");
    const HANDLE writer = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    RegularFile file;
    EXPECT_FALSE(file.open(path));
    EXPECT_EQ(file.error_number(), EACCES);
    CloseHandle(writer);
    EXPECT_TRUE(file.open(path));
}

TEST(RegularFileWin32, OthersMayReadTheFileMeanwhileButNotWriteIt) {
    TempDir dir;
    const std::string path = dir.write("fw.bin", "abc");
    RegularFile file;
    ASSERT_TRUE(file.open(path));
    const HANDLE reader = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(reader, INVALID_HANDLE_VALUE);
    if (reader != INVALID_HANDLE_VALUE) CloseHandle(reader);
    const HANDLE writer =
        CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
    if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
}

}  // namespace
}  // namespace quell
