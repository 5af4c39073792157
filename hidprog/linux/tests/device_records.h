// umockdev record text for the devices the tests plug in: USB devices on
// emulated buses, and HID interfaces on them with their hidraw nodes, laid
// out in sysfs as the kernel lays them out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quell::hid::emul {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(const std::string& text);

// What sysfs `descriptors` holds for a device: the 18-byte device
// descriptor, then its one configuration (one interface, one interrupt
// endpoint; hub class for a hub, HID otherwise), which libusb insists on.
struct DeviceDescriptor {
    std::uint8_t device_class = 0;  // 9 for a hub
    std::uint16_t vendor = 0x1209;
    std::uint16_t product = 0x0001;
    std::uint16_t release = 0x0100;
    std::uint8_t manufacturer = 0;  // string indices
    std::uint8_t product_string = 0;
    std::uint8_t serial = 0;
};
Bytes device_descriptor(const DeviceDescriptor& fields);

struct UsbDevice {
    int bus = 1;
    // The ports from the root hub down, "2.1" for port 1 of a hub on the
    // root hub's port 2; empty for the root hub itself.
    std::string ports;
    int address = 1;
    Bytes descriptors;  // as sysfs `descriptors` holds them
    // The string attributes as sysfs holds them, line feed included;
    // absent attributes are not written.
    std::optional<Bytes> manufacturer;
    std::optional<Bytes> product;
    std::optional<Bytes> serial;
};

// "/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2.1"
std::string usb_syspath(int bus, const std::string& ports);
// "/dev/bus/usb/001/004"
std::string usbfs_node(int bus, int address);
std::string usb_device_records(const UsbDevice& device);

// A HID interface of a USB device, and its hidraw node.
struct HidInterfaceRecord {
    std::string usb_syspath;  // the USB device it belongs to
    int interface_number = 0;
    int hidraw = 0;  // hidrawN
    std::uint16_t vendor = 0x1209;
    std::uint16_t product = 0x0001;
    Bytes report_descriptor;
};

std::string hid_interface_records(const HidInterfaceRecord& hid);
std::string hidraw_node(int hidraw);  // "/dev/hidraw3"
// The USB interface folder, which holds the HID device and its node.
std::string hid_interface_syspath(const HidInterfaceRecord& hid);

}  // namespace quell::hid::emul
