// uartprog-cli's read, verify, erase, erase-pages and blank-check run as
// processes against uartsim processes (whose flash a test loads) and their
// own simulated chips: the files they write, the lines and statuses they
// end with, their refusals and the production line's forms.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "common/testing/run_logs.h"
#include "common/testing/run_process.h"
#include "common/testing/temp_dir.h"
#include "uartprog/tests/cli_child.h"
#include "uartprog/tests/log_text.h"

namespace {

using quell::testing::ProcessResult;
using quell::testing::read_file;
using quell::testing::RunProcess;
using quell::testing::TempDir;
using quell::uart::test::UartsimProcess;
using quell::uart::test::without_times;

// The log's rule line. The tests expect it to open a command's log, except verify's, and to follow
// the last line of a finished or aborted run.
const std::string kSep = "-------------------------------------------\r\n";

// Takes the arguments by value, so putting the program's path in front leaves the caller's vector
// as it was.
ProcessResult Cli(std::vector<std::string> args) {
    args.insert(args.begin(), UARTPROG_CLI_PATH);
    return RunProcess(args);
}

// An empty `part` is found in any text, so a case whose expected text is "" puts no condition on
// that stream.
bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Bytes 00, 07, 0E and so on. `i * 7` alone would repeat every 256 bytes; `i / 251` makes each
// byte differ by 1 or 2 from the one 256 places before it, so data taken from a wrong block does
// not compare equal. Byte 0 is 00, never FF, which the blank checks and the verify of a blank chip
// rely on.
std::string pattern(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return bytes;
}

// The files of a folder, by name.
std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        names.push_back(e.path().filename().string());
    }
    // A directory iterator gives no fixed order; sorted names can be compared with a literal list.
    std::sort(names.begin(), names.end());
    return names;
}

// A chip whose flash holds `image` at 0, the rest erased.
struct LoadedChip {
    // The image file is written while the arguments are built, so it exists before the simulator
    // is started with `--load`. It stays in `dir` as loaded.bin, which a later listing of that
    // folder has to expect, and a second chip in the same folder overwrites it.
    LoadedChip(const TempDir& dir, const std::string& image, std::vector<std::string> more = {})
        : sim(args(dir.write("loaded.bin", image), std::move(more))) {}
    // Static because it runs in the initializer of `sim`, before any member exists. Extra options
    // follow the load.
    static std::vector<std::string> args(const std::string& file, std::vector<std::string> more) {
        std::vector<std::string> a = {"--quiet", "--load", file};
        a.insert(a.end(), more.begin(), more.end());
        return a;
    }
    UartsimProcess sim;
};

// Three ranges: the whole flash by default, one inside the image, and one across its end. 4999 is
// 0x1387, so the last reads the image's final byte and one erased byte. The heading gives lengths
// in decimal and addresses in hexadecimal, whichever form the command line used.
TEST(UartprogCliFlash, ReadWritesTheFlashToOutAndLogsAsTheBurnDoes) {
    TempDir dir;
    const std::string image = pattern(5000);
    LoadedChip chip(dir, image);
    ASSERT_FALSE(chip.sim.port().empty());
    struct Case {
        std::vector<std::string> range;
        std::size_t from, length;
        std::string heading;
    };
    const std::vector<Case> cases = {
        {{}, 0, 65536, "Begin reading 65536 bytes from 0000.............\r\n"},
        {{"--address", "0x10", "--length", "300"},
         0x10,
         300,
         "Begin reading 300 bytes from 0010.............\r\n"},
        {{"--address", "4999", "--length", "0x2"},
         4999,
         2,
         "Begin reading 2 bytes from 1387.............\r\n"},
    };
    // The 5000 image bytes, then 60536 bytes of FF up to 64 KB.
    const std::string flash = image + std::string(65536 - image.size(), '\xFF');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.heading);
        // The same OUT serves every case, so the 300 and 2 byte reads also show that a shorter
        // read replaces the 65536 byte file whole and leaves no old tail.
        const std::string out = dir.path("out.bin");
        std::vector<std::string> args = {"--port", chip.sim.port(), "read", out};
        args.insert(args.end(), c.range.begin(), c.range.end());
        const auto r = Cli(args);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(without_times(r.out), kSep + "get_info: QUELLARD ISP-V1.0 0000\r\n" + c.heading +
                                            "Read successful, elapsed time : #\r\n" + kSep);
        EXPECT_EQ(read_file(out), flash.substr(c.from, c.length));
    }
    // Nothing else was left beside OUT.
    EXPECT_EQ(names_in(dir.path("")), (std::vector<std::string>{"loaded.bin", "out.bin"}));
}

