// A usbfs node's kernel side for one emulated USB device: control requests
// on endpoint 0 (the only ones the programmer sends) answered from a table,
// every request logged. URBs complete as they are submitted and come back
// on the next reap, which is all libusb needs.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "hidprog/linux/tests/testbed.h"

// umockdev's own tag name, which the library reserves for itself.
using UMockdevIoctlData = struct _UMockdevIoctlData;  // NOLINT(bugprone-reserved-identifier)

namespace quell::hid::emul {

using SetupPacket = std::array<std::uint8_t, 8>;

class UsbfsHandler final : public IoctlHandler {
public:
    UsbfsHandler() = default;
    ~UsbfsHandler() override;
    UsbfsHandler(const UsbfsHandler&) = delete;
    UsbfsHandler& operator=(const UsbfsHandler&) = delete;

    // The answer to GET_DESCRIPTOR for a string descriptor (`index`,
    // `language`); requests with no answer set stall.
    void answer_string(std::uint8_t index, std::uint16_t language, std::vector<std::uint8_t> bytes);

    // Every control request received, in order.
    std::vector<SetupPacket> requests() const;

protected:
    void on_ioctl(UMockdevIoctlClient* client) override;

private:
    void submit(UMockdevIoctlClient* client);
    void reap(UMockdevIoctlClient* client);

    mutable std::mutex mutex_;
    std::map<std::pair<std::uint16_t, std::uint16_t>, std::vector<std::uint8_t>> strings_;
    std::vector<SetupPacket> requests_;
    // Completed URBs of each open descriptor, waiting to be reaped.
    std::map<UMockdevIoctlClient*, std::vector<UMockdevIoctlData*>> done_;
};

// A string descriptor with `text` in it.
std::vector<std::uint8_t> string_descriptor(std::u16string_view text);
// String descriptor 0 with one language, 0x0409.
std::vector<std::uint8_t> english_only();

}  // namespace quell::hid::emul
