// The production line in process, on one simulated machine whose record of
// every call says which session made it: two boot loaders, one vanishing
// mid-write; each session touched only its own device and opened it by its
// node; the good board's flash is the image.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/testing/temp_dir.h"
#include "hidprog/cli/fleet_update.h"
#include "hidprog/sim/sim_chip_walk.h"
#include "hidprog/sim/sim_machine.h"
#include "hidprog/sim/sim_transport.h"

namespace quell::hid::test {
namespace {

using quell::testing::read_file;
using quell::testing::TempDir;

hidsim::SimConfig boards(int count, std::initializer_list<const char*> board_faults = {}) {
    hidsim::SimConfig config;
    config.boot_loaders = count;
    config.board_names = true;
    for (const char* fault : board_faults) {
        std::string error;
        EXPECT_TRUE(hidsim::apply_board_fault_text(fault, config, error)) << fault << error;
    }
    return config;
}

// Standard output or error as a file the test reads back.
struct Stream {
    Stream() : file(std::tmpfile()) {}
    ~Stream() { std::fclose(file); }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
    std::string text() const {
        std::fflush(file);
        std::rewind(file);
        std::string bytes;
        for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file))
            bytes += static_cast<char>(c);
        return bytes;
    }
    std::FILE* file;
};

// The boards' threads share one virtual clock: a board's retries and
// settles cost no real time, and overlapping waits overlap.
struct Line {
    explicit Line(const hidsim::SimConfig& config)
        : machine(std::make_shared<hidsim::SimMachine>(config, clock)) {}

    int run(const std::vector<std::string>& nodes, const std::string& image) {
        cli::FleetJob job;
        job.image = image;
        job.log_dir = dir.path("logs");
        job.stamp = stamp;
        for (const std::string& node : nodes) job.boards.push_back({node, node});
        const cli::PlatformFactory platform = [this] {
            cli::BoardPlatform p;
            p.transport = std::make_unique<hidsim::SimulatedHidTransport>(machine);
            p.walk = std::make_unique<hidsim::SimulatedChipWalk>();
            return p;
        };
        return cli::run_fleet_update(job, platform, clock, out.file, err.file, &results);
    }
    std::string log(const std::string& board) const {
        return read_file(dir.path("logs/" + board + "-20270101T235959.123Z-00000000deadbeef.log"));
    }

    const quell::cli::RunStamp stamp{1798847999123, "00000000deadbeef"};

    VirtualClock clock;
    std::shared_ptr<hidsim::SimMachine> machine;
    TempDir dir;
    Stream out;
    Stream err;
    std::vector<fleet::BoardResult> results;
};

TEST(FleetRun, OneBoardVanishingMidWriteLeavesTheOtherToCompleteOnItsOwnDevice) {
    Line line(boards(2, {"2:vanish-after:40"}));
    std::string image(30000, '\0');
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i % 251);
    const int status = line.run({"board-1", "board-2"}, line.dir.write("fw.bin", image));

    // Its retry found its node gone: no boot loader, 3.
    EXPECT_EQ(status, 3);
    ASSERT_EQ(line.results.size(), 2U);
    EXPECT_EQ(line.results[0].status, 0);
    EXPECT_EQ(line.results[0].bytes, image.size());
    EXPECT_EQ(line.results[1].status, 3);
    EXPECT_EQ(line.results[1].status_name, "device-not-found");
    EXPECT_EQ(line.log("board-1"), "ButtonAuto Function OK !\n");
    EXPECT_EQ(line.log("board-2"), "Write Function Fail !!!\n");
    EXPECT_EQ(line.out.text(), fleet::summary_header() + fleet::summary_line(line.results[0]) +
                                   fleet::summary_line(line.results[1]));

    // Every call on a device came from one session, each session kept to
    // one device, and every open named that device's node.
    std::map<std::string, std::set<int>> clients_of;
    std::map<int, std::set<std::string>> devices_of;
    for (const hidsim::SimCall& call : line.machine->calls()) {
        if (call.device.empty()) continue;
        clients_of[call.device].insert(call.client);
        devices_of[call.client].insert(call.device);
    }
    ASSERT_EQ(clients_of.size(), 2U);
    for (const auto& [device, clients] : clients_of) EXPECT_EQ(clients.size(), 1U) << device;
    for (const auto& [client, devices] : devices_of) EXPECT_EQ(devices.size(), 1U) << client;
    const int first = *clients_of["board-1"].begin();
    const int second = *clients_of["board-2"].begin();
    for (const hidsim::SimCall& call : line.machine->calls()) {
        if (call.call != "open") continue;
        EXPECT_EQ(call.device, call.client == first ? "board-1" : "board-2");
    }
    // board-1 held four times (connect and three settles); board-2 twice,
    // its retry finding its node gone.
    EXPECT_EQ(line.machine->opens_made(first), 4);
    EXPECT_EQ(line.machine->opens_made(second), 2);

    // The reports each boot loader received are exactly its session's.
    std::size_t sent_to_first = 0;
    for (const hidsim::SimCall& call : line.machine->calls(first))
        if (call.call == "set feature") ++sent_to_first;
    EXPECT_EQ(line.machine->boot_loader(0).received().size(), sent_to_first);
    std::vector<std::uint8_t> expected(65536, 0xFF);
    std::copy(image.begin(), image.end(), expected.begin());
    EXPECT_EQ(line.machine->boot_loader(0).flash(), expected);
    EXPECT_TRUE(line.machine->boot_loader(0).exited());
    EXPECT_FALSE(line.machine->boot_loader(1).exited());
    EXPECT_EQ(line.machine->open_handle_count(), 0);
}

