#include "common/image_format.h"

#include <algorithm>

namespace quell {

namespace {

int hex_value(std::uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool is_line_end(std::uint8_t c) { return c == '\r' || c == '\n'; }

// The first record of a text format: after an optional UTF-8 byte-order
// mark and blank lines, `start` then hexadecimal digits up to the end of the
// line or of what we were given. `digits` gets the hexadecimal text; false
// when anything else comes before the line ends.
bool first_record(std::span<const std::uint8_t> head, std::uint8_t start, std::size_t skip,
                  std::span<const std::uint8_t>& digits, bool& complete) {
    std::size_t i = 0;
    if (head.size() >= 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF) i = 3;
    while (i < head.size() && (is_line_end(head[i]) || head[i] == ' ' || head[i] == '\t')) ++i;
    if (i >= head.size() || head[i] != start) return false;
    i += 1 + skip;
    if (i > head.size()) return false;
    std::size_t end = i;
    while (end < head.size() && hex_value(head[end]) >= 0) ++end;
    complete = end < head.size();
    if (complete && !is_line_end(head[end])) return false;
    digits = head.subspan(i, end - i);
    return true;
}

int byte_at(std::span<const std::uint8_t> digits, std::size_t n) {
    return hex_value(digits[2 * n]) * 16 + hex_value(digits[2 * n + 1]);
}

// :LLAAAATT, LL data bytes, CC.
bool is_intel_hex(std::span<const std::uint8_t> head) {
    std::span<const std::uint8_t> d;
    bool complete = false;
    if (!first_record(head, ':', 0, d, complete) || d.size() < 10) return false;
    const int length = byte_at(d, 0);
    const int type = byte_at(d, 3);
    if (type > 5) return false;
    const std::size_t want = 2 * static_cast<std::size_t>(length + 5);
    // Cut short is fine only where what we were given ends. The checksum is
    // not asked for: a record of the right shape is a HEX file, whose reader
    // then refuses a wrong checksum by its line, where a file taken for a
    // raw binary would have its text burned.
    if (d.size() < want) return !complete;
    return d.size() == want;
}

// Sn, then LL (the bytes after it: address, data, checksum), with the
// checksum the ones' complement of the sum of LL and what follows.
bool is_s_record(std::span<const std::uint8_t> head) {
    std::size_t i = 0;
    // A byte-order mark as first_record skips it: an editor's, as in HEX.
    if (head.size() >= 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF) i = 3;
    while (i < head.size() && (is_line_end(head[i]) || head[i] == ' ' || head[i] == '\t')) ++i;
    if (i + 1 >= head.size() || head[i] != 'S' || head[i + 1] < '0' || head[i + 1] > '9' ||
        head[i + 1] == '4') {
        return false;
    }
    std::span<const std::uint8_t> d;
    bool complete = false;
    if (!first_record(head, 'S', 1, d, complete) || d.size() < 6) return false;
    const int count = byte_at(d, 0);
    if (count < 3) return false;
    const std::size_t want = 2 * static_cast<std::size_t>(count + 1);
    // As for HEX, the shape decides and the reader judges the checksum.
    if (d.size() < want) return !complete;
    return d.size() == want;
}

// The identification bytes: magic, a known class (32 or 64 bits), a known
// byte order and version 1.
bool is_elf(std::span<const std::uint8_t> head) {
    return head.size() >= 7 && head[0] == 0x7F && head[1] == 'E' && head[2] == 'L' &&
           head[3] == 'F' && (head[4] == 1 || head[4] == 2) && (head[5] == 1 || head[5] == 2) &&
           head[6] == 1;
}

}  // namespace

ImageFormat ImageFormatOf(std::span<const std::uint8_t> head) {
    if (is_elf(head)) return ImageFormat::Elf;
    if (is_intel_hex(head)) return ImageFormat::IntelHex;
    if (is_s_record(head)) return ImageFormat::MotorolaSRecord;
    return ImageFormat::RawBinary;
}

std::string_view ImageFormatName(ImageFormat format) {
    switch (format) {
        case ImageFormat::IntelHex:
            return "Intel HEX";
        case ImageFormat::MotorolaSRecord:
            return "Motorola S-record";
        case ImageFormat::Elf:
            return "ELF";
        case ImageFormat::RawBinary:
            break;
    }
    return "raw binary";
}

}  // namespace quell
