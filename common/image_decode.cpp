#include "common/image_decode.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <optional>

namespace quell {

namespace {

std::string address_text(std::uint64_t address) {
    char text[32];
    std::snprintf(text, sizeof text, "address 0x%08llX",
                  static_cast<unsigned long long>(address & 0xFFFFFFFFu));
    return text;
}

std::string hex_text(std::uint64_t value, int digits = 1) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%0*llX", digits, static_cast<unsigned long long>(value));
    return text;
}

// Where a byte came from: a line of a text format, or the file offset of
// the byte itself in an ELF.
struct Where {
    bool file_offset = false;
    std::uint64_t at = 0;

    std::string text() const {
        return file_offset ? "offset " + hex_text(at) : "line " + std::to_string(at);
    }
    // The same for the byte `n` further into a record or segment: an ELF
    // names every byte's own offset, a text line stays the line.
    Where plus(std::uint64_t n) const { return file_offset ? Where{true, at + n} : *this; }
};

ImageDecodeError refusal(const Where& where, const std::string& what) {
    return {where.text() + ": " + what};
}

// The flash the file describes, laid down run by run: a flat buffer of the
// whole flash and one bit a byte for what a record has given, so a second
// record for the same byte is caught however the file orders its records.
class FlashBuilder {
public:
    FlashBuilder(ImageFormat format, std::uint32_t flash_size)
        : size_(flash_size), given_((std::size_t{flash_size} + 63) / 64, 0) {
        image_.format = format;
        image_.flash.assign(flash_size, 0xFF);
    }

    // Lays `data`, which the file puts at `address` (64 bits: a run that
    // passes 4 GB is outside, not wrapped), given by `where`.
    std::optional<ImageDecodeError> lay(std::uint64_t address, std::span<const std::uint8_t> data,
                                        const Where& where) {
        if (data.empty()) return std::nullopt;
        std::uint64_t base = 0;
        if (address < size_) {
            base = 0;
        } else if (address >= kFlashMapAddress && address - kFlashMapAddress < size_) {
            base = kFlashMapAddress;
        } else {
            return refusal(where, address_text(address) + outside());
        }
        const bool mapped = base != 0;
        if (!runs_.empty() && mapped != image_.mapped) {
            const Run& first = runs_.front();
            return refusal(where, address_text(address) + " is " + kind(mapped) + ", " +
                                      first.where.text() + " gave " + kind(image_.mapped) + " (" +
                                      address_text(first.offset + first_base_) +
                                      "): a file uses one or the other");
        }
        if (address + data.size() > base + size_) {
            return refusal(where.plus(base + size_ - address),
                           address_text(base + size_) + outside());
        }
        const auto offset = static_cast<std::uint32_t>(address - base);
        for (std::size_t i = 0; i < data.size(); ++i) {
            const std::uint32_t at = offset + static_cast<std::uint32_t>(i);
            std::uint64_t& word = given_[at / 64];
            const std::uint64_t bit = std::uint64_t{1} << (at % 64);
            if ((word & bit) != 0) return overlap(at, base, where.plus(i));
            word |= bit;
        }
        std::memcpy(image_.flash.data() + offset, data.data(), data.size());
        if (runs_.empty()) {
            image_.mapped = mapped;
            first_base_ = base;
            image_.lowest = offset;
            highest_ = offset;
        }
        image_.lowest = std::min(image_.lowest, offset);
        highest_ = std::max(highest_, offset + static_cast<std::uint32_t>(data.size() - 1));
        runs_.push_back({offset, static_cast<std::uint32_t>(data.size()), where});
        return std::nullopt;
    }

    bool empty() const { return runs_.empty(); }

    DecodedImage take() {
        image_.flash.resize(std::size_t{highest_} + 1);
        return std::move(image_);
    }

private:
    struct Run {
        std::uint32_t offset;
        std::uint32_t length;
        Where where;
    };

    static const char* kind(bool mapped) { return mapped ? "a chip address" : "a flash offset"; }

