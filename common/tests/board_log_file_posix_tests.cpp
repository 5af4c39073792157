// What only POSIX plants in a log folder: links (to a file elsewhere, to
// one not there), FIFOs with and without a reader, a device; and a write
// the system really refuses, through either way of writing.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "common/board_log_file.h"
#include "common/testing/temp_dir.h"

namespace quell::fleet {
namespace {

using quell::testing::read_file;
using quell::testing::TempDir;

TEST(BoardLogFilePosix, APlantedLinkFifoOrDeviceIsRefusedAndNothingBehindItChanges) {
    TempDir dir;
    const std::string elsewhere = dir.write("elsewhere", "keep me");
    std::filesystem::create_symlink(elsewhere, dir.path("link.log"));
    std::filesystem::create_symlink(dir.path("made"), dir.path("dangling.log"));
    ASSERT_EQ(mkfifo(dir.path("fifo.log").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(dir.path("read-fifo.log").c_str(), 0600), 0);
    // A reader on the FIFO: the open would succeed, and the file is no
    // regular file.
    const int reader = ::open(dir.path("read-fifo.log").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    struct Case {
        std::string path;
        std::string error;
    };
    const auto cannot = [](const std::string& path, int error_number) {
        return "cannot write the log file " + path + ": " + std::strerror(error_number);
    };
    const auto not_regular = [](const std::string& path) {
        return "the log file " + path + " exists and is not a regular file";
    };
    const Case cases[] = {
        {dir.path("link.log"), cannot(dir.path("link.log"), ELOOP)},
        {dir.path("dangling.log"), cannot(dir.path("dangling.log"), ELOOP)},
        {dir.path("fifo.log"), cannot(dir.path("fifo.log"), ENXIO)},
        {dir.path("read-fifo.log"), not_regular(dir.path("read-fifo.log"))},
        {"/dev/null", not_regular("/dev/null")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        BoardLogFile log;
        std::string error;
        EXPECT_FALSE(log.open(c.path, error));
        EXPECT_EQ(error, c.error);
        // A new file only: whatever has the name is refused as there.
        EXPECT_FALSE(log.create(c.path, error));
        EXPECT_EQ(error, cannot(c.path, EEXIST));
    }
    ::close(reader);
    EXPECT_EQ(read_file(elsewhere), "keep me");
    EXPECT_FALSE(std::filesystem::exists(dir.path("made")));
}

// A file size limit makes the system refuse a write past it (EFBIG) on a
// real file; SIGXFSZ, which would end the process instead, is ignored for
// the while.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) : previous_(std::signal(SIGXFSZ, SIG_IGN)) {
        getrlimit(RLIMIT_FSIZE, &before_);
        rlimit limit = before_;
        limit.rlim_cur = bytes;
        ok_ = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &before_);
        std::signal(SIGXFSZ, previous_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    bool ok() const { return ok_; }

private:
    rlimit before_{};
    void (*previous_)(int) = SIG_DFL;
    bool ok_ = false;
};

TEST(BoardLogFilePosix, AWriteTheSystemRefusesIsALossEitherWay) {
    TempDir dir;
    for (const bool through_stream : {false, true}) {
        SCOPED_TRACE(through_stream ? "through the stream" : "through write");
        const std::string path = dir.path(through_stream ? "stream.log" : "write.log");
        BoardLogFile log;
        std::string error;
        ASSERT_TRUE(log.open(path, error)) << error;
        const FileSizeLimit limit(8);
        ASSERT_TRUE(limit.ok());
        if (through_stream) {
            std::FILE* stream = log.stream();
            ASSERT_NE(stream, nullptr);
            // As a message sink writes: its own flush fails, and even if it
            // did not look, close() says so.
            std::fputs("ButtonAuto Function OK !\n", stream);
            EXPECT_NE(std::fflush(stream), 0);
        } else {
            EXPECT_FALSE(log.write("ButtonAuto Function OK !\n"));
            EXPECT_EQ(log.error_number(), EFBIG);
        }
        // The stream keeps only that it failed, not why, once its writer
        // has seen the failure.
        EXPECT_FALSE(log.close());
        EXPECT_NE(log.error_number(), 0);
        EXPECT_EQ(read_file(path), "ButtonAu");
    }
}

}  // namespace
}  // namespace quell::fleet
