// The one USB request both string lookups send: a standard GET_DESCRIPTOR
// for a string descriptor, on endpoint 0, through libusb.
#pragma once

#include <libusb.h>

#include <cstdint>
#include <vector>

namespace quell::hid {

// A device that does not answer costs at most this per request.
inline constexpr unsigned kUsbRequestTimeoutMs = 1000;

// `answer` receives exactly the bytes that came back (at most `length`);
// the result is their count or a libusb error (negative).
int request_string_descriptor(libusb_device_handle* handle, std::uint8_t index,
                              std::uint16_t language, std::uint16_t length,
                              std::vector<std::uint8_t>& answer);

}  // namespace quell::hid
