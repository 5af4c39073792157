// crcsum run as a process: each command line with its exact standard output
// and exit status.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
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
        // Not regular files: none of them is an image, and none may block.
        mkfifo((dir_ / "fifo.bin").c_str(), 0600);
        fs::create_symlink("/dev/zero", dir_ / "zero.bin");
        fs::create_directories(dir_ / "null");
        fs::create_symlink("/dev/null", dir_ / "null" / "zero.bin");
        fs::create_symlink("/dev/urandom", dir_ / "urandom.bin");
    }
    static void TearDownTestSuite() { fs::remove_all(dir_); }

    static void Write(const std::string& name, const std::string& bytes) {
        std::ofstream(dir_ / name, std::ios::binary) << bytes;
    }

    static quell::testing::ProcessResult Run(std::vector<std::string> args) {
        args.insert(args.begin(), CRCSUM_PATH);
        quell::testing::ProcessOptions options;
        options.working_dir = dir_.string();
        // Far beyond what a run takes; it only catches a run that blocks.
        options.timeout = std::chrono::seconds(20);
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
        {{"-c", "fifo.bin"}, "Open file error!\n", 3},
        {{"-c", "zero.bin"}, "Open file error!\n", 3},
        {{"-c", "null/zero.bin"}, "Open file error!\n", 3},
        {{"-c", "urandom.bin"}, "Open file error!\n", 3},
    };
    for (const Case& c : cases) {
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

// Where standard output goes when the report cannot be written.
enum class Output { DevFull, Closed, PipeWithoutReader };

const char* OutputName(Output output) {
    switch (output) {
        case Output::DevFull:
            return "> /dev/full";
        case Output::Closed:
            return ">&-";
        case Output::PipeWithoutReader:
            return "| (reader gone)";
    }
    return "?";
}

// The exit status of crcsum run with that standard output, or -1 when a
// signal ended it (SIGPIPE, or the alarm that bounds a run that blocks).
int RunWithOutput(const std::vector<std::string>& args, Output output, const fs::path& dir) {
    int lost[2] = {-1, -1};
    if (output == Output::PipeWithoutReader) {
        if (pipe(lost) != 0) return -2;
        close(lost[0]);
    }
    std::vector<std::string> argv = args;
    argv.insert(argv.begin(), CRCSUM_PATH);
    std::vector<char*> argp;
    argp.reserve(argv.size() + 1);
    for (auto& a : argv) argp.push_back(a.data());
    argp.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(126);
        switch (output) {
            case Output::DevFull: {
                const int fd = open("/dev/full", O_WRONLY);
                if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) _exit(126);
                close(fd);
                break;
            }
            case Output::Closed:
                close(STDOUT_FILENO);
                break;
            case Output::PipeWithoutReader:
                if (dup2(lost[1], STDOUT_FILENO) < 0) _exit(126);
                close(lost[1]);
                break;
        }
        alarm(20);
        execv(argp[0], argp.data());
        _exit(127);
    }
    if (lost[1] >= 0) close(lost[1]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A script takes the CRC from standard output; when it never got there the
// run is no success. A failure keeps its own status: it gave no CRC either.
TEST_F(CrcsumCommandLine, AReportThatCannotBeWrittenEndsInStatus5) {
    const std::vector<std::pair<std::vector<std::string>, int>> runs = {
        {{"-c", "image.bin"}, 5}, {{"-c", "empty.bin"}, 5}, {{"-c", "missing.bin"}, 3},
        {{"-c", "image"}, 3},     {{"-c", "over.bin"}, 4},  {{"-x", "image.bin"}, 1},
    };
    for (const Output output : {Output::DevFull, Output::Closed, Output::PipeWithoutReader}) {
        for (const auto& [args, status] : runs) {
            std::string line;
            for (const auto& a : args) line += " " + a;
            SCOPED_TRACE("crcsum" + line + " " + OutputName(output));
            EXPECT_EQ(RunWithOutput(args, output, dir_), status);
        }
    }
}

}  // namespace
