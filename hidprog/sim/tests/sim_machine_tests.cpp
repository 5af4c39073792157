// One simulated machine shared by several transports, as the sessions of a
// production line share it: handles stay with the client that opened them,
// faults stay with their board, and boards driven from their own threads
// end up with their own flash only.
#include "hidprog/sim/sim_machine.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "hidprog/sim/sim_transport.h"
#include "hidprog/sim/tests/report_bytes.h"

namespace quell::hidsim {
namespace {

using Bytes = std::vector<std::uint8_t>;
using hid::HidHandle;
using hid::INVALID_HANDLE_VALUE;
using namespace reports;

SimConfig boards(int count) {
    SimConfig config;
    config.boot_loaders = count;
    config.board_names = true;
    return config;
}

bool send(SimulatedHidTransport& transport, HidHandle handle, const Bytes& report) {
    return transport.set_feature(handle, report.data(), report.size());
}

TEST(SharedSimMachine, AHandleWorksOnlyForTheClientThatOpenedIt) {
    quell::VirtualClock clock;
    auto machine = std::make_shared<SimMachine>(boards(2), clock);
    SimulatedHidTransport a(machine);
    SimulatedHidTransport b(machine);
    const HidHandle handle = a.open({"board-1", 0});
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);

    EXPECT_FALSE(send(b, handle, mass_erase()));
    EXPECT_EQ(b.last_failure().error_number, EBADF);
    EXPECT_EQ(a.last_failure().call, "") << "one client's failure is not the other's";
    b.close(handle);
    EXPECT_EQ(machine->open_handle_count(), 1) << "b closed a's handle";
    EXPECT_TRUE(machine->boot_loader(0).received().empty());

    EXPECT_TRUE(send(a, handle, mass_erase()));
    EXPECT_EQ(machine->boot_loader(0).received().size(), 1u);
    EXPECT_EQ(a.open_handle_count(), 1);
    EXPECT_EQ(b.open_handle_count(), 0);
    EXPECT_EQ(a.opens_made(), 1);
    EXPECT_EQ(b.opens_made(), 0);
}

TEST(SharedSimMachine, RecordsWhichClientMadeEachCall) {
    quell::VirtualClock clock;
    auto machine = std::make_shared<SimMachine>(boards(2), clock);
    SimulatedHidTransport a(machine);
    SimulatedHidTransport b(machine);
    const HidHandle ha = a.open({"board-1", 0});
    const HidHandle hb = b.open({"board-2", 0});
    ASSERT_TRUE(send(a, ha, mass_erase()));
    ASSERT_TRUE(send(b, hb, read_request(0)));

    const std::vector<SimCall> all = machine->calls();
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0].client, a.client());
    EXPECT_EQ(all[1].client, b.client());
    for (const SimCall& call : a.calls()) EXPECT_EQ(call.device, "board-1");
    for (const SimCall& call : b.calls()) EXPECT_EQ(call.device, "board-2");
    EXPECT_EQ(b.calls().back().report, read_request(0));
}

TEST(SharedSimMachine, AClientThatEndsClosesWhatItLeftOpen) {
    quell::VirtualClock clock;
    auto machine = std::make_shared<SimMachine>(boards(1), clock);
    {
        SimulatedHidTransport a(machine);
        ASSERT_NE(a.open({"board-1", 0}), INVALID_HANDLE_VALUE);
        ASSERT_NE(a.open({"board-1", 0}), INVALID_HANDLE_VALUE);
        EXPECT_EQ(machine->open_handle_count(), 2);
    }
    EXPECT_EQ(machine->open_handle_count(), 0);
}

TEST(SharedSimMachine, EachBoardShowsOnlyItsOwnFaults) {
    quell::VirtualClock clock;
    SimConfig config = boards(3);
    config.board_faults = {{}, {{FaultKind::VanishAfter, 1}}, {{FaultKind::SendFails, 0}}};
    auto machine = std::make_shared<SimMachine>(config, clock);
    SimulatedHidTransport host(machine);
    const HidHandle one = host.open({"board-1", 0});
    const HidHandle two = host.open({"board-2", 0});
    const HidHandle three = host.open({"board-3", 0});

    EXPECT_TRUE(send(host, two, mass_erase()));  // its one report still arrives
    EXPECT_FALSE(send(host, two, mass_erase()));
    EXPECT_EQ(host.last_failure().error_number, ENODEV);
    EXPECT_FALSE(send(host, three, mass_erase()));
    EXPECT_EQ(host.last_failure().error_number, EPIPE);
    EXPECT_TRUE(send(host, one, mass_erase()));
    EXPECT_TRUE(send(host, one, mass_erase()));

    std::vector<hid::HidInterface> listed;
    ASSERT_TRUE(host.enumerate(listed));
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].path, "board-1");
    EXPECT_EQ(listed[1].path, "board-3");
}

// Each thread writes its own pattern into its own board through its own
// client, with a modelled report time on the real clock, so that the
// threads' calls interleave on the machine.
TEST(SharedSimMachine, BoardsDrivenFromTheirOwnThreadsKeepTheirOwnFlash) {
    constexpr int kBoards = 4;
    constexpr std::uint32_t kBlocks = 16;
    SimConfig config = boards(kBoards);
    config.report_time_ms = 1;
    auto machine = std::make_shared<SimMachine>(config, quell::system_clock());
    std::vector<std::unique_ptr<SimulatedHidTransport>> clients;
    clients.reserve(kBoards);
    for (int k = 0; k < kBoards; ++k)
        clients.push_back(std::make_unique<SimulatedHidTransport>(machine));

    std::vector<int> failures(kBoards, 0);
    std::vector<std::thread> threads;
    threads.reserve(kBoards);
    for (int k = 0; k < kBoards; ++k) {
        threads.emplace_back([&, k] {
            SimulatedHidTransport& host = *clients[static_cast<std::size_t>(k)];
            std::vector<hid::HidInterface> listed;
            host.enumerate(listed);
            const HidHandle handle = host.open({"board-" + std::to_string(k + 1), 0});
            for (std::uint32_t block = 0; block < kBlocks; ++block) {
                const Bytes data(
                    256, static_cast<std::uint8_t>(static_cast<std::uint32_t>(k) * 16 + block));
                if (!send(host, handle, block_write(block * 256, data)))
                    ++failures[static_cast<std::size_t>(k)];
            }
            host.close(handle);
        });
    }
    for (std::thread& thread : threads) thread.join();

    for (int k = 0; k < kBoards; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(failures[static_cast<std::size_t>(k)], 0);
        const BootLoaderModel& model = machine->boot_loader(static_cast<std::size_t>(k));
        EXPECT_EQ(model.received().size(), kBlocks);
        for (std::uint32_t block = 0; block < kBlocks; ++block)
            EXPECT_EQ(model.flash()[block * 256 + 7], static_cast<std::uint32_t>(k) * 16 + block);
        EXPECT_EQ(model.flash()[std::size_t{kBlocks} * 256], 0xFF);
        for (const SimCall& call : machine->calls(clients[static_cast<std::size_t>(k)]->client())) {
            if (!call.device.empty()) {
                EXPECT_EQ(call.device, "board-" + std::to_string(k + 1));
            }
        }
    }
    EXPECT_EQ(machine->open_handle_count(), 0);
}

}  // namespace
}  // namespace quell::hidsim
