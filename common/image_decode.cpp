#include "common/image_decode.h"

#include <algorithm>
#include <array>
#include <bit>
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
// flash and one bit a byte for what a record has given, so a second record
// for the same byte is caught however the file orders its records.
class FlashBuilder {
public:
    FlashBuilder(ImageFormat format, std::uint32_t flash_size) : size_(flash_size) {
        image_.format = format;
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
        grow_to(offset + data.size());
        // A word of the bitmap at a time: an ELF segment is the whole image.
        const std::uint32_t end = offset + static_cast<std::uint32_t>(data.size());
        for (std::uint32_t at = offset; at < end;) {
            const std::uint32_t bit = at % 64;
            const std::uint32_t bits = std::min<std::uint32_t>(64 - bit, end - at);
            const std::uint64_t mask =
                (bits == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1) << bit;
            std::uint64_t& word = given_[at / 64];
            if (const std::uint64_t again = word & mask; again != 0) {
                const auto first = at - bit + static_cast<std::uint32_t>(std::countr_zero(again));
                return overlap(first, base, where.plus(first - offset));
            }
            word |= mask;
            at += bits;
        }
        std::memcpy(image_.flash.data() + offset, data.data(), data.size());
        if (runs_.empty()) {
            image_.mapped = mapped;
            first_base_ = base;
            image_.lowest = offset;
        }
        image_.lowest = std::min(image_.lowest, offset);
        runs_.push_back({offset, static_cast<std::uint32_t>(data.size()), where});
        return std::nullopt;
    }

    bool empty() const { return runs_.empty(); }

    DecodedImage take() { return std::move(image_); }

private:
    struct Run {
        std::uint32_t offset;
        std::uint32_t length;
        Where where;
    };

    // The flash so far ends at the highest byte given: a file of a few
    // bytes costs a few bytes, a whole image a few doublings.
    void grow_to(std::size_t end) {
        std::vector<std::uint8_t>& flash = image_.flash;
        if (end <= flash.size()) return;
        if (end > flash.capacity())
            flash.reserve(std::min<std::size_t>(size_, std::max(end, 2 * flash.capacity())));
        flash.resize(end, 0xFF);
        given_.resize((end + 63) / 64, 0);
    }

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
    const auto length = static_cast<std::size_t>(hex_digit(digits[0])) * 16 +
                        static_cast<std::size_t>(hex_digit(digits[1]));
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

// The walk both text formats share: records line by line, blank lines
// skipped anywhere, nothing but blank lines after the end record, which
// must come (a file without it was cut short). `record` reads one record
// after its start character and says whether it was the end.
template <typename ReadRecord>
ImageDecodeResult decode_text(std::span<const std::uint8_t> file, FlashBuilder& flash, char start,
                              const char* end_name, const char* end_names, ReadRecord&& record) {
    Lines lines(file);
    std::span<const std::uint8_t> line;
    std::uint64_t end_line = 0;
    std::uint64_t last_line = 1;
    while (lines.next(line)) {
        const Where where{false, lines.number()};
        if (blank(line)) continue;
        last_line = where.at;
        if (end_line != 0) {
            return refusal(where, std::string("a record after the ") + end_name + " of line " +
                                      std::to_string(end_line));
        }
        if (line[0] != static_cast<std::uint8_t>(start)) {
            return refusal(where, std::string("a record starts with '") + start + "', not " +
                                      character_text(line[0]));
        }
        bool ended = false;
        if (auto bad = record(line.subspan(1), where, ended)) return *bad;
        if (ended) end_line = where.at;
    }
    if (end_line == 0) {
        return refusal({false, last_line},
                       std::string("the file ends without an ") + end_names + ": cut short?");
    }
    if (flash.empty()) return refusal({false, end_line}, "the file gives no data before its end");
    return flash.take();
}

ImageDecodeError checksum_refusal(const Where& where, const RecordBytes& record, std::uint8_t need,
                                  const std::optional<std::uint64_t>& address) {
    std::string text = "checksum " + hex_text(record.bytes[record.size - 1], 2) +
                       ", the record needs " + hex_text(need, 2);
    if (address) text += " (" + address_text(*address) + ")";
    return refusal(where, text);
}

ImageDecodeResult decode_intel_hex(std::span<const std::uint8_t> file, std::uint32_t flash_size) {
    FlashBuilder flash(ImageFormat::IntelHex, flash_size);
    RecordBytes record;
    // The base the last 02 or 04 record set; an 02 (segment) base wraps a
    // record's offset within its 64 KB, an 04 (linear) base does not.
    std::uint32_t base = 0;
    bool segment = false;
    const auto read = [&](std::span<const std::uint8_t> digits, const Where& where,
                          bool& ended) -> std::optional<ImageDecodeError> {
        if (auto bad = record_bytes(digits, 5, "length byte", "data bytes", record)) {
            return refusal(where, *bad);
        }
        unsigned sum = 0;
        for (std::size_t n = 0; n + 1 < record.size; ++n) sum += record.bytes[n];
        const std::uint8_t length = record.bytes[0];
        const unsigned offset = (unsigned{record.bytes[1]} << 8) | record.bytes[2];
        const std::uint8_t type = record.bytes[3];
        const std::span<const std::uint8_t> data(record.bytes.data() + 4, length);
        const auto need = static_cast<std::uint8_t>(-sum);
        if (record.bytes[record.size - 1] != need) {
            return checksum_refusal(where, record, need,
                                    type == 0
                                        ? std::optional<std::uint64_t>(std::uint64_t{base} + offset)
                                        : std::nullopt);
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
                    return bad;
                }
                return flash.lay(base, data.subspan(first), where);
            }
            case 0x01:
                ended = true;
                return sized(0, "end-of-file");
            case 0x02:
                if (auto bad = sized(2, "extended segment address")) return bad;
                segment = true;
                base = static_cast<std::uint32_t>((data[0] << 8) | data[1]) << 4;
                return std::nullopt;
            case 0x04:
                if (auto bad = sized(2, "extended linear address")) return bad;
                segment = false;
                base = static_cast<std::uint32_t>((data[0] << 8) | data[1]) << 16;
                return std::nullopt;
            case 0x03:
                return sized(4, "start segment address");
            case 0x05:
                return sized(4, "start linear address");
            default:
                return refusal(where, "record type " + hex_text(type, 2) + " is not Intel HEX's");
        }
    };
    return decode_text(file, flash, ':', "end-of-file record", "end-of-file record", read);
}

