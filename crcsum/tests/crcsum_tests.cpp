// crcsum run as a process: each command line with its exact standard output
// (bytes: no line end changed on the way) and exit status. The same table
// runs on Linux and, under wine, on Windows.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crcsum/tests/crcsum_test_support.h"

namespace crcsum_test {
namespace {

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
    std::vector<Case> all = cases;
    all.insert(all.end(), non_image_cases_.begin(), non_image_cases_.end());
    for (const Case& c : all) {
        std::string line;
        for (const auto& a : c.args) line += " " + a;
        SCOPED_TRACE("crcsum" + line);
        const auto result = Run(c.args);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.exit_code, c.exit_code);
        EXPECT_EQ(result.err, "");
        EXPECT_FALSE(result.timed_out);
    }
}

TEST_F(CrcsumCommandLine, TakesAnAbsolutePathAndPrintsItAsTyped) {
    const std::string path = (dir_ / "image.bin").string();
    const auto result = Run({"-c", path});
    EXPECT_EQ(result.out, Report(path, 3, "F5F0"));
    EXPECT_EQ(result.exit_code, 0);
}

}  // namespace
}  // namespace crcsum_test