// An image a build makes (common/tests/data/images: fw.bin at flash offset
// 0x2000, as ELF by the GNU tools) goes into every board as the raw binary
// of that flash; one that does not decode is refused on every board before
// any report.
TEST(FleetRun, BuildImagesGoIntoEveryBoardAsTheRawBinaryOfTheirFlash) {
    const std::string raw = read_file(QUELL_IMAGE_FIXTURES "/fw.bin");
    std::vector<std::uint8_t> expected(65536, 0xFF);
    std::copy(raw.begin(), raw.end(), expected.begin() + 0x2000);
    {
        Line line(boards(2));
        EXPECT_EQ(line.run({"board-1", "board-2"}, QUELL_IMAGE_FIXTURES "/fw-2000.elf"), 0);
        for (std::size_t board = 0; board < 2; ++board) {
            EXPECT_EQ(line.results[board].status, 0);
            EXPECT_TRUE(line.machine->boot_loader(board).flash() == expected) << board;
        }
        EXPECT_EQ(line.log("board-1"), "ButtonAuto Function OK !\n");
    }
    Line line(boards(2));
    const std::string bad =
        line.dir.write("overlap.hex", ":0400000001020304F2\n:020002000506F1\n:00000001FF\n");
    EXPECT_EQ(line.run({"board-1", "board-2"}, bad), 2);
    for (std::size_t board = 0; board < 2; ++board) {
        EXPECT_EQ(line.results[board].status, 2);
        EXPECT_TRUE(line.machine->boot_loader(board).received().empty()) << board;
    }
    EXPECT_EQ(line.log("board-2").rfind("Cannot load " + bad + ": line 2: ", 0), 0U)
        << line.log("board-2");
}

TEST(FleetRun, TwoBoardsWhoseLogsWouldShareAFileAreRefusedUntouched) {
    Line line(boards(1));
    cli::FleetJob job;
    job.image = line.dir.write("fw.bin", "firmware");
    job.log_dir = line.dir.path("logs");
    job.boards = {{"/dev/x", "board-1"}, {"_dev_x", "board-1"}};
    const cli::PlatformFactory platform = [&line] {
        cli::BoardPlatform p;
        p.transport = std::make_unique<hidsim::SimulatedHidTransport>(line.machine);
        p.walk = std::make_unique<hidsim::SimulatedChipWalk>();
        return p;
    };
    EXPECT_EQ(cli::run_fleet_update(job, platform, line.clock, line.out.file, line.err.file), 1);
    EXPECT_NE(line.err.text().find("would share the log file _dev_x.log"), std::string::npos)
        << line.err.text();
    EXPECT_TRUE(line.machine->calls().empty());
    EXPECT_EQ(line.out.text(), "");
}

}  // namespace
}  // namespace quell::hid::test
