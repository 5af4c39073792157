// A string descriptor answer as a device could give it, through the walk's
// acceptance and the readers behind it; the same bytes also stand for a
// sysfs `descriptors` file and a sysfs string attribute.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "fuzz/harness_check.h"
#include "hidprog/linux/usb_strings.h"

namespace {

constexpr const char* kHarness = "string_descriptor";

using quell::hid::StringDescriptorVerdict;

// The four conditions in their order, written out again so that the check
// under test is compared with something other than itself.
StringDescriptorVerdict expected_verdict(std::span<const std::uint8_t> answer) {
    if (answer.size() < 2) return StringDescriptorVerdict::TooShort;
    if (answer[1] != 3) return StringDescriptorVerdict::NotAString;
    if (answer[0] != answer.size()) return StringDescriptorVerdict::LengthMismatch;
    if (answer[0] % 2 != 0) return StringDescriptorVerdict::OddLength;
    return StringDescriptorVerdict::Accepted;
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// UTF-16 back to UTF-8; nothing for a lone surrogate, which well-formed
// UTF-8 can never have produced.
std::optional<std::string> to_utf8(const std::u16string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char32_t unit = text[i];
        if (unit >= 0xD800 && unit < 0xDC00) {
            if (i + 1 >= text.size()) return std::nullopt;
            const char32_t low = text[i + 1];
            if (low < 0xDC00 || low >= 0xE000) return std::nullopt;
            append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
            ++i;
        } else if (unit >= 0xDC00 && unit < 0xE000) {
            return std::nullopt;
        } else {
            append_utf8(out, unit);
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quell::hid;
    const std::span<const std::uint8_t> bytes(data, size);

    const StringDescriptorVerdict verdict = check_string_descriptor(bytes);
    QUELL_FUZZ_EXPECT(kHarness, verdict == expected_verdict(bytes));
    if (verdict == StringDescriptorVerdict::Accepted) {
        const std::u16string text = string_descriptor_text(bytes);
        QUELL_FUZZ_EXPECT(kHarness, text.size() == size / 2 - 1);
        for (std::size_t i = 0; i < text.size(); ++i) {
            const auto unit = static_cast<char16_t>(data[2 + 2 * i] | (data[3 + 2 * i] << 8));
            QUELL_FUZZ_EXPECT(kHarness, text[i] == unit);
        }
        const std::optional<std::uint16_t> language = first_language(bytes);
        if (size >= 4) {
            QUELL_FUZZ_EXPECT(kHarness, language.has_value());
            QUELL_FUZZ_EXPECT(kHarness, *language == (data[2] | (data[3] << 8)));
        }
    } else {
        (void)first_language(bytes);
    }

    // The same bytes as a device descriptor read from sysfs.
    QUELL_FUZZ_EXPECT(kHarness, string_attribute_for(bytes, 0) == StringAttribute::None);
    for (int index = 1; index < 4; ++index) {
        (void)attribute_file_name(string_attribute_for(bytes, index));
    }
    if (size > 0) (void)string_attribute_for(bytes, data[0]);
    (void)device_release(bytes);

    // And as a string attribute: what comes back is the text the kernel
    // printed, with at most its one line feed gone.
    if (const std::optional<std::u16string> text = sysfs_text_to_utf16(bytes)) {
        const std::optional<std::string> again = to_utf8(*text);
        QUELL_FUZZ_EXPECT(kHarness, again.has_value());
        const std::string input(reinterpret_cast<const char*>(data), size);
        QUELL_FUZZ_EXPECT(kHarness, *again == input || *again + "\n" == input);
    }
    return 0;
}
