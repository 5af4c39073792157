// What only Windows has: device names and pipes that are no image, and
// standard outputs that lose the report (none at all, a pipe whose reader
// is gone, under wine the Unix side's /dev/full).

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crcsum/tests/crcsum_test_support.h"

namespace crcsum_test {

std::vector<Case> NonImageCases(const fs::path&) {
    // The *.bin test comes first, so only names ending in .bin reach the
    // open: Windows maps NUL.bin in any folder to the NUL device, and a pipe
    // may be named so.
    return {
        {{"-c", "NUL.bin"}, "Open file error!\n", 3},
        {{"-c", "con.BIN"}, "Open file error!\n", 3},
        {{"-c", "COM1.bin"}, "Open file error!\n", 3},
        {{"-c", "dir.old\\aux.bin"}, "Open file error!\n", 3},
        {{"-c", "\\\\.\\pipe\\crcsum.bin"}, "Open file error!\n", 3},
    };
}

namespace {

enum class Output { None, PipeWithoutReader, UnixDevFull };

const char* OutputName(Output output) {
    switch (output) {
        case Output::None:
            return "(no standard output)";
        case Output::PipeWithoutReader:
            return "| (reader gone)";
        case Output::UnixDevFull:
            return "> Z:\\dev\\full";
    }
    return "?";
}

// The exit status of crcsum run in `dir` with that standard output, or -1
// when it could not be started or did not end within 20 s.
int RunWithOutput(const std::vector<std::string>& args, Output output, const fs::path& dir) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE out = nullptr;
    switch (output) {
        case Output::None:
            break;
        case Output::PipeWithoutReader: {
            HANDLE reader = nullptr;
            if (!CreatePipe(&reader, &out, &inherit, 0)) return -1;
            CloseHandle(reader);
            break;
        }
        case Output::UnixDevFull:
            out = CreateFileA("Z:\\dev\\full", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              &inherit, OPEN_EXISTING, 0, nullptr);
            if (out == INVALID_HANDLE_VALUE) return -1;
            break;
    }
    std::string line = std::string("crcsum.exe");
    for (const std::string& a : args) line += " " + a;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = out;
    PROCESS_INFORMATION process{};
    const std::string where = dir.string();
    const BOOL started = CreateProcessA(CRCSUM_PATH, line.data(), nullptr, nullptr, TRUE, 0,
                                        nullptr, where.c_str(), &startup, &process);
    if (out != nullptr) CloseHandle(out);
    if (!started) return -1;
    CloseHandle(process.hThread);
    DWORD code = 0;
    const bool ended = WaitForSingleObject(process.hProcess, 20000) == WAIT_OBJECT_0;
    if (!ended) TerminateProcess(process.hProcess, 255);
    const bool got = ended && GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    return got ? static_cast<int>(code) : -1;
}

// A path from the root in forward slashes, as this system reads one: wine
// takes "/..." for a Unix path (what its Z: drive holds), Windows for a path
// on the working folder's drive.
std::string FromTheRoot(const fs::path& path) {
    using ToUnix = char*(CDECL*)(LPCWSTR);
    const FARPROC found =
        GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name");
    if (found != nullptr) {
        const auto to_unix = reinterpret_cast<ToUnix>(reinterpret_cast<void (*)()>(found));
        char* unix_path = to_unix(path.wstring().c_str());
        if (unix_path == nullptr) return {};
        std::string text = unix_path;
        HeapFree(GetProcessHeap(), 0, unix_path);
        return text;
    }
    std::string text = path.string();
    text.erase(0, text.find(':') + 1);
    for (char& c : text) {
        if (c == '\\') c = '/';
    }
    return text;
}

// Not an option of some Windows style: an image, printed as typed.
TEST_F(CrcsumCommandLine, APathFromTheRootInForwardSlashesIsAFile) {
    const std::string path = FromTheRoot(dir_ / "image.bin");
    ASSERT_EQ(path.substr(0, 1), "/") << path;
    const auto result = Run({"-c", path});
    EXPECT_EQ(result.out, "File = " + path + "\nSize = 3 Bytes\nCRC16 = F5F0H\n");
    EXPECT_EQ(result.exit_code, 0);
}

bool UnderWine() {
    return GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr;
}

// A script takes the CRC from standard output; when it never got there the
// run is no success. A failure keeps its own status: it gave no CRC either.
TEST_F(CrcsumCommandLine, AReportThatCannotBeWrittenEndsInStatus5) {
    const std::vector<std::pair<std::vector<std::string>, int>> runs = {
        {{"-c", "image.bin"}, 5}, {{"-c", "empty.bin"}, 5}, {{"-c", "missing.bin"}, 3},
        {{"-c", "image"}, 3},     {{"-c", "over.bin"}, 4},  {{"-x", "image.bin"}, 1},
    };
    std::vector<Output> outputs = {Output::None, Output::PipeWithoutReader};
    if (UnderWine()) outputs.push_back(Output::UnixDevFull);
    for (const Output output : outputs) {
        for (const auto& [args, status] : runs) {
            std::string line;
            for (const auto& a : args) line += " " + a;
            SCOPED_TRACE("crcsum" + line + " " + OutputName(output));
            EXPECT_EQ(RunWithOutput(args, output, dir_), status);
        }
    }
}

}  // namespace
}  // namespace crcsum_test
