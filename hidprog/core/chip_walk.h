// The count of attached chips over the USB tree: every attached device that
// is not a hub is asked for one string descriptor, and those answering the
// 64 KB part's name are counted. The search runs it once before it starts
// polling for a boot loader that is not there yet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quell::hid {

// The string descriptor that the chip family's running firmware answers.
inline constexpr std::uint8_t kChipStringIndex = 0x33;
inline constexpr std::uint16_t kChipStringLanguage = 0x0409;
inline constexpr std::uint16_t kChipStringRequestLength = 255;
inline constexpr std::u16string_view kChipName = u"QUELLARD";  // in both builds

class ChipWalk {
public:
    virtual ~ChipWalk() = default;
    // Walks the tree and stores the number of matching devices in *count.
    virtual void CountAttachedChips(int* count) = 0;
    // Devices the last walk could not ask, each with why ("bus 1 device 4
    // (1d6b:0002): permission denied"); the front ends tell the user.
    virtual std::vector<std::string> unreachable_devices() const { return {}; }
};

}  // namespace quell::hid
