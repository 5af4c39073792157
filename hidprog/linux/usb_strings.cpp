#include "hidprog/linux/usb_strings.h"

namespace quell::hid {
namespace {

constexpr std::uint8_t kStringDescriptorType = 3;
constexpr std::uint8_t kDeviceDescriptorType = 1;
constexpr std::size_t kDeviceDescriptorLength = 18;

}  // namespace

StringDescriptorVerdict check_string_descriptor(std::span<const std::uint8_t> answer) {
    if (answer.size() < 2) return StringDescriptorVerdict::TooShort;
    if (answer[1] != kStringDescriptorType) return StringDescriptorVerdict::NotAString;
    if (answer[0] != answer.size()) return StringDescriptorVerdict::LengthMismatch;
    if (answer[0] % 2 != 0) return StringDescriptorVerdict::OddLength;
    return StringDescriptorVerdict::Accepted;
}

std::u16string string_descriptor_text(std::span<const std::uint8_t> accepted) {
    std::u16string text;
    if (accepted.size() < 2) return text;
    // bLength bounds the text, and the bytes at hand bound bLength.
    std::size_t end = accepted[0];
    if (end > accepted.size()) end = accepted.size();
    for (std::size_t at = 2; at + 1 < end; at += 2) {
        text.push_back(static_cast<char16_t>(accepted[at] | (accepted[at + 1] << 8)));
    }
    return text;
}

std::optional<std::uint16_t> first_language(std::span<const std::uint8_t> answer) {
    if (answer.size() < 4 || answer[1] != kStringDescriptorType || answer[0] < 4 ||
        answer[0] > answer.size()) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(answer[2] | (answer[3] << 8));
}

StringAttribute string_attribute_for(std::span<const std::uint8_t> descriptors, int index) {
    if (index <= 0 || index > 255) return StringAttribute::None;
    if (descriptors.size() < kDeviceDescriptorLength || descriptors[0] != kDeviceDescriptorLength ||
        descriptors[1] != kDeviceDescriptorType) {
        return StringAttribute::None;
    }
    if (descriptors[14] == index) return StringAttribute::Manufacturer;
    if (descriptors[15] == index) return StringAttribute::Product;
    if (descriptors[16] == index) return StringAttribute::Serial;
    return StringAttribute::None;
}

const char* attribute_file_name(StringAttribute attribute) {
    switch (attribute) {
        case StringAttribute::Manufacturer:
            return "manufacturer";
        case StringAttribute::Product:
            return "product";
        case StringAttribute::Serial:
            return "serial";
        case StringAttribute::None:
            break;
    }
    return "";
}

std::optional<std::uint16_t> device_release(std::span<const std::uint8_t> descriptors) {
    if (descriptors.size() < kDeviceDescriptorLength || descriptors[0] != kDeviceDescriptorLength ||
        descriptors[1] != kDeviceDescriptorType) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(descriptors[12] | (descriptors[13] << 8));
}

std::optional<std::u16string> sysfs_text_to_utf16(std::span<const std::uint8_t> bytes) {
    if (!bytes.empty() && bytes.back() == '\n') bytes = bytes.first(bytes.size() - 1);
    std::u16string text;
    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::uint8_t lead = bytes[at];
        char32_t code = 0;
        std::size_t extra = 0;
        // The smallest code point each length may carry (anything below is
        // an overlong form) and the largest, per the well-formed UTF-8 table.
        char32_t low = 0;
        if (lead < 0x80) {
            code = lead;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            code = lead & 0x1Fu;
            extra = 1;
            low = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            code = lead & 0x0Fu;
            extra = 2;
            low = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            code = lead & 0x07u;
            extra = 3;
            low = 0x10000;
        } else {
            return std::nullopt;
        }
        if (extra > bytes.size() - at - 1) return std::nullopt;
        for (std::size_t k = 1; k <= extra; ++k) {
            const std::uint8_t next = bytes[at + k];
            if ((next & 0xC0u) != 0x80u) return std::nullopt;
            code = (code << 6) | (next & 0x3Fu);
        }
        if (code < low || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            return std::nullopt;
        }
        if (code >= 0x10000) {
            const char32_t rest = code - 0x10000;
            text.push_back(static_cast<char16_t>(0xD800 + (rest >> 10)));
            text.push_back(static_cast<char16_t>(0xDC00 + (rest & 0x3FFu)));
        } else {
            text.push_back(static_cast<char16_t>(code));
        }
        at += 1 + extra;
    }
    return text;
}

}  // namespace quell::hid
