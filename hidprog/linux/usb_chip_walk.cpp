// The attached-chip walk on libusb: the tree comes from libusb's parent
// links and port numbers, and each request is a plain control transfer on
// endpoint 0, which usbfs allows without claiming an interface, so the
// drivers bound to the device keep it.
#include <libusb.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "hidprog/linux/linux_hid.h"
#include "hidprog/linux/usb_string_request.h"
#include "hidprog/linux/usb_tree_walk.h"

namespace quell::hid {
namespace {

// USB allows 7 tiers; libusb reports at most that many port numbers.
constexpr int kMaxPortPath = 7;

std::string why_unreachable(int error) {
    switch (error) {
        case LIBUSB_ERROR_ACCESS:
            return "permission denied";
        case LIBUSB_ERROR_BUSY:
            return "busy";
        case LIBUSB_ERROR_NO_DEVICE:
            return "gone";
        default:
            return libusb_error_name(error);
    }
}

class LibusbTree final : public UsbTree {
public:
    explicit LibusbTree(libusb_context* context) {
        libusb_device** list = nullptr;
        const ssize_t count = libusb_get_device_list(context, &list);
        if (count < 0) {
            error_ = static_cast<int>(count);
            return;
        }
        list_ = list;
        struct Entry {
            libusb_device* device;
            std::uint8_t bus;
            std::vector<std::uint8_t> ports;
        };
        std::vector<Entry> entries;
        for (ssize_t i = 0; i < count; ++i) {
            std::array<std::uint8_t, kMaxPortPath> ports{};
            const int depth = libusb_get_port_numbers(list[i], ports.data(), kMaxPortPath);
            entries.push_back(Entry{
                list[i], libusb_get_bus_number(list[i]),
                std::vector<std::uint8_t>(ports.begin(), ports.begin() + std::max(depth, 0))});
        }
        // Buses in number order, each from its root hub down: the order
        // does not change the count, but it makes the walk repeatable.
        std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
            return a.bus != b.bus ? a.bus < b.bus : a.ports < b.ports;
        });
        std::map<libusb_device*, std::size_t> index;
        for (std::size_t i = 0; i < entries.size(); ++i) index[entries[i].device] = i;
        for (const Entry& entry : entries) {
            libusb_device_descriptor descriptor{};
            const bool described = libusb_get_device_descriptor(entry.device, &descriptor) == 0;
            UsbNode node;
            char name[64];
            std::snprintf(name, sizeof name, "bus %u device %u (%04x:%04x)", entry.bus,
                          libusb_get_device_address(entry.device), descriptor.idVendor,
                          descriptor.idProduct);
            node.name = name;
            if (libusb_device* parent = libusb_get_parent(entry.device)) {
                if (const auto it = index.find(parent); it != index.end()) node.parent = it->second;
            }
            node.port = libusb_get_port_number(entry.device);
            node.is_hub = described && descriptor.bDeviceClass == LIBUSB_CLASS_HUB;
            devices_.push_back(entry.device);
            nodes_.push_back(std::move(node));
        }
    }

    ~LibusbTree() override {
        if (list_ != nullptr) libusb_free_device_list(list_, 1);
    }

    LibusbTree(const LibusbTree&) = delete;
    LibusbTree& operator=(const LibusbTree&) = delete;

    int error() const { return error_; }

    const std::vector<UsbNode>& nodes() const override { return nodes_; }

    RequestAnswer get_string_descriptor(std::size_t node, std::uint8_t index,
                                        std::uint16_t language, std::uint16_t length) override {
        RequestAnswer answer;
        if (node >= devices_.size()) return answer;
        libusb_device_handle* handle = nullptr;
        if (const int r = libusb_open(devices_[node], &handle); r != 0) {
            answer.outcome = RequestOutcome::Unreachable;
            answer.why = why_unreachable(r);
            return answer;
        }
        const int n = request_string_descriptor(handle, index, language, length, answer.bytes);
        libusb_close(handle);
        if (n < 0) return answer;
        answer.outcome = RequestOutcome::Answered;
        return answer;
    }

private:
    libusb_device** list_ = nullptr;
    int error_ = 0;
    std::vector<libusb_device*> devices_;
    std::vector<UsbNode> nodes_;
};

class LibusbChipWalk final : public ChipWalk {
public:
    void CountAttachedChips(int* count) override {
        unreachable_.clear();
        int found = 0;
        libusb_context* context = nullptr;
        if (const int r = libusb_init(&context); r != 0) {
            unreachable_.push_back(std::string("every USB device: libusb could not start (") +
                                   libusb_error_name(r) + ")");
        } else {
            {
                LibusbTree tree(context);
                if (tree.error() != 0) {
                    unreachable_.push_back(std::string("every USB device: no device list (") +
                                           libusb_error_name(tree.error()) + ")");
                } else {
                    WalkResult result = walk_usb_tree(tree);
                    found = result.count;
                    unreachable_ = std::move(result.unreachable);
                }
            }
            libusb_exit(context);
        }
        if (count != nullptr) *count = found;
    }

    std::vector<std::string> unreachable_devices() const override { return unreachable_; }

private:
    std::vector<std::string> unreachable_;
};

}  // namespace

std::unique_ptr<ChipWalk> make_libusb_chip_walk() { return std::make_unique<LibusbChipWalk>(); }

}  // namespace quell::hid
