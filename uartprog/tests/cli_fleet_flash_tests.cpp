// The production line's boards as the chips see them: the same code the
// command runs (burn_boards), against simulated chips whose flash the test
// can read once the burns have ended.

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/fleet.h"
#include "common/testing/temp_dir.h"
#include "uartprog/cli/command_line.h"
#include "uartprog/cli/production_line.h"
#include "uartprog/core/burn.h"
#include "uartprog/linux/termios_link.h"
#include "uartprog/sim/uart_sim.h"
#include "uartprog/tests/recording_sink.h"

namespace quell::uart::cli {
namespace {

using quell::testing::read_file;
using quell::testing::TempDir;

TEST(ProductionLineFlash, EveryGoodBoardHoldsTheImageAndTheFailingOneHasNoHead) {
    TempDir dir;
    std::string bytes(5000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 13 + 5);
    const std::string path = dir.write("fw.bin", bytes);

    test::RecordingSink load;
    auto unused = make_termios_link();
    UartProgrammer loader(QUELLARD, *unused, load.sinks());
    ASSERT_TRUE(loader.load_image(path.c_str()));

    constexpr std::size_t kBoards = 4;
    constexpr std::size_t kFailing = 2;  // the third board
    std::vector<std::unique_ptr<quell::uartsim::UartSim>> chips;
    std::vector<LineBoard> boards;
    for (std::size_t k = 0; k < kBoards; ++k) {
        quell::uartsim::SimConfig config;
        if (k == kFailing) {
            std::string why;
            config.faults.push_back(
                *quell::uartsim::parse_fault("corrupt-read:read:1:0:0400", why));
        }
        chips.push_back(std::make_unique<quell::uartsim::UartSim>(config));
        ASSERT_TRUE(chips.back()->start()) << chips.back()->error();
        boards.push_back({"chip-" + std::to_string(k), chips.back()->port_path(), {}});
    }
    std::string why;
    auto logs = open_board_logs(dir.path("logs"), boards, quell::cli::new_run_stamp(), why);
    ASSERT_TRUE(logs) << why;

    Options options;
    options.command = "burn";
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> err(std::tmpfile(), &std::fclose);
    std::vector<std::string> names;
    names.reserve(boards.size());
    for (const LineBoard& board : boards) names.push_back(board.name);
    quell::fleet::BoardProgress progress(err.get(), names, false);
    const auto results =
        burn_boards(options, boards, loader.image(), load.log, *logs, progress, false);

    ASSERT_EQ(results.size(), kBoards);
    std::vector<std::uint8_t> expected(65536, 0xFF);
    std::copy(bytes.begin(), bytes.end(), expected.begin());
    for (std::size_t k = 0; k < kBoards; ++k) {
        SCOPED_TRACE(boards[k].name);
        EXPECT_EQ(results[k].board, boards[k].name);
        const std::vector<std::uint8_t> flash = chips[k]->flash();
        if (k == kFailing) {
            EXPECT_EQ(results[k].status, kExitMismatch);
            // The body went in; the head, written last after a good verify, did not.
            EXPECT_TRUE(std::equal(flash.begin() + 8, flash.end(), expected.begin() + 8));
            EXPECT_EQ(std::vector<std::uint8_t>(flash.begin(), flash.begin() + 8),
                      std::vector<std::uint8_t>(8, 0xFF));
        } else {
            EXPECT_EQ(results[k].status, 0);
            EXPECT_EQ(results[k].bytes, bytes.size());
            EXPECT_EQ(flash, expected);
            EXPECT_EQ(chips[k]->finish_count(), 1);
        }
        // Each board's log begins with the one load's lines.
        EXPECT_EQ(read_file((*logs)[k].path).rfind(load.log, 0), 0U);
    }
    EXPECT_EQ(quell::fleet::fleet_status(results), kExitMismatch);
}

}  // namespace
}  // namespace quell::uart::cli
