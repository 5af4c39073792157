// A machine of emulated devices on one testbed: USB devices with their
// usbfs nodes and, on some, a HID interface whose hidraw node the simulated
// boot loader's model answers. Every node gets its handler.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hidprog/linux/tests/device_records.h"
#include "hidprog/linux/tests/hidraw_handler.h"
#include "hidprog/linux/tests/testbed.h"
#include "hidprog/linux/tests/usbfs_handler.h"
#include "hidprog/sim/sim_devices.h"

namespace quell::hid::emul {

struct HidDeviceSetup {
    Bytes report_descriptor;
    std::uint16_t vendor = 0x1209;
    std::uint16_t product_id = 0x0001;
    std::uint16_t release = 0x0100;
    // String indices of the device descriptor and the attributes sysfs has.
    std::uint8_t i_manufacturer = 1;
    std::uint8_t i_product = 2;
    std::uint8_t i_serial = 0;
    std::optional<Bytes> manufacturer = bytes_of("USB ISP\n");
    std::optional<Bytes> product = bytes_of("Emulated HID device\n");
    std::optional<Bytes> serial;
    std::uint32_t flash_size = 65536;
};

struct PluggedHid {
    std::string node;         // "/dev/hidraw0"
    std::string usb_syspath;  // the USB device it belongs to
    HidrawHandler* hid = nullptr;
    UsbfsHandler* usb = nullptr;
};

class EmulatedMachine {
public:
    // With `root_hub`, bus 1's root hub is there from the start.
    explicit EmulatedMachine(bool root_hub = true);

    // A USB device (or hub) at `ports` on bus 1 ("3", "2.4").
    UsbfsHandler& plug_usb(const std::string& ports, const DeviceDescriptor& fields, int bus = 1);
    // A root hub for another bus.
    void plug_root_hub(int bus);
    // A HID device on the next free port of bus 1's root hub; devices are
    // listed in the order they were plugged.
    const PluggedHid& plug_hid(const HidDeviceSetup& setup);
    // One of the simulator's devices, string 1 its manufacturer string.
    const PluggedHid& plug_sim_device(const hidsim::SimDevice& device);
    // Takes the USB device and its HID interface out of sysfs and /dev.
    void unplug(const PluggedHid& device);

    Testbed& testbed() { return testbed_; }

private:
    Testbed testbed_;
    std::vector<std::unique_ptr<HidrawHandler>> hid_handlers_;
    std::vector<std::unique_ptr<UsbfsHandler>> usb_handlers_;
    std::vector<std::unique_ptr<PluggedHid>> plugged_;
    int next_port_ = 1;
    int next_address_ = 2;
    int next_hidraw_ = 0;
};

// UTF-8 of a text that sysfs would hold, line feed appended.
Bytes sysfs_text(std::u16string_view text);

}  // namespace quell::hid::emul
