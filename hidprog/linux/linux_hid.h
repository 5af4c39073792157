// The HID programmer's platform layer on Linux: hidraw nodes listed through
// hidapi, capabilities from the node's raw report descriptor, string 1 from
// the parent USB device (sysfs, then libusb), and the chip walk on libusb.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "hidprog/core/chip_walk.h"
#include "hidprog/core/transport.h"

namespace quell::hid {

class HidrawTransport : public HidTransport {
public:
    // Device nodes that open() refused for lack of permission (EACCES or
    // EPERM) since the last enumerate(), each once, so a front end can say
    // how to fix it. enumerate() itself opens nothing.
    virtual std::vector<std::string> nodes_denied() const = 0;
};

std::unique_ptr<HidrawTransport> make_hidraw_transport();
std::unique_ptr<ChipWalk> make_libusb_chip_walk();

}  // namespace quell::hid