// With no range given, the read begins at the address in the information text and stops at the end
// of this part's 32 KB flash: 0x8000 - 0x2000 = 0x6000, or 24576 bytes, all FF because nothing was
// loaded.
TEST(UartprogCliFlash, ReadOfAQuellineStartsAtItsStartAddressAndEndsAtItsFlash) {
    TempDir dir;
    const std::string out = dir.path("q.bin");
    const auto r = Cli(
        {"--part", "quelline", "--simulate", "--sim-info", "QUELLINE ISP-V1.0 2000", "read", out});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(has(r.out, "Begin reading 24576 bytes from 2000"));
    EXPECT_EQ(read_file(out), std::string(0x6000, '\xFF'));
}

// An OUT that cannot be written is 10, once the whole range was read; what
// stood there is left as it was, and nothing half-written stays behind.
TEST(UartprogCliFlash, AnOutThatCannotBeWrittenIsTenAndLeavesWhatWasThere) {
    TempDir dir;
    const std::string kept = dir.write("kept.bin", "precious");
    // The link points at a file with contents, so writing through it would show up in kept.bin,
    // and replacing it would show up in the link check after the loop.
    ASSERT_EQ(::symlink(kept.c_str(), dir.path("link.bin").c_str()), 0);
    std::filesystem::create_directory(dir.path("folder.bin"));
    struct Case {
        std::string out;
        std::string why;
    };
    // The first two are refused for what already stands at OUT; the third fails because its parent
    // folder does not exist, and the listing below shows that it is not created either.
    const std::vector<Case> cases = {
        {dir.path("link.bin"), " is a link: it was left as it is"},
        {dir.path("folder.bin"), " is a folder: it was left as it is"},
        {dir.path("missing/out.bin"), " (open): No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.out);
        const auto r = Cli({"--simulate", "read", c.out, "--length", "256"});
        EXPECT_EQ(r.exit_code, 10);
        // The exchange with the chip itself succeeded, so the log still ends well; only standard
        // error and the status tell of the lost file.
        EXPECT_TRUE(has(r.out, "Read successful")) << r.out;
        EXPECT_TRUE(has(r.err, "uartprog-cli: the flash was read, but ")) << r.err;
        EXPECT_TRUE(has(r.err, c.why)) << r.err;
    }
    EXPECT_EQ(read_file(kept), "precious");
    EXPECT_TRUE(std::filesystem::is_symlink(dir.path("link.bin")));
    EXPECT_EQ(names_in(dir.path("")),
              (std::vector<std::string>{"folder.bin", "kept.bin", "link.bin"}));
}

// A read that fails part of the way writes nothing: OUT keeps its old bytes.
TEST(UartprogCliFlash, AReadThatFailsMidwayIsSixAndWritesNothing) {
    TempDir dir;
    const std::string out = dir.write("out.bin", "old contents");
    // A missing reply, a bad checksum and a dropped line, each at a different read, so that some
    // data has already arrived when the command gives up.
    for (const char* fault : {"no-reply:read:3", "wrong-checksum:read:200", "hang-up:read:10"}) {
        SCOPED_TRACE(fault);
        const auto r = Cli({"--simulate", "--sim-fault", fault, "read", out});
        EXPECT_EQ(r.exit_code, 6);
        EXPECT_TRUE(has(r.out, "\r\n*** ERROR, Abort! ***\r\n" + kSep)) << r.out;
        EXPECT_TRUE(has(r.err, "; nothing was written to " + out)) << r.err;
        // Holds only if OUT is neither opened for writing nor truncated before the read is
        // complete.
        EXPECT_EQ(read_file(out), "old contents");
    }
    EXPECT_EQ(names_in(dir.path("")), (std::vector<std::string>{"out.bin"}));
}

// Every command ends a failed exchange, a port that will not open and an
// information text that fails as the burn does, with the burn's statuses.
TEST(UartprogCliFlash, EachCommandFailsAsTheBurnDoes) {
    TempDir dir;
    const std::string image = dir.write("fw.bin", pattern(600));
    const std::string out = dir.path("out.bin");
    // `words` is the command with its operands. `hint_tail` is the end of the advice on standard
    // error, which depends on whether the command can have changed the flash.
    struct Command {
        std::vector<std::string> words;
        const char* exchange_fault;  // one that fails the command's own exchange
        const char* hint_tail;
    };
    // The page fault needs a range long enough to reach it: 0x2000 bytes are four pages of 2048,
    // so the third one exists.
    const std::vector<Command> commands = {
        {{"read", out}, "no-reply:read:3", "; nothing was written to "},
        {{"verify", image}, "wrong-checksum:read:1", "; the flash was not changed: verify again"},
        {{"erase"}, "wrong-header:erase-chip", "; the flash may be partly erased: erase again"},
        {{"erase-pages", "0", "0x2000"},
         "no-reply:erase-page:3",
         "; the flash may be partly erased: erase again"},
        {{"blank-check"}, "short:read:7:1", "; the flash was not changed: blank-check again"},
    };
    for (const Command& c : commands) {
        SCOPED_TRACE(c.words[0]);
        // Puts the global options before the command's words, so each command meets the same four
        // failures.
        const auto run = [&](std::vector<std::string> before) {
            before.insert(before.end(), c.words.begin(), c.words.end());
            return Cli(before);
        };
        const auto failed = run({"--simulate", "--sim-fault", c.exchange_fault});
        EXPECT_EQ(failed.exit_code, 6) << failed.err;
        EXPECT_TRUE(has(failed.out, "\r\n*** ERROR, Abort! ***\r\n" + kSep)) << failed.out;
        EXPECT_TRUE(has(failed.err, c.hint_tail)) << failed.err;

        // No information text at all is 4; one that arrives but cannot be parsed, as with the
        // single word below, is 5.
        const auto no_info = run({"--simulate", "--sim-fault", "no-reply:get-info"});
        EXPECT_EQ(no_info.exit_code, 4);
        EXPECT_TRUE(has(no_info.out, "*** get_info: ERROR -1\r\n\r\n*** ERROR, Abort! ***\r\n"));

        const auto bad_info = run({"--simulate", "--sim-info", "GARBAGE"});
        EXPECT_EQ(bad_info.exit_code, 5);
        EXPECT_TRUE(has(bad_info.err, "is not two words and a hexadecimal start address"));

        // The path lies in this test's own folder, where nothing has created it, so the open must
        // fail. That is 3, reported before any exchange.
        const auto no_port = run({"--port", dir.path("no-such-tty")});
        EXPECT_EQ(no_port.exit_code, 3);
        EXPECT_TRUE(has(no_port.err, "ERROR: cannot open " + dir.path("no-such-tty")));
    }
    // Checked once after the loop: none of the read's four failures may have created OUT.
    EXPECT_FALSE(std::filesystem::exists(out));
}

// A stop signal mid-read: the read's abort, 128 + n, and no OUT at all.
TEST(UartprogCliFlash, AReadStoppedBySignalWritesNothing) {
    TempDir dir;
    const std::string out = dir.path("out.bin");
    quell::uart::test::Child child({UARTPROG_CLI_PATH, "--simulate", "--sim-wire", "read", out});
    // Waiting for the heading makes sure the signal lands in the read itself and not during
    // start-up or get_info, where the messages expected below need not appear.
    ASSERT_TRUE(child.read_until("Begin reading"));
    child.send(SIGINT);
    const auto r = child.finish();
    // 128 + 2, the number of SIGINT.
    EXPECT_EQ(r.exit_code, 130) << r.err;
    EXPECT_TRUE(has(r.out, "*** ERROR, Abort! ***")) << r.out;
    EXPECT_TRUE(
        has(r.err, "the read was stopped and the port closed; nothing was written to " + out))
        << r.err;
    // The whole folder is checked, not just OUT, so a temporary file left behind would fail here
    // too.
    EXPECT_TRUE(names_in(dir.path("")).empty());
}

// The chip holds `burned`, which differs from `image` in a single byte, so verify has exactly one
// address to name. Blank-check is then tried on both sides of the image's end.
TEST(UartprogCliFlash, VerifyAndBlankCheckNameTheFirstWrongByte) {
    TempDir dir;
    std::string image = pattern(3000);
    std::string burned = image;
    // Flipping one bit guarantees a difference: the byte at 0x9A5 (2469) is 8C in the image and
    // becomes 9C on the chip.
    burned[0x9A5] = static_cast<char>(burned[0x9A5] ^ 0x10);
    LoadedChip chip(dir, burned);
    const std::string file = dir.write("fw.bin", image);
    const std::string same = dir.write("same.bin", burned);
    char mismatch[80];
    // Without the casts, a platform with signed char would widen 8C to a negative int and print
    // FFFFFF8C.
    std::snprintf(mismatch, sizeof mismatch, "**** Mismatch !!! addr=09A5 exp=%02X got=%02X\r\n",
                  static_cast<unsigned char>(image[0x9A5]),
                  static_cast<unsigned char>(burned[0x9A5]));
    struct Case {
        std::vector<std::string> command;
        int status;
        std::string out, err;
    };
    // From 3000 on, the flash is erased and the check passes. 2999 is 0x0BB7, the image's last
    // byte, which is 0C, so starting one byte earlier fails at once.
    const std::vector<Case> cases = {
        {{"verify", same}, 0, "Verify successful", ""},
        {{"verify", file}, 7, mismatch, "the flash differs from the image first at 0x09A5"},
        {{"blank-check"}, 7, "**** Not blank !!! addr=0000 got=00\r\n", "the byte at 0x0000 is 00"},
        {{"blank-check", "--address", "3000"}, 0, "Blank check successful", ""},
        {{"blank-check", "--address", "2999"}, 7, "addr=0BB7", "not blank"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command.back());
        std::vector<std::string> args = {"--port", chip.sim.port()};
        args.insert(args.end(), c.command.begin(), c.command.end());
        const auto r = Cli(args);
        EXPECT_EQ(r.exit_code, c.status) << r.err;
        EXPECT_TRUE(has(r.out, c.out)) << r.out;
        EXPECT_TRUE(has(r.err, c.err)) << r.err;
        // A differing byte is a result of the command, not a failed exchange, so even the cases
        // that end with 7 must not log an abort.
        EXPECT_FALSE(has(r.out, "Abort")) << r.out;
    }
}

// Each erase is checked by reading the whole flash back, so a page too many shows as well as a
// page too few. Lengths round up to whole 2048 byte pages: 2049 bytes from 0x1000 take two, up to
// 0x2000. 63488 is 0xF800, the last page, which ends exactly at 0x10000.
TEST(UartprogCliFlash, ErasesLeaveExactlyTheirPagesBlank) {
    TempDir dir;
    const std::string image = pattern(65536);
    struct Case {
        std::vector<std::string> command;
        std::size_t from, to;  // what is blank afterwards
        std::string heading;
    };
    const std::vector<Case> cases = {
        {{"erase-pages", "0x1000", "2049"}, 0x1000, 0x2000, "Begin erase 2 pages from 1000"},
        {{"erase-pages", "63488", "2048"}, 0xF800, 0x10000, "Begin erase 1 pages from F800"},
        {{"erase"}, 0, 0x10000, "Begin erase chip data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.heading);
        // A new chip for each case, since the one before has lost part of its image.
        LoadedChip chip(dir, image);
        std::vector<std::string> args = {"--port", chip.sim.port()};
        args.insert(args.end(), c.command.begin(), c.command.end());
        const auto r = Cli(args);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_TRUE(has(r.out, c.heading)) << r.out;
        const std::string out = dir.path("after.bin");
        // A second process on the same port: the simulator keeps its flash between the two runs.
        ASSERT_EQ(Cli({"--port", chip.sim.port(), "read", out}).exit_code, 0);
        std::string expected = image;
        std::fill(expected.begin() + static_cast<std::ptrdiff_t>(c.from),
                  expected.begin() + static_cast<std::ptrdiff_t>(c.to), '\xFF');
        // Compared inside EXPECT_TRUE, so a failure does not print two 64 KB strings.
        EXPECT_TRUE(read_file(out) == expected);
    }
}

// Covers starts off a page boundary (0x801), empty or missing lengths, numbers that are malformed
// or negative, options the command does not take, and ranges one byte too long: 0x7800 + 0x801 is
// 0x8001, past the quelline's 0x8000, and 0xFFFF + 2 is 0x10001, past 64 KB.
TEST(UartprogCliFlash, RangesOutsideThePartsFlashAreBadCommandLines) {
    const std::vector<std::vector<std::string>> cases = {
        {"erase-pages", "0x801", "16"},
        {"erase-pages", "0", "0"},
        {"erase-pages", "0x800"},
        {"--part", "quelline", "erase-pages", "0x7800", "0x801"},
        {"--part", "quelline", "erase-pages", "0x8000", "1"},
        {"erase-pages", "0x10000", "1"},
        {"erase-pages", "-2048", "1"},
        {"erase-pages", "0x", "1"},
        {"read", "x.bin", "--address", "0x10000"},
        {"--part", "quelline", "read", "x.bin", "--length", "32769"},
        {"read", "x.bin", "--address", "0xFFFF", "--length", "2"},
        {"read", "x.bin", "--length", "0"},
        {"read", "x.bin", "--address", "12ab"},
        {"blank-check", "--length", "0x"},
        {"read"},
        {"verify"},
        {"erase", "--address", "0"},
        {"verify", "fw.bin", "--length", "4"},
        {"get-info", "--address", "0"},
        {"erase", "extra"},
    };
    // Copied, because the option is put in front; `line` is gathered first and names the case in a
    // failure's message.
    for (auto args : cases) {
        std::string line;
        for (const auto& a : args) line += " " + a;
        args.insert(args.begin(), "--simulate");
        const auto r = Cli(args);
        EXPECT_EQ(r.exit_code, 1) << line;
        EXPECT_TRUE(has(r.err, "uartprog-cli: ")) << line;
        // Nothing on standard output means the refusal came before the log's first line.
        EXPECT_EQ(r.out, "") << line;
    }
}

// A range left to the chip that the chip's start address puts past the
// flash is known only after the information text: 1 then, nothing read.
TEST(UartprogCliFlash, ALengthFromTheStartAddressPastTheFlashIsOneAfterGetInfo) {
    // 0xF800 + 4096 is 0x10800, while only 2048 bytes remain below 0x10000. Since no `--address`
    // is given, the command line alone cannot show this.
    TempDir dir;
    const auto r = Cli({"--simulate", "--sim-info", "QUELLARD ISP-V1.0 F800", "read",
                        dir.path("x.bin"), "--length", "4096"});
    EXPECT_EQ(r.exit_code, 1);
    // The abort follows directly on the information line, with no "Begin reading" between them.
    EXPECT_TRUE(has(r.out, "get_info: QUELLARD ISP-V1.0 F800\r\n\r\n*** ERROR, Abort! ***\r\n"));
    EXPECT_TRUE(has(r.err, "from the start address 0xF800")) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir.path("x.bin")));
}

