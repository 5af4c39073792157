// The HID transport on Linux hidraw nodes. hidapi lists the nodes (it knows
// which hidraw devices udev has); everything else goes straight to the node
// with the hidraw ioctls, so that every failure keeps its errno and no call
// can block: the node is opened with O_NONBLOCK, and a device that is
// unplugged answers ENODEV to the next call.
#include <fcntl.h>
#include <hidapi.h>
#include <linux/hid.h>
#include <linux/hidraw.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "hidprog/core/report_descriptor.h"
#include "hidprog/linux/linux_hid.h"
#include "hidprog/linux/sysfs_file.h"
#include "hidprog/linux/usb_device_strings.h"

namespace quell::hid {
namespace {

// The largest report descriptor the kernel keeps (HID_MAX_DESCRIPTOR_SIZE).
constexpr std::size_t kMaxDescriptorSize = 4096;
// The size field of an ioctl number has 14 bits.
constexpr std::size_t kMaxReportLength = (1u << 14) - 1;

// The USB device above a hidraw node, when there is one.
std::optional<std::string> usb_device_dir(const std::string& node_path) {
    const auto hid_dir = hidraw_device_dir(node_path);
    return hid_dir ? usb_device_dir_of_hid(*hid_dir) : std::nullopt;
}

// The node's report descriptor from sysfs, parsed; nothing when it cannot be
// read or parsed, or declares no top-level collection.
std::optional<std::vector<HidCaps>> sysfs_collections(const std::string& path) {
    const auto hid_dir = hidraw_device_dir(path);
    if (!hid_dir) return std::nullopt;
    const auto bytes = read_small_file(*hid_dir + "/report_descriptor", kMaxDescriptorSize);
    if (!bytes) return std::nullopt;
    std::vector<HidCaps> collections;
    DescriptorError error;
    if (!parse_report_descriptor(bytes->data(), bytes->size(), collections, error) ||
        collections.empty()) {
        return std::nullopt;
    }
    return collections;
}

unsigned long feature_request(bool set, std::size_t length) {
    return set ? HIDIOCSFEATURE(length) : HIDIOCGFEATURE(length);
}

class LinuxHidraw final : public HidrawTransport {
public:
    // Owns the open descriptors: a copy would close them twice.
    LinuxHidraw() = default;
    LinuxHidraw(const LinuxHidraw&) = delete;
    LinuxHidraw& operator=(const LinuxHidraw&) = delete;
    ~LinuxHidraw() override {
        for (const auto& [handle, node] : open_) ::close(node.fd);
    }

    bool enumerate(std::vector<HidInterface>& interfaces) override {
        interfaces.clear();
        denied_.clear();
        // hidapi returns NULL both for "no devices" and for a failure it
        // cannot name apart; an empty list is the honest reading of both.
        hid_device_info* list = hid_enumerate(0, 0);
        std::set<std::string> seen;
        for (const hid_device_info* entry = list; entry != nullptr; entry = entry->next) {
            if (entry->path == nullptr) continue;
            const std::string path = entry->path;
            // hidapi lists a node once per usage it finds; its first place
            // stands for all of them.
            if (!seen.insert(path).second) continue;
            const auto collections = sysfs_collections(path);
            // A descriptor that cannot be had is still one interface, whose
            // capability query then fails, as it would on the platform.
            const std::size_t count = collections ? collections->size() : 1;
            for (std::size_t i = 0; i < count; ++i) {
                interfaces.push_back(HidInterface{path, static_cast<int>(i)});
            }
        }
        hid_free_enumeration(list);
        return true;
    }

    HidHandle open(const HidInterface& interface) override {
        // Read and write: the feature reports need both. Non-blocking, so a
        // FIFO or a stuck device in the node's place cannot hang the search.
        const int fd = ::open(interface.path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) {
            const int e = errno;
            fail("open " + interface.path, e);
            if ((e == EACCES || e == EPERM) &&
                std::find(denied_.begin(), denied_.end(), interface.path) == denied_.end()) {
                denied_.push_back(interface.path);
            }
            return INVALID_HANDLE_VALUE;
        }
        const HidHandle handle = next_handle_++;
        open_[handle] = Node{fd, interface.path, interface.collection};
        return handle;
    }

    void close(HidHandle handle) override {
        const auto it = open_.find(handle);
        if (it == open_.end()) return;
        ::close(it->second.fd);
        open_.erase(it);
    }

    bool get_attributes(HidHandle handle, HidAttributes& attributes) override {
        const Node* node = find(handle, "ioctl (GRAWINFO)");
        if (node == nullptr) return false;
        hidraw_devinfo info{};
        if (::ioctl(node->fd, HIDIOCGRAWINFO, &info) < 0) return fail("ioctl (GRAWINFO)", errno);
        attributes.VendorID = static_cast<std::uint16_t>(info.vendor);
        attributes.ProductID = static_cast<std::uint16_t>(info.product);
        // hidraw has no version; a USB device's is bcdDevice. Other buses
        // give none here and report 0.
        attributes.VersionNumber = 0;
        if (info.bustype == BUS_USB) {
            if (const auto dir = usb_device_dir(node->path)) {
                attributes.VersionNumber = read_usb_release(*dir).value_or(0);
            }
        }
        return true;
    }

