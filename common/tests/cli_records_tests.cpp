// The record writer: each record one whole JSON line, the run record first
// whatever came before it, the log's lines split as they end, the times and
// names of a run, and many boards' threads at once.

#include "common/cli/records.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/sha256.h"
#include "common/testing/temp_dir.h"

namespace quell::cli {
namespace {

using quell::testing::read_file;
using quell::testing::TempDir;

// Turns the file's text into one parsed value per line. A line that is no complete JSON makes
// parse() throw, which fails the calling test, so the counts the tests compare are counts of whole
// records.
std::vector<nlohmann::json> records_of(const std::string& text) {
    std::vector<nlohmann::json> records;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) records.push_back(nlohmann::json::parse(line));
    // getline() also hands over a last line without its newline, so a missing end would go
    // unnoticed in the loop. Empty text is allowed and gives no records.
    EXPECT_TRUE(text.empty() || text.back() == '\n') << "the last record is no whole line";
    return records;
}

TEST(RecordTimes, UtcWithMillisecondsAndItsFileForm) {
    struct Case {
        std::int64_t unix_ms;
        const char* utc;
        const char* file;
    };
    // The last three digits are the milliseconds: 1798847999123 is second 1798847999, the last of
    // its day, and .123. The 007 and 000 cases hold the zero padding, the second one a leap day.
    // The file form drops the dashes and colons; Windows allows no colon in a file name.
    const Case cases[] = {
        {1798847999123, "2027-01-01T23:59:59.123Z", "20270101T235959.123Z"},
        {951782400007, "2000-02-29T00:00:00.007Z", "20000229T000000.007Z"},
        {0, "1970-01-01T00:00:00.000Z", "19700101T000000.000Z"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(utc_time_text(c.unix_ms), c.utc);
        EXPECT_EQ(file_time_text(c.unix_ms), c.file);
    }
}

TEST(RunStamp, SixteenHexDigitsThatDiffer) {
    const RunStamp a = new_run_stamp();
    const RunStamp b = new_run_stamp();
    // regex_match() must match the whole id, so a longer one or one with capitals fails too.
    EXPECT_TRUE(std::regex_match(a.id, std::regex("[0-9a-f]{16}"))) << a.id;
    EXPECT_NE(a.id, b.id);
}

TEST(RunLogFileName, NameTimeAndRun) {
    const RunStamp stamp{1798847999123, "0123456789abcdef"};
    // The time and the run's id go in before the extension, so the name still ends in .log.
    EXPECT_EQ(run_log_file_name("board-2.log", stamp),
              "board-2-20270101T235959.123Z-0123456789abcdef.log");
    EXPECT_EQ(run_log_file_name("_dev_ttyUSB0.log", stamp),
              "_dev_ttyUSB0-20270101T235959.123Z-0123456789abcdef.log");
    // Windows' rule has put '_' before a device's name already.
    EXPECT_EQ(run_log_file_name("_COM5.log", stamp),
              "_COM5-20270101T235959.123Z-0123456789abcdef.log");
}

TEST(ImageRecordOf, SizeAndDigestOfTheFileOrNone) {
    TempDir dir;
    const std::string abc = dir.write("abc.bin", "abc");
    const ImageRecord image = image_record(abc);
    EXPECT_EQ(image.path, abc);
    EXPECT_EQ(image.size, 3U);
    // The well-known SHA-256 test value for the three bytes "abc".
    EXPECT_EQ(image.sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // Larger than one read's chunk.
    const std::string big(200000, '\x5A');
    const ImageRecord large = image_record(dir.write("big.bin", big));
    EXPECT_EQ(large.size, big.size());
    // The expected digest is taken over the whole buffer in one call, so a chunk skipped, repeated
    // or cut short while reading the file would show.
    EXPECT_EQ(large.sha256, quell::sha256_hex(std::span(
                                reinterpret_cast<const std::uint8_t*>(big.data()), big.size())));
    // With nothing to read, both fields stay unset, which differs from a size of 0 and the digest
    // of no bytes.
    for (const std::string& path : {dir.path("missing.bin"), dir.path("")}) {
        const ImageRecord none = image_record(path);
        EXPECT_FALSE(none.size.has_value()) << path;
        EXPECT_FALSE(none.sha256.has_value()) << path;
    }
}

TEST(RecordWriter, TheRunRecordComesFirstAndEveryLineIsWhole) {
    TempDir dir;
    const std::string path = dir.path("records.jsonl");
    RecordWriter writer;
    std::string error;
    const RunStamp stamp{1798847999123, "00000000000000ff"};
    ASSERT_TRUE(writer.open(path, stamp, error)) << error;
    // Loading the image logs before the run record can be written.
    writer.log(std::nullopt, "Open file fw.bin\r\nsize: 12");
    // The unfinished "size: 12" is still held when this comes, and it does not hold up the board's
    // record: the stage is expected between the two log lines.
    writer.stage("board-1", "erase");
    RunRecord run{"uartprog-cli", "0.2.0", "burn", "QUELLARD", {"board-1"}, {}, {}};
    run.image = ImageRecord{"fw.bin", 12, std::string(64, 'a'), "ABCD"};
    writer.run(run);
    // Completes the held text, giving the single record "size: 12 bytes" at this point in the
    // order, without its line end.
    writer.log(std::nullopt, " bytes\r\n");
    writer.failure(
        {"board-1", "command-failed", "program", "ISP_CMD_PROGRAM", 0x40, -1, "ISP_ERR_TIMEOUT"});
    writer.result({"board-1", 6, "command-failed", 2048, 1.23456, "QUELLARD ISP-V1.0 0000", {}});
    // Never ended by a newline, so it is close() that has to write it out as the last record.
    writer.log(std::nullopt, "no line end");
    ASSERT_TRUE(writer.close()) << writer.error_text();

    const auto records = records_of(read_file(path));
    // Must stop the test on a mismatch: the loop below indexes kinds, which has seven entries, by
    // the record's position.
    ASSERT_EQ(records.size(), 7U);
    const char* kinds[] = {"run", "log", "stage", "log", "failure", "result", "log"};
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i]["record"], kinds[i]) << i;
        EXPECT_EQ(records[i]["run"], "00000000000000ff") << i;
    }
    // The run record carries the stamp's time, not the moment it was written, so it agrees with
    // the names made from the same stamp.
    EXPECT_EQ(records[0]["time"], "2027-01-01T23:59:59.123Z");
    EXPECT_EQ(records[0]["image"]["crc"], "ABCD");
    EXPECT_EQ(records[1]["text"], "Open file fw.bin");
    EXPECT_EQ(records[3]["text"], "size: 12 bytes");
    EXPECT_EQ(records[4]["address"], 0x40);
    EXPECT_EQ(records[4]["code"], -1);
    // 1.23456 is rounded to three decimals, not cut to 1.234.
    EXPECT_EQ(records[5]["seconds"], 1.235);
    EXPECT_EQ(records[5]["info"], "QUELLARD ISP-V1.0 0000");
    EXPECT_EQ(records[6]["text"], "no line end");
}

