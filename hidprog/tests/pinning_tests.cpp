// A session pinned to one device node among several boot loaders, as each
// session of a production line is: every re-open (the settles, the retry,
// Re-connect's attempts) goes to that node, and once it is gone the session
// fails instead of taking another board. Also the listing of every boot
// loader that a production line pins its sessions to.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/testing/temp_dir.h"
#include "hidprog/sim/sim_machine.h"
#include "hidprog/tests/session_fixture.h"

namespace quell::hid::test {
namespace {

using quell::testing::TempDir;

// Boards "board-1" .. "board-N", with --board-fault texts ("2:vanish-after:9").
hidsim::SimConfig boards(int count, std::initializer_list<const char*> board_faults = {},
                         std::initializer_list<const char*> machine_faults = {}) {
    hidsim::SimConfig config = sim_config(QUELLARD, machine_faults);
    config.boot_loaders = count;
    config.board_names = true;
    for (const char* fault : board_faults) {
        std::string error;
        EXPECT_TRUE(hidsim::apply_board_fault_text(fault, config, error)) << fault << error;
    }
    return config;
}

// One session, pinned or not, as one client of a shared machine.
struct Client {
    Client(const std::shared_ptr<hidsim::SimMachine>& machine, Clock& clock, std::string node)
        : transport(machine), session(QUELLARD, transport, walk, clock, sinks.sinks()) {
        if (!node.empty()) session.set_device_filter(std::move(node));
    }
    void update(const std::string& path) {
        session.set_file_path(path);
        session.OnAutoUpdate();
    }
    // The devices this client made any call on.
    std::vector<std::string> devices_touched() const {
        std::vector<std::string> devices;
        for (const hidsim::SimCall& call : transport.calls())
            if (!call.device.empty() && (devices.empty() || devices.back() != call.device))
                devices.push_back(call.device);
        return devices;
    }
    int opens() const { return transport.opens_made(); }

