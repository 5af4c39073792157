// crcsum run as a process: each command line with its exact standard output
// and exit status.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/testing/run_process.h"

namespace {

namespace fs = std::filesystem;

const std::string kUsage =
    "Parameter error!\n"
    "********************************************************\n"
    "**************  QUELLARD CRTC16 Tool V0.1  *************\n"
    "*** Usage(crc16): crcsum.exe -c [filename]  ****\n"
    "********************************************************\n"
    "\n";
const std::string kNotBin = "\nParameter error! Only support '*.bin' file!!\n";

std::string Report(const std::string& name, int size, const char* crc) {
    return "File = " + name + "\nSize = " + std::to_string(size) + " Bytes\nCRC16 = " + crc + "H\n";
}

class CrcsumCommandLine : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = fs::temp_directory_path() / ("crcsum_tests_" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "dir.old");
        fs::create_directories(dir_ / "folder.bin");
        for (const char* name : {"image.bin", "IMAGE.BIN", "image.Bin", ".bin", "image.bins",
                                 "image", "image.bi", "image.txt", "image.", "dir.old/image"}) {
            Write(name, "abc");
        }
        Write("empty.bin", "");
        Write("full.bin", std::string(65536, '\0'));
        Write("over.bin", std::string(65537, '\0'));
    }
    static void TearDownTestSuite() { fs::remove_all(dir_); }

    static void Write(const std::string& name, const std::string& bytes) {
        std::ofstream(dir_ / name, std::ios::binary) << bytes;
    }

    static quell::testing::ProcessResult Run(std::vector<std::string> args) {
        args.insert(args.begin(), CRCSUM_PATH);
        quell::testing::ProcessOptions options;
        options.working_dir = dir_.string();
        return quell::testing::RunProcess(args, options);
    }

    static inline fs::path dir_;
};

struct Case {
    std::vector<std::string> args;
    std::string out;
    int exit_code;
};

TEST_F(CrcsumCommandLine, PrintsExactlyTheExpectedTextAndStatus) {
    const std::vector<Case> cases = {
        {{}, kUsage, 1},
        {{"-c"}, kUsage, 1},
        {{"-c", "image.bin", "extra"}, kUsage, 1},
        {{"-x", "image.bin"}, kUsage, 1},
        {{"-", "image.bin"}, kUsage, 1},
        {{"c", "image.bin"}, kUsage, 1},
        {{"-c", "image.bin"}, Report("image.bin", 3, "F5F0"), 0},
        {{"-C", "image.bin"}, Report("image.bin", 3, "F5F0"), 0},
        {{"-cx", "image.bin"}, Report("image.bin", 3, "F5F0"), 0},
        {{"-c", "image"}, "Only support *.bin !!", 3},
        {{"-c", "image.bi"}, kNotBin, 3},
        {{"-c", "image.txt"}, kNotBin, 3},
        {{"-c", "image."}, kNotBin, 3},
        {{"-c", "IMAGE.BIN"}, Report("IMAGE.BIN", 3, "F5F0"), 0},
        {{"-c", "image.Bin"}, Report("image.Bin", 3, "F5F0"), 0},
        {{"-c", ".bin"}, Report(".bin", 3, "F5F0"), 0},
        {{"-c", "image.bins"}, Report("image.bins", 3, "F5F0"), 0},
        {{"-c", "dir.old/image"}, kNotBin, 3},
        {{"-c", "./image.bin"}, Report("./image.bin", 3, "F5F0"), 0},
        {{"-c", "missing.bin"}, "Open file error!\n", 3},
        {{"-c", "folder.bin"}, "Open file error!\n", 3},
        {{"-c", "empty.bin"}, Report("empty.bin", 0, "0000"), 0},
        {{"-c", "full.bin"}, Report("full.bin", 65536, "1D0F"), 0},
        {{"-c", "over.bin"}, "File size error!\n", 4},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const auto& a : c.args) line += " " + a;
        SCOPED_TRACE("crcsum" + line);
        const auto result = Run(c.args);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.exit_code, c.exit_code);
        EXPECT_EQ(result.err, "");
    }
}

TEST_F(CrcsumCommandLine, TakesAnAbsolutePathAndPrintsItAsTyped) {
    const std::string path = (dir_ / "image.bin").string();
    const auto result = Run({"-c", path});
    EXPECT_EQ(result.out, Report(path, 3, "F5F0"));
    EXPECT_EQ(result.exit_code, 0);
}

}  // namespace
