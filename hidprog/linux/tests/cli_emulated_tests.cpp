// hidprog-cli on the production hidraw and libusb paths, against emulated
// devices: what a user at a terminal would see.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "common/testing/temp_dir.h"
#include "hidprog/linux/tests/child_process.h"
#include "hidprog/linux/tests/emulated_machine.h"
#include "hidprog/sim/boot_loader_model.h"
#include "hidprog/sim/sim_devices.h"

namespace quell::hid {
namespace {

using emul::EmulatedMachine;
using emul::HidDeviceSetup;
using emul::run_child;

const std::string kCli = HIDPROG_CLI;

HidDeviceSetup boot_loader() {
    HidDeviceSetup setup;
    setup.report_descriptor = hidsim::BootLoaderModel::report_descriptor();
    return setup;
}

TEST(CliOnEmulatedDevices, ListsNoInterfaceAndCountsNoChipOnAnEmptyMachine) {
    EmulatedMachine machine(/*root_hub=*/false);
    const auto list = run_child(kCli, {"list"});
    ASSERT_TRUE(list.started);
    EXPECT_EQ(list.exit_status, 0) << list.err;
    EXPECT_EQ(list.out, "no HID interface found\n");
    const auto count = run_child(kCli, {"count-chips"});
    EXPECT_EQ(count.exit_status, 0) << count.err;
    EXPECT_EQ(count.out, "0\n");
}

TEST(CliOnEmulatedDevices, UpdatesTheBootLoaderBehindTheDecoys) {
    EmulatedMachine machine;
    hidsim::SimConfig config;
    config.decoys = {hidsim::Decoy::LowerCaseString, hidsim::Decoy::FeatureLength267};
    config.boot_loaders = 0;
    for (const hidsim::SimDevice& device : hidsim::sim_devices(config))
        machine.plug_sim_device(device);
    const emul::PluggedHid& loader = machine.plug_hid(boot_loader());
    quell::testing::TempDir dir;
    std::string image(3000, '\0');
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 13);

    const auto update = run_child(kCli, {"update", dir.write("image.bin", image)});
    EXPECT_EQ(update.exit_status, 0) << update.err;
    EXPECT_EQ(update.out, "ButtonAuto Function OK !\n");
    std::vector<std::uint8_t> expected(image.begin(), image.end());
    expected.resize(65536, 0xFF);
    EXPECT_TRUE(loader.hid->flash() == expected);
}

TEST(CliOnEmulatedDevices, ListsANodeItMayNotOpenWithTheReason) {
    EmulatedMachine machine;
    const emul::PluggedHid& locked = machine.plug_hid(boot_loader());
    machine.plug_hid(boot_loader());
    ASSERT_EQ(chmod(machine.testbed().node_file(locked.node).c_str(), 0), 0);

    const auto list = run_child(kCli, {"list"}, /*as_a_user=*/true);
    if (list.could_not_drop_overrides)
        GTEST_SKIP() << "running as root without the right to drop file-permission overrides";
    EXPECT_EQ(list.exit_status, 0) << list.err;
    const std::string first = list.out.substr(0, list.out.find('\n'));
    EXPECT_EQ(first.rfind(locked.node + ": ", 0), 0u) << list.out;
    EXPECT_NE(first.find("Permission denied"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("matches"), std::string::npos) << list.out;
}

}  // namespace
}  // namespace quell::hid
