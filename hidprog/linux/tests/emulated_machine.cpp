#include "hidprog/linux/tests/emulated_machine.h"

namespace quell::hid::emul {

EmulatedMachine::EmulatedMachine(bool root_hub) {
    if (root_hub) plug_root_hub(1);
}

void EmulatedMachine::plug_root_hub(int bus) {
    UsbDevice hub;
    hub.bus = bus;
    hub.address = 1;
    hub.descriptors = device_descriptor(DeviceDescriptor{9, 0x1d6b, 0x0002, 0x0601, 3, 2, 1});
    hub.manufacturer = bytes_of("Linux xhci-hcd\n");
    hub.product = bytes_of("xHCI Host Controller\n");
    hub.serial = bytes_of("0000:00:14.0\n");
    testbed_.add(usb_device_records(hub));
    usb_handlers_.push_back(std::make_unique<UsbfsHandler>());
    testbed_.attach(usbfs_node(bus, 1), *usb_handlers_.back());
}

UsbfsHandler& EmulatedMachine::plug_usb(const std::string& ports, const DeviceDescriptor& fields,
                                        int bus) {
    UsbDevice device;
    device.bus = bus;
    device.ports = ports;
    device.address = next_address_++;
    device.descriptors = device_descriptor(fields);
    testbed_.add(usb_device_records(device));
    usb_handlers_.push_back(std::make_unique<UsbfsHandler>());
    testbed_.attach(usbfs_node(bus, device.address), *usb_handlers_.back());
    return *usb_handlers_.back();
}

const PluggedHid& EmulatedMachine::plug_hid(const HidDeviceSetup& setup) {
    UsbDevice device;
    device.ports = std::to_string(next_port_++);
    device.address = next_address_++;
    device.descriptors =
        device_descriptor(DeviceDescriptor{0, setup.vendor, setup.product_id, setup.release,
                                           setup.i_manufacturer, setup.i_product, setup.i_serial});
    device.manufacturer = setup.manufacturer;
    device.product = setup.product;
    device.serial = setup.serial;
    HidInterfaceRecord hid;
    hid.usb_syspath = usb_syspath(device.bus, device.ports);
    hid.hidraw = next_hidraw_++;
    hid.vendor = setup.vendor;
    hid.product = setup.product_id;
    hid.report_descriptor = setup.report_descriptor;
    testbed_.add(usb_device_records(device) + hid_interface_records(hid));

    auto plugged = std::make_unique<PluggedHid>();
    plugged->node = hidraw_node(hid.hidraw);
    plugged->usb_syspath = hid.usb_syspath;
    hid_handlers_.push_back(std::make_unique<HidrawHandler>(setup.report_descriptor, setup.vendor,
                                                            setup.product_id, setup.flash_size));
    plugged->hid = hid_handlers_.back().get();
    testbed_.attach(plugged->node, *plugged->hid);
    usb_handlers_.push_back(std::make_unique<UsbfsHandler>());
    plugged->usb = usb_handlers_.back().get();
    testbed_.attach(usbfs_node(device.bus, device.address), *plugged->usb);
    plugged_.push_back(std::move(plugged));
    return *plugged_.back();
}

const PluggedHid& EmulatedMachine::plug_sim_device(const hidsim::SimDevice& device) {
    HidDeviceSetup setup;
    setup.report_descriptor = device.report_descriptor;
    setup.vendor = device.attributes.VendorID;
    setup.product_id = device.attributes.ProductID;
    setup.release = device.attributes.VersionNumber;
    setup.manufacturer = sysfs_text(device.string1);
    return plug_hid(setup);
}

void EmulatedMachine::unplug(const PluggedHid& device) { testbed_.remove(device.usb_syspath); }

Bytes sysfs_text(std::u16string_view text) {
    Bytes bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size()) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00u);
        }
        if (c < 0x80) {
            bytes.push_back(static_cast<std::uint8_t>(c));
        } else if (c < 0x800) {
            bytes.push_back(static_cast<std::uint8_t>(0xC0 | (c >> 6)));
            bytes.push_back(static_cast<std::uint8_t>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            bytes.push_back(static_cast<std::uint8_t>(0xE0 | (c >> 12)));
            bytes.push_back(static_cast<std::uint8_t>(0x80 | ((c >> 6) & 0x3F)));
            bytes.push_back(static_cast<std::uint8_t>(0x80 | (c & 0x3F)));
        } else {
            bytes.push_back(static_cast<std::uint8_t>(0xF0 | (c >> 18)));
            bytes.push_back(static_cast<std::uint8_t>(0x80 | ((c >> 12) & 0x3F)));
            bytes.push_back(static_cast<std::uint8_t>(0x80 | ((c >> 6) & 0x3F)));
            bytes.push_back(static_cast<std::uint8_t>(0x80 | (c & 0x3F)));
        }
    }
    bytes.push_back('\n');
    return bytes;
}

}  // namespace quell::hid::emul
