// The walk over the hub drivers' answers. Every answer is hostile: a count
// of bytes returned is bounded by the buffer it came in, and no field is
// read past the bytes that came back.
#include "hidprog/win32/hub_chip_walk.h"

#include <algorithm>

namespace quell::hid {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Handle = HubDriver::Handle;

constexpr std::uint8_t kStringDescriptorType = 3;

std::uint32_t read_le32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
           static_cast<std::uint32_t>(bytes[at + 2]) << 16 |
           static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

void write_le16(std::span<std::uint8_t> bytes, std::size_t at, std::uint16_t value) {
    bytes[at] = static_cast<std::uint8_t>(value & 0xFF);
    bytes[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

void write_le32(std::span<std::uint8_t> bytes, std::size_t at, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) {
        bytes[at + i] = static_cast<std::uint8_t>((value >> (8 * i)) & 0xFF);
    }
}

// For the unreachable list: names are ASCII in practice; anything else shows
// as '?' rather than as bytes of some code page.
std::string printable(std::u16string_view text) {
    std::string out;
    for (const char16_t unit : text) {
        out.push_back(unit >= 0x20 && unit < 0x7F ? static_cast<char>(unit) : '?');
    }
    return out;
}

// The UTF-16 name in `record` from `offset`, ending at its terminator or at
// the bytes that came back, whichever is first. Nothing for an empty name,
// and nothing for one holding a path separator: "\\.\" and the name must
// stay one device of the driver's namespace, whatever the driver says.
std::optional<std::u16string> name_in(std::span<const std::uint8_t> record, std::size_t offset,
                                      std::size_t returned) {
    std::u16string name;
    for (std::size_t at = offset; at + 1 < returned; at += 2) {
        const auto unit = static_cast<char16_t>(record[at] | record[at + 1] << 8);
        if (unit == u'\0') break;
        if (unit == u'\\' || unit == u'/') return std::nullopt;
        name.push_back(unit);
    }
    if (name.empty()) return std::nullopt;
    return name;
}

class Walk {
public:
    Walk(HubDriver& driver, std::vector<std::string>& unreachable)
        : driver_(driver), unreachable_(unreachable) {}

    int run() {
        for (int number = 0; number < kHostControllerCount; ++number) {
            std::u16string path = uR"(\\.\HCD)";
            path.push_back(static_cast<char16_t>(u'0' + number));
            std::uint32_t error = 0;
            const Handle controller = driver_.open(path, error);
            if (controller == HubDriver::kNoHandle) {
                if (error != kErrorFileNotFound && error != kErrorPathNotFound) {
                    unreachable_.push_back(printable(path) + ": " + driver_.describe_error(error));
                }
                continue;
            }
            if (const auto root = RootHubName(controller)) {
                hubs_left_ = kMaxHubsPerController;
                WalkHub(*root, 1);
            }
            driver_.close(controller);
        }
        return count_;
    }

private:
    // A request whose answer is bounded: nothing when it failed, or when the
    // driver claims more bytes than the buffer holds.
    std::optional<std::size_t> Request(Handle handle, std::uint32_t code,
                                       std::span<std::uint8_t> buffer, std::size_t input_length) {
        const auto returned = driver_.control(handle, code, buffer, input_length);
        if (!returned || *returned > buffer.size()) return std::nullopt;
        return returned;
    }

    std::optional<std::u16string> RootHubName(Handle controller) {
        Bytes head(kRootHubNameSize, 0);
        const auto got = Request(controller, kGetRootHubName, head, 0);
        if (!got || *got < kRootHubNameOffset) return std::nullopt;
        const std::uint32_t actual = read_le32(head, 0);
        if (actual < kRootHubNameSize || actual > kMaxNameRecordSize) return std::nullopt;
        Bytes record(actual, 0);
        const auto returned = Request(controller, kGetRootHubName, record, 0);
        if (!returned) return std::nullopt;
        return name_in(record, kRootHubNameOffset, *returned);
    }

    std::optional<std::u16string> ConnectionName(Handle hub, std::uint32_t port) {
        Bytes head(kConnectionNameSize, 0);
        write_le32(head, 0, port);
        const auto got = Request(hub, kGetNodeConnectionName, head, head.size());
        if (!got || *got < kConnectionNameOffset) return std::nullopt;
        const std::uint32_t actual = read_le32(head, 4);
        if (actual <= kConnectionNameSize || actual > kMaxNameRecordSize) return std::nullopt;
        Bytes record(actual, 0);
        write_le32(record, 0, port);
        const auto returned = Request(hub, kGetNodeConnectionName, record, record.size());
        if (!returned) return std::nullopt;
        return name_in(record, kConnectionNameOffset, *returned);
    }

    void WalkHub(const std::u16string& name, int tier) {
        if (tier > kMaxHubTier || hubs_left_ <= 0) return;
        --hubs_left_;
        const std::u16string path = uR"(\\.\)" + name;
        std::uint32_t error = 0;
        const Handle hub = driver_.open(path, error);
        if (hub == HubDriver::kNoHandle) {
            unreachable_.push_back("hub " + printable(name) + ": " + driver_.describe_error(error));
            return;
        }
        Bytes information(kNodeInformationSize, 0);
        const auto got = Request(hub, kGetNodeInformation, information, information.size());
        if (got && *got > kNumberOfPortsOffset) {
            WalkHubPorts(hub, information[kNumberOfPortsOffset], tier);
        }
        driver_.close(hub);
    }

    void WalkHubPorts(Handle hub, std::uint8_t ports, int tier) {
        for (std::uint32_t port = 1; port <= ports; ++port) {
            Bytes connection(kConnectionInformationSize, 0);
            write_le32(connection, 0, port);
            const auto got =
                Request(hub, kGetNodeConnectionInformation, connection, connection.size());
            if (!got || *got < kConnectionInformationFixed) continue;
            const bool is_hub = connection[kDeviceIsHubOffset] != 0;
            const std::uint32_t status = read_le32(connection, kConnectionStatusOffset);
            if (status == kDeviceConnected && !is_hub) AskDevice(hub, port);
            // A hub is followed whatever its status says: its own ports
            // tell whether anything hangs from it.
            if (is_hub) {
                if (const auto name = ConnectionName(hub, port)) WalkHub(*name, tier + 1);
            }
        }
    }

    void AskDevice(Handle hub, std::uint32_t port) {
        const auto descriptor =
            RequestStringDescriptor(hub, port, kChipStringIndex, kChipStringLanguage);
        if (!descriptor) return;
        // bLength / 2 - 1 units, then up to the first NUL unit, as a C string
        // comparison (wcscmp) reads the text.
        std::u16string text;
        for (std::size_t at = 2; at + 1 < descriptor->size(); at += 2) {
            const auto unit = static_cast<char16_t>((*descriptor)[at] | (*descriptor)[at + 1] << 8);
            if (unit == u'\0') break;
            text.push_back(unit);
        }
        if (text == kChipName) ++count_;
    }

    // A copy of the descriptor's bLength bytes when the answer is a whole,
    // well-formed string descriptor.
    std::optional<Bytes> RequestStringDescriptor(Handle hub, std::uint32_t port, std::uint8_t index,
                                                 std::uint16_t language) {
        Bytes request(kDescriptorRequestSize, 0);
        write_le32(request, 0, port);
        // bmRequest and bRequest stay 0: the hub driver sends its own
        // standard GET_DESCRIPTOR and takes only these three fields.
        write_le16(request, 6, static_cast<std::uint16_t>(kStringDescriptorType << 8 | index));
        write_le16(request, 8, language);
        write_le16(request, 10, kChipStringRequestLength);
        const auto returned =
            Request(hub, kGetDescriptorFromNodeConnection, request, request.size());
        if (!returned || *returned < kDescriptorRequestHeader) return std::nullopt;
        const auto answer = std::span<const std::uint8_t>(request).subspan(
            kDescriptorRequestHeader, *returned - kDescriptorRequestHeader);
        if (answer.size() < 2) return std::nullopt;
        if (answer[1] != kStringDescriptorType) return std::nullopt;
        if (answer[0] != answer.size()) return std::nullopt;
        if (answer[0] % 2 != 0) return std::nullopt;
        return Bytes(answer.begin(), answer.end());
    }

    HubDriver& driver_;
    std::vector<std::string>& unreachable_;
    int count_ = 0;
    int hubs_left_ = 0;
};

}  // namespace

void HubChipWalk::CountAttachedChips(int* count) {
    unreachable_.clear();
    const int found = Walk(driver_, unreachable_).run();
    if (count != nullptr) *count = found;
}

}  // namespace quell::hid
