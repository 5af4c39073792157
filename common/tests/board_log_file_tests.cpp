// A board's log file on either platform: emptied once opened, written
// through both ways in order, a loss said as one, and the names that are no
// file to write refused with the same words as on Linux.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>

#include "common/board_log_file.h"
#include "common/testing/temp_dir.h"

namespace quell::fleet {
namespace {

using quell::testing::read_file;
using quell::testing::TempDir;

TEST(BoardLogFile, AnOlderLongerLogIsEmptiedAndOnlyTheNewBytesRemain) {
    TempDir dir;
    const std::string path = dir.write("board-1.log", std::string(5000, 'x'));
    BoardLogFile log;
    std::string error;
    ASSERT_TRUE(log.open(path, error)) << error;
    EXPECT_TRUE(log.write("read file: fw.bin\n"));
    EXPECT_TRUE(log.write(""));
    // Written as it comes: a reader following the log sees it at once.
    EXPECT_EQ(read_file(path), "read file: fw.bin\n");
    EXPECT_TRUE(log.close());
    EXPECT_EQ(log.error_number(), 0);
    EXPECT_EQ(read_file(path), "read file: fw.bin\n");
    // Closed: a write is a loss, said as one, and so is asking for a stream.
    EXPECT_FALSE(log.write("late\n"));
    EXPECT_EQ(log.error_number(), EBADF);
    EXPECT_EQ(log.stream(), nullptr);
    EXPECT_FALSE(log.close());
}

// A run's log is a new file: an earlier one of that name stays as it was.
TEST(BoardLogFile, CreateMakesOnlyANewFile) {
    TempDir dir;
    const std::string earlier = dir.write("board-1.log", "the earlier run's log\n");
    BoardLogFile log;
    std::string error;
    EXPECT_FALSE(log.create(earlier, error));
    EXPECT_EQ(error, "cannot write the log file " + earlier + ": File exists");
    EXPECT_EQ(read_file(earlier), "the earlier run's log\n");
    const std::string fresh = dir.path("board-1-2.log");
    ASSERT_TRUE(log.create(fresh, error)) << error;
    EXPECT_TRUE(log.write("this run\n"));
    EXPECT_TRUE(log.close());
    EXPECT_EQ(read_file(fresh), "this run\n");
    EXPECT_EQ(read_file(earlier), "the earlier run's log\n");
}

TEST(BoardLogFile, TheStreamAndWriteKeepTheirBytesInOrderAndTheLineEndsAsTheyAre) {
    TempDir dir;
    const std::string path = dir.path("board-2.log");
    BoardLogFile log;
    std::string error;
    ASSERT_TRUE(log.open(path, error)) << error;
    EXPECT_TRUE(log.write("one\n"));
    std::FILE* stream = log.stream();
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(log.stream(), stream) << "one stream for the file";
    std::fputs("two \n\r\n", stream);
    std::fflush(stream);
    EXPECT_EQ(read_file(path), "one\ntwo \n\r\n");
    EXPECT_TRUE(log.write("three\n"));
    std::fputs("four", stream);  // left in the buffer: close() writes it out
    EXPECT_TRUE(log.close());
    EXPECT_EQ(read_file(path), "one\ntwo \n\r\nthree\nfour");
}

TEST(BoardLogFile, AMovedLogIsWrittenByItsNewOwnerOnly) {
    TempDir dir;
    const std::string path = dir.path("board-3.log");
    BoardLogFile first;
    std::string error;
    ASSERT_TRUE(first.open(path, error)) << error;
    ASSERT_NE(first.stream(), nullptr);
    BoardLogFile second(std::move(first));
    // What the move left behind writes nothing.
    // NOLINTNEXTLINE(bugprone-use-after-move,clang-analyzer-cplusplus.Move)
    EXPECT_FALSE(first.write("lost\n"));
    EXPECT_TRUE(second.write("kept\n"));
    BoardLogFile third;
    third = std::move(second);
    EXPECT_TRUE(third.write("kept too\n"));
    EXPECT_TRUE(third.close());
    EXPECT_EQ(read_file(path), "kept\nkept too\n");
}

TEST(BoardLogFile, NamesThatAreNoFileToWriteAreRefusedWithTheNameAndWhy) {
    TempDir dir;
    std::filesystem::create_directory(dir.path("board-1.log"));
    struct Case {
        std::string path;
        std::string error;
    };
    const Case cases[] = {
        {dir.path("board-1.log"),
         "cannot write the log file " + dir.path("board-1.log") + ": Is a directory"},
        {dir.path("missing/board-2.log"), "cannot write the log file " +
                                              dir.path("missing/board-2.log") +
                                              ": No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        BoardLogFile log;
        std::string error;
        EXPECT_FALSE(log.open(c.path, error));
        EXPECT_EQ(error, c.error);
        EXPECT_FALSE(log.write("x"));
    }
    EXPECT_TRUE(std::filesystem::is_directory(dir.path("board-1.log")));
    EXPECT_FALSE(std::filesystem::exists(dir.path("missing")));
}

// A hard link planted as a log (`ln L/board-1.log victim`) is one file
// under two names: neither the open nor anything else may empty or write
// it, and the name that was refused is left as it was too.
TEST(BoardLogFile, AHardLinkedNameIsRefusedAndTheFileBehindItKeepsItsBytes) {
    TempDir dir;
    const std::string victim = dir.write("victim", "keep me");
    std::filesystem::create_directory(dir.path("logs"));
    const std::string path = dir.path("logs/board-1.log");
    std::filesystem::create_hard_link(victim, path);
    BoardLogFile log;
    std::string error;
    EXPECT_FALSE(log.open(path, error));
    EXPECT_EQ(error,
              "the log file " + path + " has another name (a hard link): it is no file of its own");
    EXPECT_FALSE(log.write("x"));
    EXPECT_EQ(read_file(victim), "keep me");
    // Once the other name is gone the file is the log's own again.
    std::filesystem::remove(victim);
    ASSERT_TRUE(log.open(path, error)) << error;
    EXPECT_TRUE(log.write("new\n"));
    EXPECT_TRUE(log.close());
    EXPECT_EQ(read_file(path), "new\n");
}

}  // namespace
}  // namespace quell::fleet
