#include "hidprog/linux/usb_tree_walk.h"

#include <algorithm>
#include <span>

#include "hidprog/core/chip_walk.h"
#include "hidprog/linux/usb_strings.h"

namespace quell::hid {
namespace {

// A copy of an accepted descriptor with what it was asked for.
struct StringDescriptor {
    std::uint8_t index = 0;
    std::uint16_t language = 0;
    std::vector<std::uint8_t> bytes;
};

class Walk {
public:
    explicit Walk(UsbTree& tree) : tree_(tree), nodes_(tree.nodes()), children_(nodes_.size()) {
        for (std::size_t i = 0; i < nodes_.size(); ++i) {
            const auto parent = nodes_[i].parent;
            if (parent && *parent < nodes_.size() && *parent != i) children_[*parent].push_back(i);
        }
        for (auto& ports : children_) {
            std::stable_sort(ports.begin(), ports.end(), [this](std::size_t a, std::size_t b) {
                return nodes_[a].port < nodes_[b].port;
            });
        }
    }

    WalkResult run() {
        for (std::size_t i = 0; i < nodes_.size(); ++i) {
            const auto parent = nodes_[i].parent;
            const bool root = !parent || *parent >= nodes_.size() || *parent == i;
            if (!root) continue;
            // A device whose hub libusb does not list still hangs from
            // somewhere on a bus: it is asked like any other.
            if (is_hub(i)) {
                WalkHub(i);
            } else {
                AskDevice(i);
            }
        }
        return std::move(result_);
    }

private:
    // A device that others hang from is a hub, whatever its descriptor says.
    bool is_hub(std::size_t node) const { return nodes_[node].is_hub || !children_[node].empty(); }

    void WalkHub(std::size_t hub) { WalkHubPorts(hub, children_[hub]); }

    void WalkHubPorts(std::size_t /*hub*/, std::span<const std::size_t> ports) {
        for (const std::size_t device : ports) {
            if (is_hub(device)) {
                WalkHub(device);
            } else {
                AskDevice(device);
            }
        }
    }

    void AskDevice(std::size_t device) {
        const auto descriptor =
            RequestStringDescriptor(device, kChipStringIndex, kChipStringLanguage);
        if (!descriptor) return;
        // The text ends at its first NUL unit, as a C string comparison
        // (wcscmp) reads it.
        std::u16string text = string_descriptor_text(descriptor->bytes);
        if (const auto nul = text.find(u'\0'); nul != std::u16string::npos) text.resize(nul);
        if (text == kChipName) ++result_.count;
    }

    std::optional<StringDescriptor> RequestStringDescriptor(std::size_t device, std::uint8_t index,
                                                            std::uint16_t language) {
        RequestAnswer answer =
            tree_.get_string_descriptor(device, index, language, kChipStringRequestLength);
        if (answer.outcome == RequestOutcome::Unreachable) {
            result_.unreachable.push_back(nodes_[device].name + ": " + answer.why);
            return std::nullopt;
        }
        if (answer.outcome != RequestOutcome::Answered) return std::nullopt;
        if (check_string_descriptor(answer.bytes) != StringDescriptorVerdict::Accepted) {
            return std::nullopt;
        }
        return StringDescriptor{index, language, std::move(answer.bytes)};
    }

    UsbTree& tree_;
    const std::vector<UsbNode>& nodes_;
    std::vector<std::vector<std::size_t>> children_;
    WalkResult result_;
};

}  // namespace

WalkResult walk_usb_tree(UsbTree& tree) { return Walk(tree).run(); }

}  // namespace quell::hid
