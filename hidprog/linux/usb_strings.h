// Pure checks on the bytes that USB devices and sysfs give for strings: no
// I/O here, so every rule can be tested as a table. Every input is hostile:
// nothing is read past the size given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace quell::hid {

// The verdict on a string descriptor answer, one value per condition, the
// conditions tested in this order.
enum class StringDescriptorVerdict {
    Accepted,
    TooShort,        // fewer than 2 bytes came back
    NotAString,      // bDescriptorType is not 3
    LengthMismatch,  // bLength is not the number of bytes that came back
    OddLength,       // bLength is odd
};

// `answer` is exactly the bytes the device returned, nothing more.
StringDescriptorVerdict check_string_descriptor(std::span<const std::uint8_t> answer);

// The text of an accepted descriptor: its bLength / 2 - 1 UTF-16 units,
// little-endian, as the device sent them (at most 126 units).
std::u16string string_descriptor_text(std::span<const std::uint8_t> accepted);

// The first language ID of a device's string descriptor 0, when the answer
// is a string descriptor carrying at least one.
std::optional<std::uint16_t> first_language(std::span<const std::uint8_t> answer);

// Which of the USB device's string attributes in sysfs carries string
// `index`, from its device descriptor (sysfs `descriptors`, which starts
// with the 18-byte device descriptor): bytes 14, 15 and 16 are
// iManufacturer, iProduct and iSerialNumber. The first field equal to the
// index wins; None when no field is, when the index is 0 (the language
// table, never a text) or the bytes are not a device descriptor.
enum class StringAttribute { None, Manufacturer, Product, Serial };
StringAttribute string_attribute_for(std::span<const std::uint8_t> descriptors, int index);
const char* attribute_file_name(StringAttribute attribute);

// bcdDevice of a device descriptor (bytes 12 and 13, little-endian).
std::optional<std::uint16_t> device_release(std::span<const std::uint8_t> descriptors);

// A sysfs string attribute as the kernel prints it ("%s\n") into the text
// the device gave: the one line feed the kernel appends is removed, nothing
// else (no trimming, no case change), and UTF-8 becomes UTF-16 exactly.
// Nothing for bytes that are not well-formed UTF-8 (overlong forms,
// surrogates, code points past U+10FFFF, cut sequences).
std::optional<std::u16string> sysfs_text_to_utf16(std::span<const std::uint8_t> bytes);

}  // namespace quell::hid
