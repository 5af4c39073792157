// crcsum: prints the size and CRC-16 of a QUELLARD firmware image, taken
// over the image as the programmers hold it: the file at the start of a
// 64 KB buffer of 0xFF.
//
//   crcsum -c image.bin
//
// Exit codes: 0 printed, 1 usage, 3 not a *.bin name or cannot open,
// 4 larger than 65,536 bytes.

#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <cstdio>

#include "common/crc16.h"

namespace {

constexpr std::uint32_t kImageSize = 0x10000;

enum ExitCode { kOk = 0, kUsage = 1, kOpenError = 3, kSizeError = 4 };

std::int32_t g_file_size = 0;
std::uint16_t g_crc = 0;

void PrintUsage() {
    std::fputs(
        "Parameter error!\n"
        "********************************************************\n"
        "**************  QUELLARD CRTC16 Tool V0.1  *************\n"
        "*** Usage(crc16): crcsum.exe -c [filename]  ****\n"
        "********************************************************\n"
        "\n",
        stdout);
}

bool IsDirectory(std::FILE* file) {
    struct stat st {};
    return fstat(fileno(file), &st) == 0 && S_ISDIR(st.st_mode);
}

int ComputeFileCrc(const char* path) {
    g_crc = 0;
    std::FILE* file = std::fopen(path, "rb");
    // A directory opens for reading here but not on the platform this tool
    // came from; it is no image either way.
    if (file != nullptr && IsDirectory(file)) {
        std::fclose(file);
        file = nullptr;
    }
    if (file == nullptr) {
        std::fputs("Open file error!\n", stdout);
        return kOpenError;
    }
    long size = -1;
    if (std::fseek(file, 0, SEEK_END) == 0) size = std::ftell(file);
    std::fseek(file, 0, SEEK_SET);
    // A failed size query (-1) counts as too large, like any size over 64 KB.
    if (size < 0 || static_cast<unsigned long>(size) > kImageSize) {
        std::fputs("File size error!\n", stdout);
        std::fclose(file);
        return kSizeError;
    }
    g_file_size = static_cast<std::int32_t>(size);

    static std::array<std::uint8_t, kImageSize> buffer;
    buffer.fill(0xFF);
    (void)std::fread(buffer.data(), 1, buffer.size(), file);
    std::fclose(file);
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

}  // namespace

int main(int argc, char** argv) {
    if (argc == 1 || argv[1][0] != '-' || argc != 3 || (argv[1][1] != 'c' && argv[1][1] != 'C')) {
        PrintUsage();
        return kUsage;
    }
    const char* path = argv[2];
    bool no_dot = false;
    if (!HasBinExtension(path, &no_dot)) {
        std::fputs(
            no_dot ? "Only support *.bin !!" : "\nParameter error! Only support '*.bin' file!!\n",
            stdout);
        return kOpenError;
    }
    const int status = ComputeFileCrc(path);
    if (status != kOk) return status;
    std::printf("File = %s\n", path);
    std::printf("Size = %d Bytes\n", g_file_size);
    std::printf("CRC16 = %.4XH\n", static_cast<unsigned>(g_crc));
    return kOk;
}