// Read, blank-check and erase each move different traffic, so only the shape of the line is
// matched, not its figures.
TEST(UartprogCliFlash, TheSpeedLineFollowsAWholeCommandWithVerbose) {
    TempDir dir;
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"read", dir.path("o.bin")}, {"blank-check"}, {"erase"}}) {
        std::vector<std::string> args = {"--simulate", "-v"};
        args.insert(args.end(), command.begin(), command.end());
        const auto r = Cli(args);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_TRUE(std::regex_search(
            r.err,
            std::regex("uartprog-cli: [0-9]+ bytes over the wire in [0-9.]+ s: [0-9]+ bytes/s")))
            << command[0] << ": " << r.err;
    }
}

// The summary's lines below its header, their seconds taken out.
std::string summary_without_seconds(const std::string& out) {
    // Matches only a last column with exactly three decimals. A row in another format keeps its
    // seconds and fails the comparison, so the format is still tested.
    static const std::regex seconds(R"(\t[0-9]+\.[0-9]{3}\n)");
    return std::regex_replace(quell::testing::summary_body(out), seconds, "\t#\n");
}

// On a production line OUT is a folder of NAME.bin; each board's log is
// its single run's; the summary's bytes are those read, checked or erased,
// its CRC-16 a read's bytes' (77EB: 1024 bytes of FF), verify's image's as
// the burn gives it (1473), none for the others.
TEST(UartprogCliFlash, TheProductionLineRunsEachCommandOnEveryBoard) {
    TempDir dir;
    const std::string logs = dir.path("logs");
    const std::string reads = dir.path("reads");
    {
        // The fault is given to board 2 alone. The other two must finish, yet the whole run ends
        // with 6, the status of a single run's failed exchange.
        const auto r = Cli({"--simulate", "--boards", "3", "--board-fault", "2:no-reply:read:5",
                            "--log-dir", logs, "read", reads, "--length", "1024"});
        EXPECT_EQ(r.exit_code, 6) << r.err;
        // The failed board reports the 512 bytes it had read, half of the range, but no CRC, and
        // the next listing shows that it gets no .bin file.
        EXPECT_EQ(summary_without_seconds(r.out),
                  "board-1\tok\t1024\t77EB\t#\n"
                  "board-2\tcommand-failed\t512\t0000\t#\n"
                  "board-3\tok\t1024\t77EB\t#\n");
        EXPECT_EQ(names_in(reads), (std::vector<std::string>{"board-1.bin", "board-3.bin"}));
        EXPECT_EQ(read_file(reads + "/board-3.bin"), std::string(1024, '\xFF'));
        EXPECT_TRUE(
            has(read_file(quell::testing::run_log(logs, "board-2")), "*** ERROR, Abort! ***"));
        EXPECT_TRUE(has(r.err, "board-2: uartprog-cli: ")) << r.err;
    }
    struct Case {
        std::vector<std::string> command;
        int status;
        std::string summary;
    };
    // Its first byte is 00 and a blank chip's is FF, so verify stops with 0 bytes matched while
    // the CRC column still holds the image's.
    const std::string image = dir.write("fw.bin", pattern(100));
    const std::vector<Case> cases = {
        {{"erase-pages", "0x800", "4096"},
         0,
         "board-1\tok\t4096\t0000\t#\nboard-2\tok\t4096\t0000\t#\n"},
        {{"erase"}, 0, "board-1\tok\t65536\t0000\t#\nboard-2\tok\t65536\t0000\t#\n"},
        {{"blank-check", "--length", "1024"},
         0,
         "board-1\tok\t1024\t0000\t#\nboard-2\tok\t1024\t0000\t#\n"},
        // A blank chip differs from the image at its first byte.
        {{"verify", image},
         7,
         "board-1\tverify-mismatch\t0\t1473\t#\nboard-2\tverify-mismatch\t0\t1473\t#\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command[0]);
        // A log folder for each command, so the board-1 log opened below belongs to this run and
        // not to an earlier case.
        const std::string command_logs = logs + "-" + c.command[0];
        std::vector<std::string> args = {"--simulate", "--boards", "2", "--log-dir", command_logs};
        args.insert(args.end(), c.command.begin(), c.command.end());
        const auto r = Cli(args);
        EXPECT_EQ(r.exit_code, c.status) << r.err;
        EXPECT_EQ(summary_without_seconds(r.out), c.summary);
        const std::string log =
            without_times(read_file(quell::testing::run_log(command_logs, "board-1")));
        // Verify loads its image before it talks to the chip, so its log opens with the file's
        // line; the others open with the rule.
        EXPECT_TRUE(log.starts_with(c.command[0] == "verify" ? "read file: " : kSep)) << log;
    }
}

}  // namespace