    std::string outside() const {
        if (size_ == 0) return " lies outside the flash (it has no bytes)";
        const std::uint64_t last = size_ - 1;
        return " lies outside the flash (" + address_text(0).substr(8) + "-" +
               address_text(last).substr(8) + " or " + address_text(kFlashMapAddress).substr(8) +
               "-" + address_text(kFlashMapAddress + last).substr(8) + ")";
    }

    ImageDecodeError overlap(std::uint32_t at, std::uint64_t base, const Where& where) const {
        std::string first;
        for (const Run& run : runs_) {
            if (at >= run.offset && at - run.offset < run.length) {
                first = ", " + run.where.plus(at - run.offset).text() + " gave it first";
                break;
            }
        }
        return refusal(where, address_text(base + at) + " is given twice" + first);
    }

    std::uint32_t size_;
    std::vector<std::uint64_t> given_;
    std::vector<Run> runs_;
    DecodedImage image_;
    std::uint32_t highest_ = 0;
    std::uint64_t first_base_ = 0;
};

// --- The text formats -------------------------------------------------------

int hex_digit(std::uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool blank(std::span<const std::uint8_t> line) {
    return std::all_of(line.begin(), line.end(),
                       [](std::uint8_t c) { return c == ' ' || c == '\t'; });
}

std::string character_text(std::uint8_t c) {
    if (c >= 0x20 && c < 0x7F) return std::string("'") + static_cast<char>(c) + "'";
    return "byte " + hex_text(c, 2);
}

// Walks a text file line by line: LF or CR LF, a UTF-8 byte-order mark
// before the first line skipped, as ImageFormatOf skips them.
class Lines {
public:
    explicit Lines(std::span<const std::uint8_t> file) : file_(file) {
        if (file.size() >= 3 && file[0] == 0xEF && file[1] == 0xBB && file[2] == 0xBF) at_ = 3;
    }

    bool next(std::span<const std::uint8_t>& line) {
        if (at_ >= file_.size()) return false;
        const auto* start = file_.data() + at_;
        const auto* end =
            static_cast<const std::uint8_t*>(std::memchr(start, '\n', file_.size() - at_));
        const std::size_t length =
            end == nullptr ? file_.size() - at_ : static_cast<std::size_t>(end - start);
        at_ += length + 1;
        line = {start, length};
        if (!line.empty() && line.back() == '\r') line = line.first(line.size() - 1);
        ++number_;
        return true;
    }

    std::uint64_t number() const { return number_; }

private:
    std::span<const std::uint8_t> file_;
    std::size_t at_ = 0;
    std::uint64_t number_ = 0;
};

// The bytes a record's hexadecimal digits spell; at most a length byte's
// 255 and the fields around it.
struct RecordBytes {
    std::array<std::uint8_t, 262> bytes{};
    std::size_t size = 0;
};

// Decodes `digits` (the record after its start characters) into `out`,
// checking that they are hexadecimal, that there is an even number of them
// and that there are as many as the record's length byte (its first byte)
// asks for: `extra` bytes beside the `unit` it counts.
std::optional<std::string> record_bytes(std::span<const std::uint8_t> digits, std::size_t extra,
                                        const char* length_name, const char* unit,
                                        RecordBytes& out) {
    for (const std::uint8_t c : digits) {
        if (hex_digit(c) < 0) return character_text(c) + " is no hexadecimal digit";
    }
    if (digits.size() % 2 != 0) {
        return "an odd number of hexadecimal digits (" + std::to_string(digits.size()) + ")";
    }
    const std::size_t have = digits.size() / 2;
    if (have < extra) return "too short for a record (" + std::to_string(have) + " bytes)";
    const auto length = static_cast<std::size_t>(hex_digit(digits[0]) * 16 + hex_digit(digits[1]));
    if (have != length + extra) {
        return std::string("the ") + length_name + " says " + std::to_string(length) + " " + unit +
               ", the line has " + std::to_string(have - extra);
    }
    for (std::size_t n = 0; n < have; ++n) {
        out.bytes[n] =
            static_cast<std::uint8_t>(hex_digit(digits[2 * n]) * 16 + hex_digit(digits[2 * n + 1]));
    }
    out.size = have;
    return std::nullopt;
}

std::optional<ImageDecodeError> after_end(const Lines& lines, std::uint64_t end_line,
                                          const char* end_name) {
    return refusal({false, lines.number()}, std::string("a record after the ") + end_name +
                                                " of line " + std::to_string(end_line));
}

ImageDecodeResult decode_intel_hex(std::span<const std::uint8_t> file, std::uint32_t flash_size) {
    FlashBuilder flash(ImageFormat::IntelHex, flash_size);
    Lines lines(file);
    std::span<const std::uint8_t> line;
    RecordBytes record;
    std::uint64_t end_line = 0;
    std::uint64_t last_line = 0;
    // The base the last 02 or 04 record set; an 02 (segment) base wraps a
    // record's offset within its 64 KB, an 04 (linear) base does not.
    std::uint32_t base = 0;
    bool segment = false;
    while (lines.next(line)) {
        const Where where{false, lines.number()};
        if (blank(line)) continue;
        last_line = lines.number();
        if (end_line != 0) return *after_end(lines, end_line, "end-of-file record");
        if (line[0] != ':')
            return refusal(where, "a record starts with ':', not " + character_text(line[0]));
        if (auto bad = record_bytes(line.subspan(1), 5, "length byte", "data bytes", record)) {
            return refusal(where, *bad);
        }
        unsigned sum = 0;
        for (std::size_t n = 0; n + 1 < record.size; ++n) sum += record.bytes[n];
        const std::uint8_t length = record.bytes[0];
        const unsigned offset = (record.bytes[1] << 8) | record.bytes[2];
        const std::uint8_t type = record.bytes[3];
        const std::span<const std::uint8_t> data(record.bytes.data() + 4, length);
        const std::uint8_t need = static_cast<std::uint8_t>(-sum);
        if (record.bytes[record.size - 1] != need) {
            std::string text = "checksum " + hex_text(record.bytes[record.size - 1], 2) +
                               ", the record needs " + hex_text(need, 2);
            if (type == 0) text += " (" + address_text(std::uint64_t{base} + offset) + ")";
            return refusal(where, text);
        }
        const auto sized = [&](std::size_t want,
                               const char* name) -> std::optional<ImageDecodeError> {
            if (length == want) return std::nullopt;
            return refusal(where, std::string("an ") + name + " record carries " +
                                      std::to_string(want) + " bytes, not " +
                                      std::to_string(length));
        };
        switch (type) {
            case 0x00: {
                std::size_t first = length;
                if (segment) first = std::min<std::size_t>(length, 0x10000 - offset);
                if (auto bad = flash.lay(std::uint64_t{base} + offset, data.first(first), where)) {
                    return *bad;
                }
                if (auto bad = flash.lay(base, data.subspan(first), where)) return *bad;
                break;
            }
            case 0x01:
                if (auto bad = sized(0, "end-of-file")) return *bad;
                end_line = lines.number();
                break;
            case 0x02:
                if (auto bad = sized(2, "extended segment address")) return *bad;
                base = static_cast<std::uint32_t>((data[0] << 8) | data[1]) << 4;
                segment = true;
                break;
            case 0x04:
                if (auto bad = sized(2, "extended linear address")) return *bad;
                base = static_cast<std::uint32_t>((data[0] << 8) | data[1]) << 16;
                segment = false;
                break;
            case 0x03:
                if (auto bad = sized(4, "start segment address")) return *bad;
                break;
            case 0x05:
                if (auto bad = sized(4, "start linear address")) return *bad;
                break;
            default:
                return refusal(where, "record type " + hex_text(type, 2) + " is not Intel HEX's");
        }
    }
    if (end_line == 0) {
        return refusal({false, std::max<std::uint64_t>(last_line, 1)},
                       "the file ends without an end-of-file record (cut short?)");
    }
    if (flash.empty()) return refusal({false, end_line}, "the file gives no data before its end");
    return flash.take();
}

ImageDecodeResult decode_s_record(std::span<const std::uint8_t> file, std::uint32_t flash_size) {
    // The address bytes of each type S0-S9; S4 has none (0: no such record).
    static constexpr std::array<std::size_t, 10> kAddressBytes{2, 2, 3, 4, 0, 2, 3, 4, 3, 2};
    FlashBuilder flash(ImageFormat::MotorolaSRecord, flash_size);
    Lines lines(file);
    std::span<const std::uint8_t> line;
    RecordBytes record;
    std::uint64_t end_line = 0;
    std::uint64_t last_line = 0;
    std::uint64_t data_records = 0;
    while (lines.next(line)) {
        const Where where{false, lines.number()};
        if (blank(line)) continue;
        last_line = lines.number();
        if (end_line != 0) return *after_end(lines, end_line, "end record");
        if (line[0] != 'S')
            return refusal(where, "a record starts with 'S', not " + character_text(line[0]));
        if (line.size() < 2 || line[1] < '0' || line[1] > '9' || line[1] == '4') {
            return refusal(where, line.size() < 2 ? std::string("no record type after 'S'")
                                                  : "'S' and " + character_text(line[1]) +
                                                        " is no record type");
        }
        const int type = line[1] - '0';
        if (auto bad = record_bytes(line.subspan(2), 1, "count byte", "bytes after it", record)) {
            return refusal(where, *bad);
        }
        const std::size_t address_bytes = kAddressBytes[static_cast<std::size_t>(type)];
        if (record.size < 2 + address_bytes) {
            return refusal(where, "an S" + std::to_string(type) + " record holds at least " +
                                      std::to_string(address_bytes + 1) +
                                      " bytes after its count, not " +
                                      std::to_string(record.size - 1));
        }
        std::uint32_t address = 0;
        for (std::size_t n = 0; n < address_bytes; ++n)
            address = (address << 8) | record.bytes[1 + n];
        unsigned sum = 0;
        for (std::size_t n = 0; n + 1 < record.size; ++n) sum += record.bytes[n];
        const std::uint8_t need = static_cast<std::uint8_t>(~sum);
        if (record.bytes[record.size - 1] != need) {
            std::string text = "checksum " + hex_text(record.bytes[record.size - 1], 2) +
                               ", the record needs " + hex_text(need, 2);
            if (type >= 1 && type <= 3) text += " (" + address_text(address) + ")";
            return refusal(where, text);
        }
        const std::span<const std::uint8_t> data(record.bytes.data() + 1 + address_bytes,
                                                 record.size - 2 - address_bytes);
        if (type >= 5 && !data.empty()) {
            return refusal(where, "an S" + std::to_string(type) +
                                      " record carries no data, this one " +
                                      std::to_string(data.size()) + " bytes");
        }
        if (type >= 1 && type <= 3) {
            if (auto bad = flash.lay(address, data, where)) return *bad;
            ++data_records;
        } else if (type == 5 || type == 6) {
            // A count is of the data records before it; a mismatch is a
            // file that lost or gained lines.
            if (address != data_records) {
                return refusal(where, "the count record says " + std::to_string(address) +
                                          " data records, the file has " +
                                          std::to_string(data_records) + " before it");
            }
        } else if (type >= 7) {
            end_line = lines.number();
        }
    }
    if (end_line == 0) {
        return refusal({false, std::max<std::uint64_t>(last_line, 1)},
                       "the file ends without an end record (S7, S8 or S9; cut short?)");
    }
    if (flash.empty()) return refusal({false, end_line}, "the file gives no data before its end");
    return flash.take();
}

// --- ELF ----------------------------------------------------------------------

constexpr std::size_t kElfHeaderBytes = 52;
constexpr std::size_t kProgramHeaderBytes = 32;
constexpr std::uint16_t kElfExecutable = 2;
constexpr std::uint16_t kElfMachineArm = 40;
constexpr std::uint32_t kSegmentLoad = 1;

std::uint16_t le16(std::span<const std::uint8_t> file, std::size_t at) {
    return static_cast<std::uint16_t>(file[at] | (file[at + 1] << 8));
}

std::uint32_t le32(std::span<const std::uint8_t> file, std::size_t at) {
    return static_cast<std::uint32_t>(le16(file, at)) |
           (static_cast<std::uint32_t>(le16(file, at + 2)) << 16);
}

ImageDecodeResult decode_elf(std::span<const std::uint8_t> file, std::uint32_t flash_size) {
    const std::uint64_t size = file.size();
    const auto at = [](std::uint64_t offset) { return Where{true, offset}; };
    if (size < kElfHeaderBytes) {
        return refusal(at(size), "the file ends inside the ELF header (" +
                                     std::to_string(kElfHeaderBytes) + " bytes)");
    }
    if (std::memcmp(file.data(),
                    "\x7F"
                    "ELF",
                    4) != 0)
        return refusal(at(0), "no ELF magic");
    if (file[4] != 1)
        return refusal(at(4), "not a 32-bit ELF file (class " + std::to_string(file[4]) + ")");
    if (file[5] != 1) {
        return refusal(at(5),
                       "not a little-endian ELF file (data " + std::to_string(file[5]) + ")");
    }
    if (file[6] != 1) return refusal(at(6), "ELF version " + std::to_string(file[6]) + ", not 1");
    const std::uint16_t type = le16(file, 16);
    if (type != kElfExecutable) {
        // An object file (type 1) has no addresses yet: it must be linked.
        return refusal(at(16),
                       "ELF type " + std::to_string(type) + ", not a linked executable (2)");
    }
    const std::uint16_t machine = le16(file, 18);
    if (machine != kElfMachineArm) {
        return refusal(at(18), "machine " + std::to_string(machine) + ", not ARM (40)");
    }
    const std::uint64_t table = le32(file, 28);
    const std::uint16_t entry_bytes = le16(file, 42);
    const std::uint16_t entries = le16(file, 44);
    if (entries == 0) return refusal(at(44), "no program headers: nothing to load");
    if (entry_bytes < kProgramHeaderBytes) {
        return refusal(at(42), "program headers of " + std::to_string(entry_bytes) +
                                   " bytes, not " + std::to_string(kProgramHeaderBytes));
    }
    FlashBuilder flash(ImageFormat::Elf, flash_size);
    for (std::uint32_t n = 0; n < entries; ++n) {
        const std::uint64_t header = table + std::uint64_t{n} * entry_bytes;
        if (header + kProgramHeaderBytes > size) {
            return refusal(at(std::min(header, size)), "program header " + std::to_string(n) +
                                                           " runs past the end of the file (" +
                                                           hex_text(size) + " bytes)");
        }
        const auto h = static_cast<std::size_t>(header);
        const std::uint32_t segment_type = le32(file, h);
        const std::uint64_t offset = le32(file, h + 4);
        const std::uint32_t address = le32(file, h + 12);  // p_paddr: where it is loaded
        const std::uint64_t bytes = le32(file, h + 16);
        if (segment_type != kSegmentLoad || bytes == 0) continue;
        if (offset + bytes > size) {
            return refusal(at(std::min(offset, size)),
                           "segment " + std::to_string(n) + " (" + hex_text(bytes) + " bytes, " +
                               address_text(address) + ") runs past the end of the file (" +
                               hex_text(size) + " bytes)");
        }
        if (auto bad = flash.lay(
                address,
                file.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(bytes)),
                at(offset))) {
            return *bad;
        }
    }
    if (flash.empty()) return refusal(at(table), "no loadable segment holds a byte of the file");
    return flash.take();
}

}  // namespace

ImageDecodeResult DecodeImage(ImageFormat format, std::span<const std::uint8_t> file,
                              std::uint32_t flash_size) {
    switch (format) {
        case ImageFormat::IntelHex:
            return decode_intel_hex(file, flash_size);
        case ImageFormat::MotorolaSRecord:
            return decode_s_record(file, flash_size);
        case ImageFormat::Elf:
            return decode_elf(file, flash_size);
        case ImageFormat::RawBinary:
            break;
    }
    return ImageDecodeError{"a raw binary is taken as it is, not decoded"};
}

}  // namespace quell