    hidsim::SimulatedHidTransport transport;
    hidsim::SimulatedChipWalk walk;
    RecordingSinks sinks;
    IspSession session;
};

struct Line {
    explicit Line(const hidsim::SimConfig& config)
        : machine(std::make_shared<hidsim::SimMachine>(config, clock)) {}
    VirtualClock clock;
    std::shared_ptr<hidsim::SimMachine> machine;
    TempDir dir;
};

TEST(PinnedSession, UpdatesItsNodeThroughEverySettleAndNeverTouchesTheOthers) {
    Line line(boards(3));
    const std::string image = counting_bytes(4000);
    const std::string path = line.dir.write("fw.bin", image);
    Client client(line.machine, line.clock, "board-2");
    client.update(path);

    EXPECT_EQ(client.sinks.box_texts(), std::vector<std::string>{"ButtonAuto Function OK !"});
    EXPECT_EQ(client.devices_touched(), std::vector<std::string>{"board-2"});
    EXPECT_EQ(client.opens(), 4) << "the connection and the three settles";
    EXPECT_TRUE(line.machine->boot_loader(0).received().empty());
    EXPECT_TRUE(line.machine->boot_loader(2).received().empty());
    EXPECT_EQ(line.machine->boot_loader(1).flash()[3999], static_cast<std::uint8_t>(image[3999]));
}

// Each row: a fault of the pinned board, how its update ends, and whether it
// opened its board again after the failure (the retry's re-open).
TEST(PinnedSession, AfterAFailedSendReopensOnlyItsNodeAndFailsOnceThatIsGone) {
    struct Case {
        const char* fault;
        const char* last_box;
        int opens;
    };
    // 1 erase + 256 writes + 256 read requests before the short write.
    for (const Case& c : {
             Case{"2:send-fails:40", "ButtonAuto Function OK !", 5},
             Case{"2:vanish-after:40", "Write Function Fail !!!", 2},
             Case{"2:vanish-after:300", "Verify Function Fail !!!", 3},
         }) {
        SCOPED_TRACE(c.fault);
        Line line(boards(2, {c.fault}));
        Client client(line.machine, line.clock, "board-2");
        client.update(line.dir.write("fw.bin", counting_bytes(65536)));

        ASSERT_FALSE(client.sinks.boxes.empty());
        EXPECT_EQ(client.sinks.boxes.back().text, c.last_box);
        EXPECT_EQ(client.devices_touched(), std::vector<std::string>{"board-2"});
        EXPECT_EQ(client.opens(), c.opens);
        EXPECT_TRUE(line.machine->boot_loader(0).received().empty()) << "board-1 was written";
        EXPECT_EQ(client.transport.open_handle_count(), 0);
    }
}

// Without the pin the retry takes whichever boot loader comes first: the
// reason a production line pins every session.
TEST(PinnedSession, UnpinnedTheRetryWouldTakeTheNextBoard) {
    Line line(boards(2, {"1:vanish-after:40"}));
    Client client(line.machine, line.clock, "");
    client.update(line.dir.write("fw.bin", counting_bytes(65536)));
    EXPECT_EQ(client.devices_touched(), (std::vector<std::string>{"board-1", "board-2"}));
    EXPECT_FALSE(line.machine->boot_loader(1).received().empty());
}

TEST(PinnedSession, WhoseNodeIsAbsentWaitsItsAttemptsAndTakesNoOtherBoard) {
    Line line(boards(2, {"2:absent"}));
    Client update(line.machine, line.clock, "board-2");
    update.update(line.dir.write("fw.bin", "firmware"));
    EXPECT_EQ(update.sinks.box_texts(),
              std::vector<std::string>{"Time Out !! Please check device and try again."});
    EXPECT_EQ(update.opens(), 0);

    Client reconnect(line.machine, line.clock, "board-2");
    const std::int64_t start = line.clock.now_ms();
    reconnect.session.OnReconnect();
    EXPECT_EQ(reconnect.sinks.box_texts(),
              std::vector<std::string>{"Time Out !! Please check device and try again."});
    EXPECT_EQ(line.clock.now_ms() - start, 31 * 1000);
    EXPECT_EQ(reconnect.opens(), 0);
    EXPECT_TRUE(line.machine->boot_loader(0).received().empty());
    EXPECT_EQ(line.machine->opens_made(), 0) << "board-1 was opened";
}

TEST(FindIspDevices, ListsEveryBootLoaderPastTheDecoysInOrderAndLeavesNothingOpen) {
    Line line(boards(4, {"3:absent"}, {"decoy:caps-fails", "decoy:usb-isp2", "decoy:wrong-caps"}));
    Client client(line.machine, line.clock, "");
    EXPECT_EQ(client.session.FindIspDevices(),
              (std::vector<std::string>{"board-1", "board-2", "board-4"}));
    EXPECT_EQ(client.sinks.box_texts(), std::vector<std::string>{"Get HID PREPARED DATA fail! \n"});
    EXPECT_EQ(client.session.g_hIspDevice(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(line.machine->open_handle_count(), 0);
    EXPECT_TRUE(line.machine->boot_loader(0).received().empty()) << "a report was sent";
}

TEST(FindIspDevices, KeepsToTheFilterAndFindsNothingWithoutABootLoader) {
    struct Case {
        hidsim::SimConfig config;
        const char* filter;
        std::vector<std::string> found;
    };
    for (const Case& c : {
             Case{boards(3), "board-3", {"board-3"}},
             Case{boards(3), "board-9", {}},
             Case{boards(2, {}, {"absent", "decoy:usb-isp-lower"}), "", {"board-2"}},
             Case{boards(0, {}, {"decoy:feature-267"}), "", {}},
         }) {
        SCOPED_TRACE(c.filter);
        Line line(c.config);
        Client client(line.machine, line.clock, c.filter);
        EXPECT_EQ(client.session.FindIspDevices(), c.found);
        EXPECT_EQ(line.machine->open_handle_count(), 0);
    }
}

}  // namespace
}  // namespace quell::hid::test
