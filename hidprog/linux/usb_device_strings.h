// Indexed strings of a USB device, for a hidraw node whose parent it is.
// hidraw has no call for them, so the device's sysfs attributes are read
// first (the kernel fetched them at enumeration), and only where sysfs has
// no attribute for the index is the device itself asked, through libusb.
#pragma once

#include <optional>
#include <string>

#include "hidprog/core/transport.h"

namespace quell::hid {

// The sysfs folder of the USB device that the HID device at `hid_dir` (see
// hidraw_device_dir) belongs to: two levels up, confirmed by the uevent
// files (a USB interface above the HID device, a USB device above that).
// Nothing for HID devices on other buses.
std::optional<std::string> usb_device_dir_of_hid(const std::string& hid_dir);

// String `index` (1 to 255) of the USB device at `usb_dir`, exactly as the
// device gave it. False, with `failure` saying why, when it cannot be had.
bool read_usb_string(const std::string& usb_dir, int index, std::u16string& text,
                     HidFailure& failure);

// bcdDevice from the device descriptor in sysfs.
std::optional<std::uint16_t> read_usb_release(const std::string& usb_dir);

}  // namespace quell::hid
