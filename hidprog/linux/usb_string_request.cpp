#include "hidprog/linux/usb_string_request.h"

#include <algorithm>

namespace quell::hid {
namespace {

// Device to host, standard request, to the device.
constexpr std::uint8_t kRequestType = 0x80;
constexpr std::uint8_t kStringDescriptorType = 3;

}  // namespace

int request_string_descriptor(libusb_device_handle* handle, std::uint8_t index,
                              std::uint16_t language, std::uint16_t length,
                              std::vector<std::uint8_t>& answer) {
    answer.assign(length, 0);
    const int n =
        libusb_control_transfer(handle, kRequestType, LIBUSB_REQUEST_GET_DESCRIPTOR,
                                static_cast<std::uint16_t>((kStringDescriptorType << 8) | index),
                                language, answer.data(), length, kUsbRequestTimeoutMs);
    answer.resize(n > 0 ? std::min(static_cast<std::size_t>(n), answer.size()) : 0);
    return n;
}

}  // namespace quell::hid
