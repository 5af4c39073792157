// The attached-chip walk on libusb against emulated USB trees: the tree
// comes from sysfs as libusb reads it, and each request reaches the usbfs
// handler of the device it is meant for.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "hidprog/linux/linux_hid.h"
#include "hidprog/linux/tests/emulated_machine.h"

namespace quell::hid {
namespace {

using emul::DeviceDescriptor;
using emul::EmulatedMachine;
using emul::SetupPacket;
using emul::UsbfsHandler;

// GET_DESCRIPTOR, device to host, string 0x33 in language 0x0409, 255 bytes.
const SetupPacket kChipRequest{0x80, 0x06, 0x33, 0x03, 0x09, 0x04, 0xFF, 0x00};

const DeviceDescriptor kHub{9, 0x05E3, 0x0608, 0x6070};
const DeviceDescriptor kDevice{0, 0x1209, 0x0001, 0x0100};

std::vector<std::uint8_t> chip_name() { return emul::string_descriptor(u"QUELLARD"); }

int count_chips(ChipWalk& walk) {
    int count = -1;
    walk.CountAttachedChips(&count);
    return count;
}

TEST(LibusbChipWalk, CountsNothingOnAMachineWithoutDevices) {
    EmulatedMachine machine(/*root_hub=*/false);
    auto walk = make_libusb_chip_walk();
    EXPECT_EQ(count_chips(*walk), 0);
    EXPECT_TRUE(walk->unreachable_devices().empty());
}

TEST(LibusbChipWalk, CountsTwoChipsOneBehindAHubAndAsksEveryOtherDeviceOnce) {
    EmulatedMachine machine;
    std::map<std::string, UsbfsHandler*> devices;
    devices["chip"] = &machine.plug_usb("1", kDevice);
    UsbfsHandler& hub = machine.plug_usb("2", kHub);
    devices["chip behind the hub"] = &machine.plug_usb("2.1", kDevice);
    devices["the other part"] = &machine.plug_usb("2.2", kDevice);
    UsbfsHandler& inner_hub = machine.plug_usb("2.3", kHub);
    devices["odd length"] = &machine.plug_usb("2.3.1", kDevice);
    devices["stall"] = &machine.plug_usb("2.3.2", kDevice);
    devices["wrong length"] = &machine.plug_usb("3", kDevice);

    devices["chip"]->answer_string(0x33, 0x0409, chip_name());
    devices["chip behind the hub"]->answer_string(0x33, 0x0409, chip_name());
    devices["the other part"]->answer_string(0x33, 0x0409, emul::string_descriptor(u"QUELLINE"));
    auto odd = chip_name();
    odd.push_back(0);
    odd[0] = static_cast<std::uint8_t>(odd.size());
    devices["odd length"]->answer_string(0x33, 0x0409, odd);
    auto wrong_length = chip_name();
    wrong_length[0] = 16;
    devices["wrong length"]->answer_string(0x33, 0x0409, wrong_length);
    // A chip that answers only in another language is not the one sought.
    devices["stall"]->answer_string(0x33, 0x0407, chip_name());

    auto walk = make_libusb_chip_walk();
    EXPECT_EQ(count_chips(*walk), 2);
    EXPECT_TRUE(walk->unreachable_devices().empty());
    for (const auto& [name, device] : devices)
        EXPECT_EQ(device->requests(), std::vector<SetupPacket>{kChipRequest}) << name;
    EXPECT_TRUE(hub.requests().empty());
    EXPECT_TRUE(inner_hub.requests().empty());
}

TEST(LibusbChipWalk, WalksEveryBus) {
    EmulatedMachine machine;
    machine.plug_root_hub(2);
    machine.plug_root_hub(3);
    UsbfsHandler& on_bus_1 = machine.plug_usb("4", kDevice, 1);
    UsbfsHandler& on_bus_3 = machine.plug_usb("1", kDevice, 3);
    on_bus_1.answer_string(0x33, 0x0409, chip_name());
    on_bus_3.answer_string(0x33, 0x0409, chip_name());
    auto walk = make_libusb_chip_walk();
    EXPECT_EQ(count_chips(*walk), 2);
    // A second walk counts afresh.
    EXPECT_EQ(count_chips(*walk), 2);
    EXPECT_EQ(on_bus_3.requests().size(), 2u);
}

TEST(LibusbChipWalk, SkipsADeviceItMayNotOpenAndSaysWhy) {
    EmulatedMachine machine;
    UsbfsHandler& locked = machine.plug_usb("1", kDevice);
    UsbfsHandler& open = machine.plug_usb("2", kDevice);
    locked.answer_string(0x33, 0x0409, chip_name());
    open.answer_string(0x33, 0x0409, chip_name());
    ASSERT_EQ(chmod(machine.testbed().node_file(emul::usbfs_node(1, 2)).c_str(), 0), 0);
    emul::WithoutPermissionOverride as_a_user;
    if (geteuid() == 0 && !as_a_user.active())
        GTEST_SKIP() << "running as root without the right to drop file-permission overrides";

    auto walk = make_libusb_chip_walk();
    EXPECT_EQ(count_chips(*walk), 1);
    EXPECT_EQ(walk->unreachable_devices(),
              std::vector<std::string>{"bus 1 device 2 (1209:0001): permission denied"});
    EXPECT_TRUE(locked.requests().empty());
}

}  // namespace
}  // namespace quell::hid
