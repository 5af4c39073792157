#include "hidprog/linux/tests/device_records.h"

#include <cstdio>

namespace quell::hid::emul {
namespace {

constexpr const char* kController = "/devices/pci0000:00/0000:00:14.0";

std::string hex(const Bytes& bytes) {
    std::string text;
    char pair[3];
    for (std::uint8_t b : bytes) {
        std::snprintf(pair, sizeof pair, "%02X", b);
        text += pair;
    }
    return text;
}

std::string hex4(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", value & 0xFFFFu);
    return text;
}

// usbfs nodes have major 189 and one minor per bus and address.
int usbfs_minor(int bus, int address) { return (bus - 1) * 128 + address - 1; }

}  // namespace

Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes device_descriptor(const DeviceDescriptor& f) {
    const bool hub = f.device_class == 9;
    auto low = [](unsigned v) { return static_cast<std::uint8_t>(v & 0xFF); };
    auto high = [](unsigned v) { return static_cast<std::uint8_t>(v >> 8); };
    return Bytes{// device
                 18, 1, 0x00, 0x02, f.device_class, 0, hub ? std::uint8_t{1} : std::uint8_t{0}, 64,
                 low(f.vendor), high(f.vendor), low(f.product), high(f.product), low(f.release),
                 high(f.release), f.manufacturer, f.product_string, f.serial, 1,
                 // configuration 1, 25 bytes in all
                 9, 2, 25, 0, 1, 1, 0, 0x80, 50,
                 // interface 0
                 9, 4, 0, 0, 1, hub ? std::uint8_t{9} : std::uint8_t{3}, 0, 0, 0,
                 // endpoint 0x81, interrupt
                 7, 5, 0x81, 3, 64, 0, 10};
}

std::string usb_syspath(int bus, const std::string& ports) {
    std::string path = std::string(kController) + "/usb" + std::to_string(bus);
    std::string name = std::to_string(bus) + "-";
    std::size_t at = 0;
    while (at < ports.size()) {
        std::size_t dot = ports.find('.', at);
        if (dot == std::string::npos) dot = ports.size();
        name += ports.substr(at, dot - at);
        path += "/" + name;
        name += ".";
        at = dot + 1;
    }
    return path;
}

std::string usbfs_node(int bus, int address) {
    char node[32];
    std::snprintf(node, sizeof node, "/dev/bus/usb/%03d/%03d", bus, address);
    return node;
}

std::string usb_device_records(const UsbDevice& d) {
    const std::string node = usbfs_node(d.bus, d.address);
    const int minor = usbfs_minor(d.bus, d.address);
    char numbers[16];
    std::snprintf(numbers, sizeof numbers, "%03d %03d", d.bus, d.address);
    std::string r = "P: " + usb_syspath(d.bus, d.ports) + "\n";
    // A plain file holding the descriptors, as usbfs nodes read.
    r += "N: " + node.substr(5) + "=" + hex(d.descriptors) + "\n";
    r += "E: DEVNAME=" + node + "\n";
    r += "E: DEVTYPE=usb_device\nE: SUBSYSTEM=usb\n";
    r += "E: BUSNUM=" + std::string(numbers, 3) + "\nE: DEVNUM=" + std::string(numbers + 4) + "\n";
    r += "E: MAJOR=189\nE: MINOR=" + std::to_string(minor) + "\n";
    r += "A: busnum=" + std::to_string(d.bus) + "\\n\n";
    r += "A: devnum=" + std::to_string(d.address) + "\\n\n";
    r += "A: speed=480\\n\n";
    // Without a line feed: umockdev's removal reads it as a file name.
    r += "A: dev=189:" + std::to_string(minor) + "\n";
    r += "H: descriptors=" + hex(d.descriptors) + "\n";
    // Binary, so that every byte of a string reaches sysfs as given.
    if (d.manufacturer) r += "H: manufacturer=" + hex(*d.manufacturer) + "\n";
    if (d.product) r += "H: product=" + hex(*d.product) + "\n";
    if (d.serial) r += "H: serial=" + hex(*d.serial) + "\n";
    return r + "\n";
}

std::string hidraw_node(int hidraw) { return "/dev/hidraw" + std::to_string(hidraw); }

std::string hid_interface_syspath(const HidInterfaceRecord& h) {
    const auto slash = h.usb_syspath.rfind('/');
    return h.usb_syspath + "/" + h.usb_syspath.substr(slash + 1) + ":1." +
           std::to_string(h.interface_number);
}

std::string hid_interface_records(const HidInterfaceRecord& h) {
    const std::string interface = hid_interface_syspath(h);
    const std::string hid_name = "0003:" + hex4(h.vendor) + ":" + hex4(h.product) + "." +
                                 hex4(static_cast<unsigned>(h.hidraw + 1));
    const std::string hid = interface + "/" + hid_name;
    const std::string name = "hidraw" + std::to_string(h.hidraw);
    std::string r;
    r += "P: " + interface + "\n";
    r += "E: DEVTYPE=usb_interface\nE: SUBSYSTEM=usb\n";
    r += "A: bInterfaceNumber=0" + std::to_string(h.interface_number) + "\\n\n";
    r += "A: bInterfaceClass=03\\n\n\n";
    r += "P: " + hid + "\n";
    r += "E: HID_ID=0003:0000" + hex4(h.vendor) + ":0000" + hex4(h.product) + "\n";
    r += "E: HID_NAME=Emulated " + name + "\n";
    r += "E: HID_UNIQ=\n";
    r += "E: SUBSYSTEM=hid\n";
    r += "H: report_descriptor=" + hex(h.report_descriptor) + "\n\n";
    r += "P: " + hid + "/hidraw/" + name + "\n";
    // A plain file: a pseudo-terminal behind the node would let chmod reach
    // a terminal outside the testbed.
    r += "N: " + name + "=00\n";
    r += "E: DEVNAME=/dev/" + name + "\nE: SUBSYSTEM=hidraw\n";
    r += "E: MAJOR=240\nE: MINOR=" + std::to_string(h.hidraw) + "\n";
    r += "A: dev=240:" + std::to_string(h.hidraw) + "\n";
    r += "L: device=../../../" + hid_name + "\n\n";
    return r;
}

}  // namespace quell::hid::emul