    bool get_caps(HidHandle handle, HidCaps& caps) override {
        const Node* node = find(handle, "ioctl (GRDESCSIZE)");
        if (node == nullptr) return false;
        int size = 0;
        if (::ioctl(node->fd, HIDIOCGRDESCSIZE, &size) < 0)
            return fail("ioctl (GRDESCSIZE)", errno);
        if (size <= 0 || static_cast<std::size_t>(size) > kMaxDescriptorSize) {
            return fail("ioctl (GRDESCSIZE)", 0, "descriptor size " + std::to_string(size));
        }
        auto descriptor = std::make_unique<hidraw_report_descriptor>();
        descriptor->size = static_cast<std::uint32_t>(size);
        if (::ioctl(node->fd, HIDIOCGRDESC, descriptor.get()) < 0) {
            return fail("ioctl (GRDESC)", errno);
        }
        std::vector<HidCaps> collections;
        DescriptorError error;
        if (!parse_report_descriptor(descriptor->value, static_cast<std::size_t>(size), collections,
                                     error)) {
            return fail("parse report descriptor of " + node->path, 0, error.what);
        }
        if (node->collection < 0 ||
            static_cast<std::size_t>(node->collection) >= collections.size()) {
            return fail("parse report descriptor of " + node->path, 0,
                        "no top-level collection " + std::to_string(node->collection));
        }
        caps = collections[static_cast<std::size_t>(node->collection)];
        return true;
    }

    bool get_indexed_string(HidHandle handle, int index, std::u16string& text) override {
        const Node* node = find(handle, "indexed string");
        if (node == nullptr) return false;
        const auto dir = usb_device_dir(node->path);
        if (!dir) return fail("indexed string of " + node->path, ENODEV, "no USB device above it");
        return read_usb_string(*dir, index, text, failure_);
    }

    bool set_feature(HidHandle handle, const std::uint8_t* report, std::size_t length) override {
        const Node* node = find(handle, "ioctl (SFEATURE)");
        if (node == nullptr) return false;
        if (report == nullptr || length == 0 || length > kMaxReportLength) {
            return fail("ioctl (SFEATURE)", EINVAL, "report length " + std::to_string(length));
        }
        // The kernel only reads the report, but the request is declared
        // read-write: hand it a copy so the caller's bytes stay its own.
        std::vector<std::uint8_t> copy(report, report + length);
        const int n = ::ioctl(node->fd, feature_request(true, length), copy.data());
        if (n < 0) return fail("ioctl (SFEATURE)", errno);
        if (static_cast<std::size_t>(n) != length) {
            return fail(
                "ioctl (SFEATURE)", 0,
                "device took " + std::to_string(n) + " of " + std::to_string(length) + " bytes");
        }
        return true;
    }

    bool get_feature(HidHandle handle, std::uint8_t* report, std::size_t length) override {
        const Node* node = find(handle, "ioctl (GFEATURE)");
        if (node == nullptr) return false;
        if (report == nullptr || length == 0 || length > kMaxReportLength) {
            return fail("ioctl (GFEATURE)", EINVAL, "report length " + std::to_string(length));
        }
        std::vector<std::uint8_t> answer(report, report + length);
        const int n = ::ioctl(node->fd, feature_request(false, length), answer.data());
        if (n < 0) return fail("ioctl (GFEATURE)", errno);
        // A short answer would leave the previous report's bytes in the
        // buffer, where they would pass for this one's.
        if (static_cast<std::size_t>(n) != length) {
            return fail("ioctl (GFEATURE)", 0,
                        "device answered " + std::to_string(n) + " of " + std::to_string(length) +
                            " bytes");
        }
        std::memcpy(report, answer.data(), length);
        return true;
    }

    const HidFailure& last_failure() const override { return failure_; }
    std::vector<std::string> nodes_denied() const override { return denied_; }

private:
    struct Node {
        int fd = -1;
        std::string path;
        int collection = 0;
    };

    const Node* find(HidHandle handle, const char* call) {
        const auto it = open_.find(handle);
        if (it == open_.end()) {
            fail(call, EBADF, "no open handle");
            return nullptr;
        }
        return &it->second;
    }

    bool fail(std::string call, int error_number, std::string detail = {}) {
        if (detail.empty() && error_number != 0) detail = std::strerror(error_number);
        failure_ = HidFailure{std::move(call), error_number, std::move(detail)};
        return false;
    }

    std::map<HidHandle, Node> open_;
    HidHandle next_handle_ = 1;
    std::vector<std::string> denied_;
    HidFailure failure_;
};

}  // namespace

std::unique_ptr<HidrawTransport> make_hidraw_transport() { return std::make_unique<LinuxHidraw>(); }

}  // namespace quell::hid
