// crcsum: prints the size and CRC-16 of a QUELLARD firmware image, taken
// over the image as the programmers hold it: the file at the start of a
// 64 KB buffer of 0xFF.
//
//   crcsum -c image.bin
//
// Exit codes: 0 printed, 1 usage, 3 not a *.bin name or cannot open or
// read (a FIFO, a device or a directory counts as one that cannot be opened),
// 4 larger than 65,536 bytes, 5 the report could not be written (standard
// output closed or full) though the file was read.

#include <array>
#include <cstdint>
#include <cstdio>

#include "common/crc16.h"
#include "common/regular_file.h"
#include "crcsum/standard_output.h"

namespace {

constexpr std::uint32_t kImageSize = 0x10000;

enum ExitCode { kOk = 0, kUsage = 1, kOpenError = 3, kSizeError = 4, kOutputError = 5 };

std::int32_t g_file_size = 0;
std::uint16_t g_crc = 0;

// A script reads the CRC from standard output: a line that never got there
// must not end in success.
bool g_output_lost = false;

void Print(const char* text) {
    if (std::fputs(text, stdout) == EOF) g_output_lost = true;
}

void PrintUsage() {
    Print(
        "Parameter error!\n"
        "********************************************************\n"
        "**************  QUELLARD CRTC16 Tool V0.1  *************\n"
        "*** Usage(crc16): crcsum.exe -c [filename]  ****\n"
        "********************************************************\n"
        "\n");
}

int ComputeFileCrc(const char* path) {
    g_crc = 0;
    // Only a regular file is an image (common/regular_file.h): a FIFO
    // without a writer would block the open for good, /dev/zero would give
    // the CRC of 64 KB of zeros, /dev/urandom another CRC each run, NUL or
    // COM1 on Windows the same. A folder is no image either.
    quell::RegularFile file;
    if (!file.open(path)) {
        Print("Open file error!\n");
        return kOpenError;
    }
    static std::array<std::uint8_t, kImageSize> buffer;
    buffer.fill(0xFF);
    // The size is what is read, at most 64 KB and a byte more, not what the
    // file said at its open: one that grows meanwhile must neither pass for
    // its old size nor have its CRC taken over other bytes than its size.
    const std::int64_t size = file.read_start(buffer.data(), buffer.size());
    // A file that cannot be read gives no CRC, as one that cannot be opened.
    if (size < 0) {
        Print("Open file error!\n");
        return kOpenError;
    }
    if (size > kImageSize) {
        std::fputs("File size error!\n", stdout);
        return kSizeError;
    }
    g_file_size = static_cast<std::int32_t>(size);
    g_crc = quell::ComputeCrc16(buffer.data(), kImageSize, 0xFFFF, 0x0000);
    return kOk;
}

// True when the text after the last '.' starts with "bin" in any case.
// Returns false with *no_dot set when there is no '.' at all.
bool HasBinExtension(const char* path, bool* no_dot) {
    const char* dot = nullptr;
    for (const char* p = path; *p != '\0'; ++p) {
        if (*p == '.') dot = p;
    }
    *no_dot = dot == nullptr;
    if (dot == nullptr) return false;
    const char* expected =
        "bB"
        "iI"
        "nN";
    for (std::size_t i = 0; i < 3; ++i) {
        const char c = dot[1 + i];
        if (c != expected[2 * i] && c != expected[2 * i + 1]) return false;
    }
    return true;
}

int Run(int argc, char** argv) {
    if (argc == 1 || argv[1][0] != '-' || argc != 3 || (argv[1][1] != 'c' && argv[1][1] != 'C')) {
        PrintUsage();
        return kUsage;
    }
    const char* path = argv[2];
    bool no_dot = false;
    if (!HasBinExtension(path, &no_dot)) {
        Print(no_dot ? "Only support *.bin !!"
                     : "\nParameter error! Only support '*.bin' file!!\n");
        return kOpenError;
    }
    const int status = ComputeFileCrc(path);
    if (status != kOk) return status;
    if (std::printf("File = %s\n", path) < 0) g_output_lost = true;
    if (std::printf("Size = %d Bytes\n", g_file_size) < 0) g_output_lost = true;
    if (std::printf("CRC16 = %.4XH\n", static_cast<unsigned>(g_crc)) < 0) g_output_lost = true;
    return kOk;
}

}  // namespace

int main(int argc, char** argv) {
    if (!crcsum::PrepareStandardOutput()) g_output_lost = true;
    int status = Run(argc, argv);
    // Buffered lines are written here at the latest; the close reports a
    // write that failed on the way.
    if (std::fflush(stdout) != 0) g_output_lost = true;
    if (std::fclose(stdout) != 0) g_output_lost = true;
    // The other failures keep their own statuses: each already says that no
    // CRC was given.
    if (status == kOk && g_output_lost) status = kOutputError;
    return status;
}
