// The attached-chip walk on Windows' USB host controller and hub drivers:
// host controllers \\.\HCD0 to \\.\HCD9, each controller's root hub, and
// every hub below it, port by port, each device that is not a hub asked for
// the chip's string descriptor through its hub. The requests go through a
// tiny driver interface, so the walk itself has no Windows call in it: the
// real one sits on CreateFileA and DeviceIoControl, and tests feed it hub
// trees of every shape, hostile answers included.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "hidprog/core/chip_walk.h"

namespace quell::hid {

// The hub driver's request codes, by the names the platform gives them. The
// first two share one number; the kind of device sent to tells them apart.
inline constexpr std::uint32_t kGetRootHubName = 0x220408;      // to a host controller
inline constexpr std::uint32_t kGetNodeInformation = 0x220408;  // to a hub
inline constexpr std::uint32_t kGetNodeConnectionInformation = 0x22040C;
inline constexpr std::uint32_t kGetDescriptorFromNodeConnection = 0x220410;
inline constexpr std::uint32_t kGetNodeConnectionName = 0x220414;

// The records' sizes as the walk sends them (the platform packs them to
// bytes), and the offsets of the fields it sets or reads.
inline constexpr std::size_t kRootHubNameSize = 6;  // ActualLength, one unit
inline constexpr std::size_t kRootHubNameOffset = 4;
inline constexpr std::size_t kNodeInformationSize = 76;
inline constexpr std::size_t kNumberOfPortsOffset = 6;          // NodeType, then the hub descriptor
inline constexpr std::size_t kConnectionInformationSize = 365;  // 35 fixed, 30 pipes of 11
inline constexpr std::size_t kConnectionInformationFixed = 35;
inline constexpr std::size_t kDeviceIsHubOffset = 24;
inline constexpr std::size_t kConnectionStatusOffset = 31;
inline constexpr std::size_t kDescriptorRequestHeader = 12;  // ConnectionIndex, setup packet
inline constexpr std::size_t kDescriptorRequestSize =
    kDescriptorRequestHeader + kChipStringRequestLength;
inline constexpr std::size_t kConnectionNameSize = 10;  // ConnectionIndex, ActualLength, one unit
inline constexpr std::size_t kConnectionNameOffset = 8;
inline constexpr std::uint32_t kDeviceConnected = 1;

// Host controllers are numbered 0 to 9; a higher number is never tried.
inline constexpr int kHostControllerCount = 10;
// USB allows seven tiers: the root hub is the first, five hubs can follow,
// and the seventh holds devices only. A hub reported deeper than the sixth
// tier is not walked, so a driver that names a hub as its own child cannot
// recurse the walk into a stack overflow.
inline constexpr int kMaxHubTier = 6;
// One bus has 127 device addresses: no controller has more hubs than that
// below its root hub, which bounds the requests a looping tree can draw.
inline constexpr int kMaxHubsPerController = 128;
// A name record longer than this is not asked for: counted UTF-16 strings
// of the platform stop at 65,534 bytes.
inline constexpr std::uint32_t kMaxNameRecordSize = 65534 + kConnectionNameOffset;

// The Win32 errors by which a host controller number is merely not there.
inline constexpr std::uint32_t kErrorFileNotFound = 2;
inline constexpr std::uint32_t kErrorPathNotFound = 3;

// The calls the walk makes, and nothing more.
class HubDriver {
public:
    using Handle = std::intptr_t;
    static constexpr Handle kNoHandle = -1;

    virtual ~HubDriver() = default;
    // Opens a controller or hub by its device path ("\\.\HCD0"), for
    // writing, shared for writing, existing only. kNoHandle on failure, with
    // the platform's error in `error`.
    virtual Handle open(std::u16string_view path, std::uint32_t& error) = 0;
    // One request: the first `input_length` bytes of `buffer` go in, and the
    // whole of `buffer` is the room for the answer. The count of bytes the
    // driver says it returned (not trusted: the walk bounds it by the
    // buffer), or nothing when the request failed.
    virtual std::optional<std::size_t> control(Handle handle, std::uint32_t code,
                                               std::span<std::uint8_t> buffer,
                                               std::size_t input_length) = 0;
    virtual void close(Handle handle) = 0;
    // The platform's words for an open's error, for the unreachable list.
    virtual std::string describe_error(std::uint32_t error) const {
        return "error " + std::to_string(error);
    }
};

class HubChipWalk final : public ChipWalk {
public:
    explicit HubChipWalk(HubDriver& driver) : driver_(driver) {}

    void CountAttachedChips(int* count) override;
    // Controllers that exist but would not open, and hubs the driver named
    // that would not open: "\\.\HCD2: access denied (error 5)".
    std::vector<std::string> unreachable_devices() const override { return unreachable_; }

private:
    HubDriver& driver_;
    std::vector<std::string> unreachable_;
};

}  // namespace quell::hid
