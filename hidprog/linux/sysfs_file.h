// Small files of sysfs (attributes, descriptors), read whole and bounded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quell::hid {

// The whole content of a regular file of at most `limit` bytes. Nothing,
// with errno in *error_number where given, when it cannot be opened or read,
// is not a regular file, or holds more than `limit` bytes (a cut copy would
// pass for a whole one). Opened without blocking, so a FIFO put in its
// place cannot hang the caller.
std::optional<std::vector<std::uint8_t>> read_small_file(const std::string& path, std::size_t limit,
                                                         int* error_number = nullptr);

// The first `count` bytes of a regular file, or all of it when shorter;
// for files whose head is all that matters (a USB device's `descriptors`).
std::optional<std::vector<std::uint8_t>> read_file_head(const std::string& path, std::size_t count,
                                                        int* error_number = nullptr);

// The sysfs folder of the HID device behind a hidraw node ("/dev/hidraw3"
// gives "/sys/class/hidraw/hidraw3/device"); nothing for a node whose name
// is not hidraw and a number.
std::optional<std::string> hidraw_device_dir(const std::string& node_path);

// A decimal attribute such as `busnum` ("3\n"): digits and an optional
// line feed, nothing else, within [0, max].
std::optional<unsigned> read_decimal_file(const std::string& path, unsigned max);

}  // namespace quell::hid
