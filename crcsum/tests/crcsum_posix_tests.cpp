// What only POSIX has: files that are no image (a FIFO, links to devices),
// and standard outputs that lose the report (/dev/full, closed, a pipe
// whose reader is gone).

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "crcsum/tests/crcsum_test_support.h"

namespace crcsum_test {

std::vector<Case> NonImageCases(const fs::path& dir) {
    // None of them is an image, and none may block.
    mkfifo((dir / "fifo.bin").c_str(), 0600);
    fs::create_symlink("/dev/zero", dir / "zero.bin");
    fs::create_directories(dir / "null");
    fs::create_symlink("/dev/null", dir / "null" / "zero.bin");
    fs::create_symlink("/dev/urandom", dir / "urandom.bin");
    return {
        {{"-c", "fifo.bin"}, "Open file error!\n", 3},
        {{"-c", "zero.bin"}, "Open file error!\n", 3},
        {{"-c", "null/zero.bin"}, "Open file error!\n", 3},
        {{"-c", "urandom.bin"}, "Open file error!\n", 3},
    };
}

namespace {

// Where standard output goes when the report cannot be written.
// A file at the size limit (ulimit -f, SIGXFSZ at its default) counts as
// a full disk.
enum class Output { DevFull, Closed, PipeWithoutReader, FileAtSizeLimit };

const char* OutputName(Output output) {
    switch (output) {
        case Output::DevFull:
            return "> /dev/full";
        case Output::Closed:
            return ">&-";
        case Output::PipeWithoutReader:
            return "| (reader gone)";
        case Output::FileAtSizeLimit:
            return "> report (ulimit -f 0)";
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
            case Output::FileAtSizeLimit: {
                const int fd = open("report", O_WRONLY | O_CREAT | O_TRUNC, 0644);
                if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) _exit(126);
                close(fd);
                signal(SIGXFSZ, SIG_DFL);
                const rlimit none{0, 0};
                if (setrlimit(RLIMIT_FSIZE, &none) != 0) _exit(126);
                break;
            }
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
    for (const Output output :
         {Output::DevFull, Output::Closed, Output::PipeWithoutReader, Output::FileAtSizeLimit}) {
        for (const auto& [args, status] : runs) {
            std::string line;
            for (const auto& a : args) line += " " + a;
            SCOPED_TRACE("crcsum" + line + " " + OutputName(output));
            EXPECT_EQ(RunWithOutput(args, output, dir_), status);
        }
    }
}

// An image is judged by what is read, not by its size at the open (a file
// that grows meanwhile): /proc's files are regular and say they hold 0
// bytes, and crcsum's own environment, made larger than 64 KB, stands for a
// file that grew. One that opens but cannot be read gives no CRC.
TEST_F(CrcsumCommandLine, JudgesAnImageByWhatIsReadAndGivesNoCrcForOneThatCannotBeRead) {
    fs::create_symlink("/proc/self/environ", dir_ / "grown.bin");
    fs::create_symlink("/proc/self/mem", dir_ / "unreadable.bin");
    quell::testing::ProcessOptions options;
    options.working_dir = dir_.string();
    options.env = {"QUELL_TEST_PADDING=" + std::string(70000, 'x')};
    for (const Case& c : {Case{{"-c", "grown.bin"}, "File size error!\n", 4},
                          Case{{"-c", "unreadable.bin"}, "Open file error!\n", 3}}) {
        SCOPED_TRACE(c.args[1]);
        std::vector<std::string> argv = c.args;
        argv.insert(argv.begin(), CRCSUM_PATH);
        const auto r = quell::testing::RunProcess(argv, options);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.exit_code, c.exit_code);
    }
}

}  // namespace
}  // namespace crcsum_test