ImageDecodeResult decode_s_record(std::span<const std::uint8_t> file, std::uint32_t flash_size) {
    // The address bytes of each type S0-S9; there is no S4.
    static constexpr std::array<std::size_t, 10> kAddressBytes{2, 2, 3, 4, 0, 2, 3, 4, 3, 2};
    FlashBuilder flash(ImageFormat::MotorolaSRecord, flash_size);
    RecordBytes record;
    std::uint64_t data_records = 0;
    const auto read = [&](std::span<const std::uint8_t> text, const Where& where,
                          bool& ended) -> std::optional<ImageDecodeError> {
        if (text.empty()) return refusal(where, "no record type after 'S'");
        if (text[0] < '0' || text[0] > '9' || text[0] == '4') {
            return refusal(where, "'S' and " + character_text(text[0]) + " is no record type");
        }
        const int type = text[0] - '0';
        if (auto bad = record_bytes(text.subspan(1), 1, "count byte", "bytes after it", record)) {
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
        for (std::size_t n = 0; n < address_bytes; ++n) {
            address = (address << 8) | record.bytes[1 + n];
        }
        unsigned sum = 0;
        for (std::size_t n = 0; n + 1 < record.size; ++n) sum += record.bytes[n];
        const auto need = static_cast<std::uint8_t>(~sum);
        const bool data_record = type >= 1 && type <= 3;
        if (record.bytes[record.size - 1] != need) {
            return checksum_refusal(
                where, record, need,
                data_record ? std::optional<std::uint64_t>(address) : std::nullopt);
        }
        const std::span<const std::uint8_t> data(record.bytes.data() + 1 + address_bytes,
                                                 record.size - 2 - address_bytes);
        if (data_record) {
            ++data_records;
            return flash.lay(address, data, where);
        }
        if (type >= 5 && !data.empty()) {
            return refusal(where, "an S" + std::to_string(type) + " record carries no data");
        }
        // A count is of the data records before it; a mismatch is a file
        // that lost or gained lines.
        if ((type == 5 || type == 6) && address != data_records) {
            return refusal(where, "the count record says " + std::to_string(address) +
                                      " data records, the file has " +
                                      std::to_string(data_records) + " before it");
        }
        ended = type >= 7;
        return std::nullopt;
    };
    return decode_text(file, flash, 'S', "end record", "end record (S7, S8 or S9)", read);
}

// --- ELF ----------------------------------------------------------------------

// Only the ELF header, the program headers and the section headers' place
// and flags: flashalgo's reader of the whole file stays flashalgo's own, as
// the layers keep that world apart from the programs' base.

constexpr std::size_t kElfHeaderBytes = 52;
constexpr std::size_t kProgramHeaderBytes = 32;
constexpr std::size_t kSectionHeaderBytes = 40;
constexpr std::uint16_t kElfExecutable = 2;
constexpr std::uint16_t kElfMachineArm = 40;
constexpr std::uint32_t kSegmentLoad = 1;
constexpr std::uint32_t kSectionNoBits = 8;
constexpr std::uint32_t kSectionAlloc = 0x2;

std::uint16_t le16(std::span<const std::uint8_t> file, std::size_t at) {
    return static_cast<std::uint16_t>(file[at] | (file[at + 1] << 8));
}

std::uint32_t le32(std::span<const std::uint8_t> file, std::size_t at) {
    return static_cast<std::uint32_t>(le16(file, at)) |
           (static_cast<std::uint32_t>(le16(file, at + 2)) << 16);
}

// A table of `count` entries at `start`, each of the size the header's
// field at `size_field` gives (at least `least` bytes), wholly in the file:
// a file cut inside it is refused as cut, not for what its first entries
// say.
std::optional<ImageDecodeError> table_check(std::span<const std::uint8_t> file,
                                            std::size_t size_field, std::uint64_t start,
                                            std::uint16_t count, std::size_t least,
                                            const char* name, std::uint16_t& entry_bytes) {
    const std::uint64_t size = file.size();
    entry_bytes = le16(file, size_field);
    if (entry_bytes < least) {
        return refusal({true, size_field}, std::string(name) + "s of " +
                                               std::to_string(entry_bytes) + " bytes, not " +
                                               std::to_string(least));
    }
    if (start + std::uint64_t{count - 1u} * entry_bytes + least <= size) return std::nullopt;
    const std::uint64_t whole = start < size ? (size - start) / entry_bytes : 0;
    const std::uint64_t cut = std::min<std::uint64_t>(whole, count - 1u);
    return refusal({true, std::min(start + cut * entry_bytes, size)},
                   std::string(name) + " " + std::to_string(cut) +
                       " runs past the end of the file (" + hex_text(size) + " bytes)");
}

struct FileRange {
    std::uint64_t start;
    std::uint64_t end;
};

// Where in the file the sections that a program loads lie (allocated, with
// bytes in the file), sorted; none when the file has no section headers.
std::optional<ImageDecodeError> loaded_sections(std::span<const std::uint8_t> file,
                                                std::vector<FileRange>& held) {
    const std::uint64_t sections = le32(file, 32);
    const std::uint16_t count = le16(file, 48);
    if (count == 0) return std::nullopt;
    std::uint16_t entry_bytes = 0;
    if (auto bad = table_check(file, 46, sections, count, kSectionHeaderBytes, "section header",
                               entry_bytes)) {
        return bad;
    }
    for (std::uint32_t n = 0; n < count; ++n) {
        const auto h = static_cast<std::size_t>(sections + std::uint64_t{n} * entry_bytes);
        const std::uint64_t offset = le32(file, h + 16);
        const std::uint64_t bytes = le32(file, h + 20);
        if ((le32(file, h + 8) & kSectionAlloc) == 0 || le32(file, h + 4) == kSectionNoBits ||
            bytes == 0) {
            continue;
        }
        if (offset + bytes > file.size()) {
            return refusal({true, std::min<std::uint64_t>(offset, file.size())},
                           "section " + std::to_string(n) + " (" + hex_text(bytes) +
                               " bytes) runs past the end of the file (" + hex_text(file.size()) +
                               " bytes)");
        }
        held.push_back({offset, offset + bytes});
    }
    std::sort(held.begin(), held.end(),
              [](const FileRange& a, const FileRange& b) { return a.start < b.start; });
    // Apart, as a linker lays them: each byte of the file then goes to the
    // flash once a segment, however many sections a hostile file lists.
    for (std::size_t n = 1; n < held.size(); ++n) {
        if (held[n].start < held[n - 1].end) {
            return refusal({true, held[n].start}, "two sections hold the same bytes of the file");
        }
    }
    return std::nullopt;
}

ImageDecodeResult decode_elf(std::span<const std::uint8_t> file, std::uint32_t flash_size) {
    const std::uint64_t size = file.size();
    const auto at = [](std::uint64_t offset) { return Where{true, offset}; };
    if (size < kElfHeaderBytes) {
        return refusal(at(size), "the file ends inside the ELF header (" +
                                     std::to_string(kElfHeaderBytes) + " bytes)");
    }
    static constexpr std::array<std::uint8_t, 4> kMagic{0x7F, 'E', 'L', 'F'};
    if (!std::equal(kMagic.begin(), kMagic.end(), file.begin())) {
        return refusal(at(0), "no ELF magic");
    }
    if (file[4] != 1) {
        return refusal(at(4), "not a 32-bit ELF file (class " + std::to_string(file[4]) + ")");
    }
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
    const std::uint64_t programs = le32(file, 28);
    const std::uint16_t program_count = le16(file, 44);
    if (program_count == 0) return refusal(at(44), "no program headers: nothing to load");
    std::uint16_t program_bytes = 0;
    if (auto bad = table_check(file, 42, programs, program_count, kProgramHeaderBytes,
                               "program header", program_bytes)) {
        return *bad;
    }
    struct Segment {
        std::uint64_t offset;
        std::uint64_t bytes;
        std::uint32_t address;  // p_paddr: where it is loaded, not where it runs
    };
    std::vector<Segment> segments;
    for (std::uint32_t n = 0; n < program_count; ++n) {
        const auto h = static_cast<std::size_t>(programs + std::uint64_t{n} * program_bytes);
        const Segment segment{le32(file, h + 4), le32(file, h + 16), le32(file, h + 12)};
        if (le32(file, h) != kSegmentLoad || segment.bytes == 0) continue;
        if (segment.offset + segment.bytes > size) {
            return refusal(at(std::min(segment.offset, size)),
                           "segment " + std::to_string(n) + " (" + hex_text(segment.bytes) +
                               " bytes, " + address_text(segment.address) +
                               ") runs past the end of the file (" + hex_text(size) + " bytes)");
        }
        segments.push_back(segment);
    }
    // A linker may put the file's own headers into the first loadable
    // segment (a program linked a little above a page boundary): only what
    // the program's sections hold is the image, as objcopy makes it.
    std::vector<FileRange> held;
    if (auto bad = loaded_sections(file, held)) return *bad;

    FlashBuilder flash(ImageFormat::Elf, flash_size);
    for (const Segment& segment : segments) {
        const std::uint64_t offset = segment.offset;
        const std::uint64_t bytes = segment.bytes;
        const std::uint32_t address = segment.address;
        const auto lay = [&](std::uint64_t from, std::uint64_t to) {
            return flash.lay(
                address + (from - offset),
                file.subspan(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from)),
                at(from));
        };
        if (held.empty()) {
            if (auto bad = lay(offset, offset + bytes)) return *bad;
            continue;
        }
        // The sections are sorted and apart: those ending after the
        // segment's start, up to the first starting after its end.
        auto section = std::upper_bound(
            held.begin(), held.end(), offset,
            [](std::uint64_t value, const FileRange& range) { return value < range.end; });
        for (; section != held.end() && section->start < offset + bytes; ++section) {
            if (auto bad =
                    lay(std::max(section->start, offset), std::min(section->end, offset + bytes))) {
                return *bad;
            }
        }
    }
    if (flash.empty()) {
        return refusal(at(programs), "no loadable segment holds a byte of the file");
    }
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
