// The attached-chip walk over a USB tree given as an interface, apart from
// libusb, so that trees of any shape can be walked in a table test. Linux
// has no numbered host controllers: every bus is walked from its root hub.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quell::hid {

struct UsbNode {
    std::string name;                   // "bus 1 device 4 (1d6b:0002)", for the unreachable list
    std::optional<std::size_t> parent;  // index of the hub it hangs from; none for a root hub
    std::uint8_t port = 0;              // its port on that hub
    bool is_hub = false;                // from its device descriptor
};

enum class RequestOutcome {
    Answered,     // `bytes` are what came back
    Failed,       // the device refused or did not answer (a stall, a time-out)
    Unreachable,  // the device could not be opened; `why` says why
};

struct RequestAnswer {
    RequestOutcome outcome = RequestOutcome::Failed;
    std::vector<std::uint8_t> bytes;
    std::string why;  // "permission denied", "busy"
};

class UsbTree {
public:
    virtual ~UsbTree() = default;
    // Every device, root hubs included; the walk visits roots in this order.
    virtual const std::vector<UsbNode>& nodes() const = 0;
    // One standard GET_DESCRIPTOR request (device to host, string type) to
    // node `node`, for `length` bytes at most.
    virtual RequestAnswer get_string_descriptor(std::size_t node, std::uint8_t index,
                                                std::uint16_t language, std::uint16_t length) = 0;
};

struct WalkResult {
    int count = 0;                         // devices that answered the chip's name
    std::vector<std::string> unreachable;  // "bus 1 device 4 (1d6b:0002): permission denied"
};

// Every device that is not a hub, under every root, in port order, is asked
// once for the chip's string descriptor; the answers equal to its name count.
WalkResult walk_usb_tree(UsbTree& tree);

}  // namespace quell::hid