TEST(RecordWriter, TextFromOutsideStaysOneLineOfValidJson) {
    TempDir dir;
    const std::string path = dir.path("records.jsonl");
    RecordWriter writer;
    std::string error;
    ASSERT_TRUE(writer.open(path, new_run_stamp(), error)) << error;
    writer.run({"hidprog-cli", "0.2.0", "erase", "QUELLINE", {}, {}, {}});
    // The newline must come out escaped, or the record would break into two lines. The byte FF
    // occurs nowhere in UTF-8 and is replaced by U+FFFD, the bytes EF BF BD.
    const std::string board = "port\n\"quoted\"\t\x01\xff";
    // C3 starts a two-byte UTF-8 character that never ends, so it is replaced as well, while the
    // control character 7F is kept.
    writer.result({board, 0, "ok", 0, 0, std::string("info\r\n\x7f\xc3", 8), {}});
    ASSERT_TRUE(writer.close());
    const auto records = records_of(read_file(path));
    ASSERT_EQ(records.size(), 2U);
    // A run without an image has no such key at all, rather than a null one.
    EXPECT_FALSE(records[0].contains("image"));
    EXPECT_EQ(records[1]["board"], "port\n\"quoted\"\t\x01\xEF\xBF\xBD");
    EXPECT_EQ(records[1]["info"], "info\r\n\x7f\xEF\xBF\xBD");
}

TEST(RecordWriter, BoardsWritingAtOnceLeaveWholeLines) {
    TempDir dir;
    const std::string path = dir.path("records.jsonl");
    RecordWriter writer;
    std::string error;
    ASSERT_TRUE(writer.open(path, new_run_stamp(), error)) << error;
    writer.run({"uartprog-cli", "0.2.0", "burn", "QUELLARD", {}, {}, {}});
    constexpr int kBoards = 8;
    constexpr int kEach = 200;
    std::vector<std::thread> threads;
    threads.reserve(kBoards);
    for (int b = 0; b < kBoards; ++b) {
        // b is captured by value because the loop changes it while the threads run; the writer is
        // the one object they share.
        threads.emplace_back([&writer, b] {
            // The 300 extra characters make each record long, giving mixed writes more chance to
            // show as broken JSON.
            const std::string name = "board-" + std::to_string(b + 1) + std::string(300, 'x');
            for (int i = 0; i < kEach; ++i) writer.stage(name, "program");
        });
    }
    // All threads must be done before close(), or late stages would be missing from the count.
    for (std::thread& t : threads) t.join();
    ASSERT_TRUE(writer.close());
    // One run record and 8 * 200 stages: 1601 lines, none lost or merged.
    EXPECT_EQ(records_of(read_file(path)).size(), 1U + kBoards * kEach);
}

TEST(RecordWriter, AFileIsNeverWrittenThroughALink) {
    TempDir dir;
    const std::string elsewhere = dir.write("elsewhere", "keep me");
    std::error_code no_links;
    // The error_code form does not throw where links cannot be made, so the test can skip instead
    // of failing.
    std::filesystem::create_symlink(elsewhere, dir.path("link.jsonl"), no_links);
    if (no_links) GTEST_SKIP() << "no symbolic links here: " << no_links.message();
    RecordWriter writer;
    std::string error;
    EXPECT_FALSE(writer.open(dir.path("link.jsonl"), new_run_stamp(), error));
    EXPECT_NE(error.find("--json: "), std::string::npos) << error;
    EXPECT_NE(error.find("records file " + dir.path("link.jsonl")), std::string::npos) << error;
    EXPECT_EQ(read_file(elsewhere), "keep me");
    // An earlier file of its own is replaced.
    const std::string earlier = dir.write("earlier.jsonl", std::string(5000, 'z'));
    // The same writer opens again after its refusal. Any of the 5000 old bytes left behind would
    // fail to parse below.
    ASSERT_TRUE(writer.open(earlier, new_run_stamp(), error)) << error;
    writer.run({"uartprog-cli", "0.2.0", "sync", "QUELLARD", {}, {}, {}});
    ASSERT_TRUE(writer.close());
    EXPECT_EQ(records_of(read_file(earlier)).size(), 1U);
}

}  // namespace
}  // namespace quell::cli
