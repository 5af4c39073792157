/*
 * Copies text to a string fit for a terminal, one character at a time from the front. ASCII bytes
 * are settled on the spot, and a byte from 0x80 up goes to the UTF-8 decoder. What the decoder
 * rejects, and the C1 controls it accepts, come out as hexadecimal escapes; other sequences are
 * copied whole.
 */
#include "common/terminal_text.h"

#include <cstddef>
#include <cstdint>

namespace quell {

namespace {

// The length of the well-formed UTF-8 sequence at the start of `bytes` and
// its code point; 0 when there is none.
std::size_t utf8_sequence(std::string_view bytes, std::uint32_t& code_point) {
    // Plain char may be signed, which would make the range tests below fail for bytes from 0x80
    // up. The caller must pass at least one byte, as byte(0) is read unchecked.
    const auto byte = [&bytes](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    std::uint32_t lowest = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code_point = lead & 0x1FU;
        lowest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code_point = lead & 0x0FU;
        lowest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code_point = lead & 0x07U;
        lowest = 0x10000;
    } else {
        return 0;
    }
    if (bytes.size() < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0U) != 0x80U) return 0;
        // Each continuation byte adds six bits: C3 A9 gives 0x03, then 0x03 << 6 | 0x29 = 0xE9.
        code_point = (code_point << 6) | (byte(i) & 0x3FU);
    }
    // Overlong forms, UTF-16 surrogates and what lies past Unicode are no
    // characters.
    if (code_point < lowest || (code_point >= 0xD800 && code_point <= 0xDFFF) ||
        code_point > 0x10FFFF) {
        return 0;
    }
    return length;
}

void escape(std::string& out, unsigned char byte) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    out += "\\x";
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0x0F];
}

}  // namespace

std::string terminal_text(std::string_view bytes, std::string_view kept) {
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        const auto byte = static_cast<unsigned char>(bytes.front());
        if (byte < 0x80) {
            if ((byte < 0x20 || byte == 0x7F) &&
                kept.find(bytes.front()) == std::string_view::npos) {
                escape(out, byte);
            } else {
                out += bytes.front();
            }
            bytes.remove_prefix(1);
            continue;
        }
        std::uint32_t code_point = 0;
        const std::size_t length = utf8_sequence(bytes, code_point);
        if (length == 0) {
            escape(out, byte);
            // Only the lead byte is dropped, so a valid character right after a broken sequence is
            // still recognised.
            bytes.remove_prefix(1);
        } else if (code_point <= 0x9F) {
            // U+0080 to U+009F: U+009B, stored as C2 9B, becomes \xC2\x9B.
            for (std::size_t i = 0; i < length; ++i)
                escape(out, static_cast<unsigned char>(bytes[i]));
            bytes.remove_prefix(length);
        } else {
            out.append(bytes.substr(0, length));
            bytes.remove_prefix(length);
        }
    }
    return out;
}

}  // namespace quell
