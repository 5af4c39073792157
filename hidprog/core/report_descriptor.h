// A parser of raw HID report descriptors that computes, for each top-level
// application collection, the capability summary the platform would give.
// The bytes come from a device: every read is bounded by the data's size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "hidprog/core/caps.h"

namespace quell::hid {

struct DescriptorError {
    std::size_t offset = 0;  // byte offset of the item that could not be taken
    std::string what;        // "item at offset 12: long item runs past the end"
};

// One record per top-level application collection, in descriptor order; a
// top-level collection of another type gives none. False, with `error`
// filled, for a malformed descriptor and for one that declares no top-level
// application collection (nothing in it could ever be opened as an
// interface); `collections` is then empty. Errors about one item give its
// offset; the two about the whole descriptor (empty, no application
// collection) give offset 0.
bool parse_report_descriptor(const std::uint8_t* data, std::size_t size,
                             std::vector<HidCaps>& collections, DescriptorError& error);

// The 15 "Key = value" lines of one record, in the platform's field order,
// each ending in a line feed.
std::string format_caps(const HidCaps& caps);

}  // namespace quell::hid
