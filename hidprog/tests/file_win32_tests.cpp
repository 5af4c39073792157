// Image and dump files on Windows' own calls: what is refused, what is
// written, what a failed write reports.

#include <windows.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "common/dump_file.h"
#include "common/testing/temp_dir.h"
#include "hidprog/core/image_file.h"

namespace quell::hid::test {
namespace {

using quell::testing::read_file;
using quell::testing::TempDir;

TEST(ImageFileWin32, RefusesDevicesAPipeAndAFolderAndReadsAFile) {
    TempDir dir;
    for (const std::string& path : {std::string("NUL"), std::string("COM1"), dir.path(""),
                                    std::string("\\\\.\\pipe\\quell_image"), dir.path("x.bin")}) {
        SCOPED_TRACE(path);
        ImageFile file;
        EXPECT_FALSE(file.open(path));
        EXPECT_NE(file.error_number(), 0);
    }
    ImageFile file;
    ASSERT_TRUE(file.open(dir.write("fw.bin", "ab\r\n")));
    EXPECT_EQ(file.size(), 4U);
    std::vector<std::uint8_t> buffer(6, 0xEE);
    ASSERT_TRUE(file.read(buffer));
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), "ab\r\n\xEE\xEE");
}

TEST(DumpFileWin32, ReplacesAnExistingFileWithTheBytesAsAppended) {
    TempDir dir;
    const std::string path = dir.write("old.dmp", std::string(1000, 'x'));
    DumpFile dump;
    ASSERT_TRUE(dump.create(path));
    ASSERT_TRUE(dump.append(std::vector<std::uint8_t>{'a', '\n', 'b'}));
    ASSERT_TRUE(dump.append(std::vector<std::uint8_t>{'\r', '\n'}));
    EXPECT_TRUE(dump.finish());
    EXPECT_FALSE(dump.is_open());
    EXPECT_EQ(read_file(path), "a\nb\r\n");
}

TEST(DumpFileWin32, TakesTheNullDevice) {
    DumpFile dump;
    ASSERT_TRUE(dump.create("NUL"));
    EXPECT_TRUE(dump.append(std::vector<std::uint8_t>(256, 0x42)));
    EXPECT_TRUE(dump.finish());
}

TEST(DumpFileWin32, FailsAtTheOpenForAMissingFolderAFolderAndAPipeNobodyServes) {
    TempDir dir;
    struct Case {
        std::string path;
        int error;
    };
    for (const Case& c : {Case{dir.path("no/such/dump.dmp"), ENOENT}, Case{dir.path(""), EACCES},
                          Case{"\\\\.\\pipe\\quell_nobody_reads", ENOENT}}) {
        SCOPED_TRACE(c.path);
        DumpFile dump;
        EXPECT_FALSE(dump.create(c.path));
        EXPECT_FALSE(dump.is_open());
        EXPECT_EQ(dump.error_number(), c.error);
        EXPECT_STREQ(dump.failed_call(), "open");
    }
}

TEST(DumpFileWin32, WritesThroughAPipeWhoseReaderIsSlowerThanTheWriter) {
    const std::string name = "\\\\.\\pipe\\quell_dump_" + std::to_string(GetCurrentProcessId());
    // A pipe buffer smaller than the dump: the writes must wait for the
    // reader, not fail.
    const HANDLE server = CreateNamedPipeA(name.c_str(), PIPE_ACCESS_INBOUND,
                                           PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    std::size_t total = 0;
    std::thread reader([&] {
        ConnectNamedPipe(server, nullptr);
        char buffer[512];
        DWORD got = 0;
        for (;;) {
            Sleep(1);
            if (!ReadFile(server, buffer, sizeof buffer, &got, nullptr) || got == 0) break;
            total += got;
        }
    });
    DumpFile dump;
    bool written = dump.create(name);
    EXPECT_TRUE(written) << dump.error_number();
    const std::vector<std::uint8_t> block(256, 0x42);
    for (int n = 0; n < 256 && written; ++n) written = dump.append(block);
    EXPECT_TRUE(written) << dump.error_number();
    if (dump.is_open()) {
        EXPECT_TRUE(dump.finish());
    }
    reader.join();
    CloseHandle(server);
    EXPECT_EQ(total, 65536U);
}

// Under wine the Unix side's /dev/full is drive Z:'s: a full disk.
TEST(DumpFileWin32, ReportsAFullDiskAtTheWrite) {
    if (GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") == nullptr) {
        GTEST_SKIP() << "not under wine";
    }
    DumpFile dump;
    ASSERT_TRUE(dump.create("Z:\\dev\\full"));
    EXPECT_FALSE(dump.append(std::vector<std::uint8_t>(256, 0x42)));
    EXPECT_EQ(dump.error_number(), ENOSPC);
    EXPECT_STREQ(dump.failed_call(), "write");
    dump.abandon();
}

}  // namespace
}  // namespace quell::hid::test
