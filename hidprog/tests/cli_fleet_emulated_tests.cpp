// hidprog-cli's production line on the machine's own path (hidapi's
// listing, the hidraw ioctls, string 1 from sysfs), against emulated kernel
// devices answered by the simulated boot loader's model: two boot loaders,
// one unplugged in the middle of its write.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "common/testing/run_logs.h"
#include "common/testing/temp_dir.h"
#include "hidprog/linux/tests/child_process.h"
#include "hidprog/linux/tests/emulated_machine.h"
#include "hidprog/sim/boot_loader_model.h"

namespace quell::hid {
namespace {

using emul::EmulatedMachine;
using emul::HidDeviceSetup;
using emul::run_child;
using quell::testing::read_file;
using quell::testing::TempDir;

const std::string kCli = HIDPROG_CLI;

HidDeviceSetup boot_loader() {
    HidDeviceSetup setup;
    setup.report_descriptor = hidsim::BootLoaderModel::report_descriptor();
    return setup;
}

// A node's log name, without the run's time and id and ".log".
std::string log_name(const std::string& node) {
    std::string name = node;
    for (char& c : name)
        if (c == '/') c = '_';
    return name;
}

TEST(FleetOnEmulatedDevices, TheOtherBoardCompletesWhenOneIsUnpluggedMidWrite) {
    EmulatedMachine machine;
    const emul::PluggedHid& good = machine.plug_hid(boot_loader());
    const emul::PluggedHid& gone = machine.plug_hid(boot_loader());
    // Report 1 is the mass erase; report 40 the 39th block write.
    gone.hid->unplug_at_set(40, [&machine, &gone] { machine.unplug(gone); });
    TempDir dir;
    std::string image(20000, '\0');
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 13 + i / 256);
    const std::string logs = dir.path("logs");

    const auto r =
        run_child(kCli, {"--all", "--log-dir", logs, "update", dir.write("image.bin", image)});
    ASSERT_TRUE(r.started);
    // The unplugged board's: its node gone, no boot loader.
    EXPECT_EQ(r.exit_status, 3) << r.err;

    std::vector<std::string> summary;
    std::istringstream lines(quell::testing::summary_body(r.out));
    for (std::string line; std::getline(lines, line);) summary.push_back(line);
    ASSERT_EQ(summary.size(), 2U) << r.out;
    EXPECT_EQ(summary[0].rfind(good.node + "\tok\t20000\t", 0), 0U) << summary[0];
    EXPECT_EQ(summary[1].rfind(gone.node + "\tdevice-not-found\t", 0), 0U) << summary[1];
    EXPECT_EQ(read_file(quell::testing::run_log(logs, log_name(good.node))),
              "ButtonAuto Function OK !\n");
    EXPECT_EQ(read_file(quell::testing::run_log(logs, log_name(gone.node))),
              "Write Function Fail !!!\n");

    std::vector<std::uint8_t> expected(image.begin(), image.end());
    expected.resize(65536, 0xFF);
    EXPECT_TRUE(good.hid->flash() == expected);
    EXPECT_TRUE(good.hid->exited());
    // Each node took its own session's reports and no other's: the good
    // one the whole update, the other the ones before it went.
    EXPECT_EQ(good.hid->received().size(), 1U + 256 + 256 + 1 + 1);
    EXPECT_EQ(gone.hid->received().size(), 39U);
    EXPECT_EQ(machine.testbed().open_node_descriptors(), 0);
}

}  // namespace
}  // namespace quell::hid
