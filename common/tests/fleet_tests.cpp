#include "common/fleet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <thread>

namespace quell::fleet {
namespace {

TEST(FleetNames, ALogFileIsTheBoardWithEverySlashMadeAnUnderscore) {
    struct Case {
        const char* board;
        const char* file;
    };
    for (const Case c : {Case{"/dev/ttyUSB0", "_dev_ttyUSB0.log"}, Case{"board-2", "board-2.log"},
                         Case{"/dev/serial/by-id/usb-A", "_dev_serial_by-id_usb-A.log"},
                         Case{"../up", ".._up.log"}, Case{"", ".log"}}) {
        EXPECT_EQ(log_file_name(c.board), c.file) << c.board;
    }
}

TEST(FleetNames, AWindowsLogFileNameHoldsNoForbiddenCharacterAndNoDeviceName) {
    struct Case {
        const char* board;
        const char* file;
    };
    for (
        const Case c : {
            Case{"board-2", "board-2.log"},
            Case{"COM5", "_COM5.log"},
            Case{R"(\\.\COM12)", "__._COM12.log"},
            Case{
                R"(\\?\hid#vid_0416&pid_5020#7&1f2e&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030})",
                "____hid#vid_0416&pid_5020#7&1f2e&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}."
                "log"},
            Case{R"(a<b>c:d"e/f\g|h?i*j)", "a_b_c_d_e_f_g_h_i_j.log"},
            Case{"tab\there", "tab_here.log"},
            // A device name is one in any case, with any extension and with
            // trailing blanks; a longer word or another digit count is not.
            Case{"nul", "_nul.log"},
            Case{"Aux.old", "_Aux.old.log"},
            Case{"CON  .x", "_CON  .x.log"},
            Case{"lpt0", "_lpt0.log"},
            Case{"CONOUT$", "_CONOUT$.log"},
            Case{"COM\xC2\xB9", "_COM\xC2\xB9.log"},
            Case{"COM10", "COM10.log"},
            Case{"CONSOLE", "CONSOLE.log"},
            Case{"COM", "COM.log"},
            Case{"x.NUL", "x.NUL.log"},
            Case{"", ".log"},
        }) {
        EXPECT_EQ(windows_log_file_name(c.board), c.file) << c.board;
    }
}

TEST(FleetNames, WindowsNamesCompareWithoutRegardToCase) {
    EXPECT_EQ(windows_name_key("Board-1.Log"), windows_name_key("BOARD-1.log"));
    EXPECT_EQ(windows_name_key(R"(\.\com5)"), R"(\.\COM5)");
    // Bytes beyond ASCII (UTF-8 here) stay as they are.
    EXPECT_EQ(windows_name_key("b\xC3\xA9"), "B\xC3\xA9");
    EXPECT_NE(windows_name_key("board-1.log"), windows_name_key("board-2.log"));
}

TEST(FleetSummary, IsOneTabSeparatedLinePerBoard) {
    struct Case {
        BoardResult result;
        const char* line = nullptr;
    };
    const Case cases[] = {
        {{"/dev/ttyUSB0", 0, "ok", 65536, 0xBEEF, 5.6789},
         "/dev/ttyUSB0\tok\t65536\tBEEF\t5.679\n"},
        // The CRC keeps its leading zeros; seconds always show three decimals.
        {{"board-4", 6, "verify failed", 0, 0x00A1, 12.0},
         "board-4\tverify failed\t0\t00A1\t12.000\n"},
        {{"b", 0, "ok", 18446744073709551615ULL, 0xFFFF, 0.0004},
         "b\tok\t18446744073709551615\tFFFF\t0.000\n"},
        // A port named with a line feed, a tab or an escape keeps its line
        // and its fields whole; a Windows port its backslashes.
        {{"/tmp/a\nb\tc\x1b[2J", 3, "port-not-opened", 0, 0x1234, 0.4},
         "/tmp/a\\x0Ab\\x09c\\x1B[2J\tport-not-opened\t0\t1234\t0.400\n"},
        {{R"(\\.\COM12)", 0, "ok", 8, 0x1234, 0.5}, "\\\\.\\COM12\tok\t8\t1234\t0.500\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(summary_line(c.result), c.line);
    }
}

// The header names each field of a line, in its order.
TEST(SummaryHeader, NamesEveryFieldOfALine) {
    const std::string header = summary_header();
    const std::string line = summary_line({"board-1", 0, "ok", 8, 0xABCD, 0.5});
    EXPECT_EQ(header, "board\tstatus\tbytes\tcrc\tseconds\n");
    EXPECT_EQ(std::count(header.begin(), header.end(), '\t'),
              std::count(line.begin(), line.end(), '\t'));
}

TEST(FleetStatus, IsZeroOnlyWhenEveryBoardSucceededElseTheFirstFailureInOrder) {
    struct Case {
        std::vector<int> statuses;
        int fleet;
    };
    const Case cases[] = {
        {{}, 0}, {{0, 0, 0}, 0}, {{0, 6, 0}, 6}, {{0, 7, 6}, 7}, {{130, 130}, 130}, {{3}, 3},
    };
    for (const Case& c : cases) {
        std::vector<BoardResult> results;
        for (int status : c.statuses) {
            results.push_back({"b", status, status == 0 ? "ok" : "failed", 0, 0, 0});
        }
        EXPECT_EQ(fleet_status(results), c.fleet) << ::testing::PrintToString(c.statuses);
    }
}

// Every job waits until all of them have started: run one after another, the
// first would wait out the whole time-out.
TEST(FleetThreads, RunEveryJobOnceAllAtTheSameTime) {
    constexpr std::size_t n = 8;
    std::mutex mutex;
    std::condition_variable all_in;
    std::size_t arrived = 0;
    std::vector<int> runs(n, 0);
    std::vector<std::thread::id> ids(n);
    std::atomic<bool> all_met{true};
    run_boards(n, [&](std::size_t index) {
        std::unique_lock lock(mutex);
        ++runs[index];
        ids[index] = std::this_thread::get_id();
        ++arrived;
        all_in.notify_all();
        if (!all_in.wait_for(lock, std::chrono::seconds(20), [&] { return arrived == n; })) {
            all_met = false;
        }
    });
    EXPECT_TRUE(all_met);
    EXPECT_EQ(runs, std::vector<int>(n, 1));
    for (std::size_t i = 0; i < n; ++i) {
        EXPECT_NE(ids[i], std::this_thread::get_id());
        for (std::size_t j = i + 1; j < n; ++j) {
            EXPECT_NE(ids[i], ids[j]);
        }
    }
}

TEST(FleetThreads, AThrowingJobLetsTheOthersEndThenTheLowestNumberedErrorComesBack) {
    constexpr std::size_t n = 5;
    std::vector<std::atomic<bool>> ended(n);
    auto job = [&](std::size_t index) {
        if (index == 3 || index == 1) {
            throw std::runtime_error("board " + std::to_string(index));
        }
        // The others are slower than the throwers: they must still be waited for.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ended[index] = true;
    };
    try {
        run_boards(n, job);
        ADD_FAILURE() << "the failure was lost";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "board 1");
    }
    for (std::size_t index : {0U, 2U, 4U}) {
        EXPECT_TRUE(ended[index]) << index;
    }
}

TEST(FleetThreads, NoBoardsIsNoWork) {
    bool ran = false;
    run_boards(0, [&](std::size_t) { ran = true; });
    EXPECT_FALSE(ran);
}

// A temporary file standing in for the terminal.
class Terminal {
public:
    Terminal() : file_(std::tmpfile(), &std::fclose) {}
    std::FILE* get() const { return file_.get(); }
    std::string text() const {
        std::fflush(file_.get());
        std::rewind(file_.get());
        std::string all;
        char buffer[4096];
        std::size_t got = 0;
        while ((got = std::fread(buffer, 1, sizeof buffer, file_.get())) > 0) {
            all.append(buffer, got);
        }
        std::fseek(file_.get(), 0, SEEK_END);
        return all;
    }

private:
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file_;
};

TEST(FleetProgress, ShowsNameBarPercentAndTextWithNamesAligned) {
    Terminal term;
    BoardProgress progress(term.get(), {"/dev/ttyUSB10", "board-2"}, true);
    progress.update(0, 32768, 65536, "programming");
    progress.update(1, 70000, 65536);  // more than the total counts as all of it
    EXPECT_EQ(progress.line(0), "/dev/ttyUSB10  [##########..........]   50%  programming");
    EXPECT_EQ(progress.line(1), "board-2        [####################]  100%");
    progress.finish(0, "verify failed");
    EXPECT_EQ(progress.line(0), "/dev/ttyUSB10  [##########..........]   50%  verify failed");

    BoardProgress nothing_yet(term.get(), {"b"}, true);
    nothing_yet.update(0, 0, 0);
    EXPECT_EQ(nothing_yet.line(0), "b  [....................]    0%");
}

TEST(FleetProgress, DrawsTheBlockOnceThenRedrawsOnlyAChangedLineInPlace) {
    Terminal term;
    BoardProgress progress(term.get(), {"a", "b", "c"}, true);
    progress.update(1, 100, 1000);
    // The first update draws every line; the cursor ends below the block.
    const std::string block =
        "\r\x1b[Ka  [....................]    0%\n"
        "\r\x1b[Kb  [##..................]   10%\n"
        "\r\x1b[Kc  [....................]    0%\n";
    EXPECT_EQ(term.text(), block);
    progress.update(1, 104, 1000);  // same cells, same percent: nothing to draw
    progress.update(1, 109, 1000);
    EXPECT_EQ(term.text(), block);
    progress.update(2, 100, 100);
    EXPECT_EQ(term.text(), block + "\x1b[1A\rc  [####################]  100%\x1b[K\x1b[1B\r");
}

TEST(FleetProgress, WritesAMessageAboveTheBlockAndDrawsTheBlockBelowIt) {
    Terminal term;
    BoardProgress progress(term.get(), {"a", "b"}, true);
    progress.update(0, 5, 10);
    const std::string before = term.text();
    progress.print_above("b: no such port");
    EXPECT_EQ(term.text(), before +
                               "\x1b[2A\r\x1b[Jb: no such port\n"
                               "\r\x1b[Ka  [##########..........]   50%\n"
                               "\r\x1b[Kb  [....................]    0%\n");
}

// A board's name and what is said of it come from outside: the terminal is
// shown their control bytes, never made to obey them.
TEST(FleetProgress, ShowsTheControlBytesOfNamesAndMessagesWrittenOut) {
    Terminal term;
    BoardProgress progress(term.get(), {"a\x1b]0;x\x07", "b"}, false);
    progress.print_above("a\x1b]0;x\x07: cannot open \x1b[2J\n");
    EXPECT_EQ(term.text(), "a\\x1B]0;x\\x07: cannot open \\x1B[2J\n");
    EXPECT_EQ(progress.line(0).substr(0, 14), "a\\x1B]0;x\\x07 ");
}

TEST(FleetProgress, WhenNotEnabledWritesOnlyTheMessages) {
    Terminal term;
    BoardProgress progress(term.get(), {"a", "b"}, false);
    progress.update(0, 5, 10, "programming");
    progress.finish(1, "ok");
    progress.print_above("a: hint\n");
    progress.print_above("b: hint");
    EXPECT_EQ(term.text(), "a: hint\nb: hint\n");
}

TEST(FleetProgress, CutsEachLineShortOfTheTerminalsWidthWithoutSplittingACharacter) {
    Terminal term;
    // The text starts at byte 33; at 35 columns a line may take 34 bytes,
    // which would end inside the first "é".
    BoardProgress progress(term.get(), {"b"}, true, 35);
    progress.update(0, 0, 10, "ééé");
    EXPECT_EQ(progress.line(0), "b  [....................]    0%  ");
    BoardProgress wider(term.get(), {"b"}, true, 36);
    wider.update(0, 0, 10, "ééé");
    EXPECT_EQ(wider.line(0), "b  [....................]    0%  \xC3\xA9");
}

TEST(FleetProgress, IgnoresABoardNumberOutOfRange) {
    Terminal term;
    BoardProgress progress(term.get(), {"a"}, true);
    progress.update(1, 1, 2);
    progress.finish(7, "ok");
    EXPECT_EQ(term.text(), "");
    EXPECT_EQ(progress.line(1), "");
}

// Many boards reporting at once: each line's last state is what is drawn,
// and the escapes never interleave (ASan and the output's shape tell).
TEST(FleetProgress, TakesUpdatesFromManyThreads) {
    Terminal term;
    constexpr std::size_t n = 6;
    std::vector<std::string> names;
    for (std::size_t i = 0; i < n; ++i) {
        names.push_back("board-" + std::to_string(i + 1));
    }
    BoardProgress progress(term.get(), names, true);
    run_boards(n, [&](std::size_t index) {
        for (std::uint64_t done = 0; done <= 4096; done += 32) {
            progress.update(index, done, 4096, "programming");
        }
        progress.finish(index, "ok");
    });
    for (std::size_t i = 0; i < n; ++i) {
        EXPECT_EQ(progress.line(i), names[i] + "  [####################]  100%  ok");
    }
    const std::string text = term.text();
    // Each redraw is "ESC[kA" ... "ESC[kB": as many ups as downs, none cut.
    std::size_t ups = 0;
    std::size_t downs = 0;
    for (std::size_t at = text.find("\x1b["); at != std::string::npos;
         at = text.find("\x1b[", at + 1)) {
        const std::size_t end = text.find_first_not_of("0123456789", at + 2);
        ASSERT_NE(end, std::string::npos);
        ups += text[end] == 'A' ? 1U : 0U;
        downs += text[end] == 'B' ? 1U : 0U;
    }
    EXPECT_GT(ups, 0U);
    EXPECT_EQ(ups, downs);
}

}  // namespace
}  // namespace quell::fleet
