#include "flashalgo/tools/elf32.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace flashalgo {

uint16_t ReadLe16(std::span<const uint8_t> bytes, size_t offset) {
    return static_cast<uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

uint32_t ReadLe32(std::span<const uint8_t> bytes, size_t offset) {
    return static_cast<uint32_t>(bytes[offset]) | (static_cast<uint32_t>(bytes[offset + 1]) << 8) |
           (static_cast<uint32_t>(bytes[offset + 2]) << 16) |
           (static_cast<uint32_t>(bytes[offset + 3]) << 24);
}

namespace {

constexpr size_t kHeaderSize = 52;
constexpr size_t kSectionHeaderSize = 40;
constexpr size_t kProgramHeaderSize = 32;
constexpr size_t kSymbolSize = 16;
constexpr size_t kRelSize = 8;
constexpr size_t kRelaSize = 12;

bool InFile(size_t file_size, uint64_t offset, uint64_t length) {
    return offset <= file_size && length <= file_size - offset;
}

// A zero-terminated name from a string table, or nothing when it runs off the table.
std::optional<std::string> StringAt(std::span<const uint8_t> table, uint32_t offset) {
    if (offset >= table.size()) return std::nullopt;
    const auto* begin = table.data() + offset;
    const auto* end = static_cast<const uint8_t*>(std::memchr(begin, 0, table.size() - offset));
    if (end == nullptr) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(begin), static_cast<size_t>(end - begin));
}

std::string Hex(uint64_t value) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    do {
        text.insert(text.begin(), kDigits[value & 0xF]);
        value >>= 4;
    } while (value != 0);
    return "0x" + text;
}

}  // namespace

std::optional<ElfFile> ElfFile::Load(const std::string& path, std::string& error) {
    // The open must not wait (a FIFO without a writer would hold it for
    // good), and only a regular file has a size to bound the read by: a
    // device could feed it without end.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open " + path;
        return std::nullopt;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        error = path + ": not a regular file";
        return std::nullopt;
    }
    const auto too_large = [&] {
        error =
            path + ": larger than " + std::to_string(kMaxFileSize / (size_t{1024} * 1024)) + " MB";
        return std::nullopt;
    };
    if (static_cast<uint64_t>(st.st_size) > kMaxFileSize) {
        close(fd);
        return too_large();
    }
    // One byte more than the limit tells a file that grew after fstat.
    std::vector<uint8_t> bytes(static_cast<size_t>(st.st_size) + 1);
    size_t got = 0;
    for (;;) {
        if (got == bytes.size()) {
            if (bytes.size() > kMaxFileSize) break;
            bytes.resize(std::min(bytes.size() * 2, kMaxFileSize + 1));
        }
        const ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            close(fd);
            error = path + ": " + std::strerror(errno);
            return std::nullopt;
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    if (got > kMaxFileSize) return too_large();
    bytes.resize(got);
    auto file = Parse(std::move(bytes), error);
    if (!file) error = path + ": " + error;
    return file;
}

std::optional<ElfFile> ElfFile::Parse(std::vector<uint8_t> bytes, std::string& error) {
    ElfFile file;
    file.bytes_ = std::move(bytes);
    const std::span<const uint8_t> data(file.bytes_);

    if (data.size() < kHeaderSize) {
        error = "shorter than an ELF header";
        return std::nullopt;
    }
    ElfHeader& h = file.header_;
    std::memcpy(h.ident, data.data(), sizeof h.ident);
    if (std::memcmp(h.ident,
                    "\x7f"
                    "ELF",
                    4) != 0) {
        error = "no ELF magic";
        return std::nullopt;
    }
    // Everything below reads 32-bit little-endian fields; a file of another kind is reported
    // by the checks, not misread.
    if (h.ident[4] != elf::kClass32 || h.ident[5] != elf::kData2Lsb) {
        error = "not a 32-bit little-endian ELF file";
        return std::nullopt;
    }
    h.type = ReadLe16(data, 16);
    h.machine = ReadLe16(data, 18);
    h.version = ReadLe32(data, 20);
    h.entry = ReadLe32(data, 24);
    h.phoff = ReadLe32(data, 28);
    h.shoff = ReadLe32(data, 32);
    h.flags = ReadLe32(data, 36);
    h.ehsize = ReadLe16(data, 40);
    h.phentsize = ReadLe16(data, 42);
    h.phnum = ReadLe16(data, 44);
    h.shentsize = ReadLe16(data, 46);
    h.shnum = ReadLe16(data, 48);
    h.shstrndx = ReadLe16(data, 50);

    if (h.phnum != 0) {
        if (h.phentsize != kProgramHeaderSize ||
            !InFile(data.size(), h.phoff, uint64_t{h.phnum} * kProgramHeaderSize)) {
            error = "program headers lie outside the file";
            return std::nullopt;
        }
        for (size_t i = 0; i < h.phnum; i++) {
            const size_t at = h.phoff + i * kProgramHeaderSize;
            ElfSegment s;
            s.type = ReadLe32(data, at);
            s.offset = ReadLe32(data, at + 4);
            s.vaddr = ReadLe32(data, at + 8);
            s.paddr = ReadLe32(data, at + 12);
            s.filesz = ReadLe32(data, at + 16);
            s.memsz = ReadLe32(data, at + 20);
            s.flags = ReadLe32(data, at + 24);
            s.align = ReadLe32(data, at + 28);
            if (!InFile(data.size(), s.offset, s.filesz)) {
                error = "segment " + std::to_string(i) + " lies outside the file";
                return std::nullopt;
            }
            file.segments_.push_back(s);
        }
    }

    if (h.shnum == 0) return file;
    if (h.shentsize != kSectionHeaderSize ||
        !InFile(data.size(), h.shoff, uint64_t{h.shnum} * kSectionHeaderSize)) {
        error = "section headers lie outside the file";
        return std::nullopt;
    }
    std::vector<uint32_t> name_offsets;
    for (uint32_t i = 0; i < h.shnum; i++) {
        const size_t at = h.shoff + i * kSectionHeaderSize;
        ElfSection s;
        s.index = i;
        name_offsets.push_back(ReadLe32(data, at));
        s.type = ReadLe32(data, at + 4);
        s.flags = ReadLe32(data, at + 8);
        s.addr = ReadLe32(data, at + 12);
        s.offset = ReadLe32(data, at + 16);
        s.size = ReadLe32(data, at + 20);
        s.link = ReadLe32(data, at + 24);
        s.info = ReadLe32(data, at + 28);
        s.addralign = ReadLe32(data, at + 32);
        s.entsize = ReadLe32(data, at + 36);
        if (s.type != elf::kShtNobits && !InFile(data.size(), s.offset, s.size)) {
            error = "section " + std::to_string(i) + " lies outside the file";
            return std::nullopt;
        }
        file.sections_.push_back(s);
    }

    if (h.shstrndx >= file.sections_.size()) {
        error = "no section name table";
        return std::nullopt;
    }
    const auto names = file.SectionBytes(file.sections_[h.shstrndx]);
    for (auto& s : file.sections_) {
        const auto name = StringAt(names, name_offsets[s.index]);
        if (!name) {
            error = "section " + std::to_string(s.index) + " has a bad name";
            return std::nullopt;
        }
        s.name = *name;
    }

    for (const auto& s : file.sections_) {
        if (s.type != elf::kShtSymtab) continue;
        if (s.entsize != kSymbolSize || s.link >= file.sections_.size()) {
            error = "malformed symbol table " + s.name;
            return std::nullopt;
        }
        const auto table = file.SectionBytes(s);
        const auto strings = file.SectionBytes(file.sections_[s.link]);
        for (size_t at = 0; at + kSymbolSize <= table.size(); at += kSymbolSize) {
            ElfSymbol sym;
            const auto name = StringAt(strings, ReadLe32(table, at));
            if (!name) {
                error = "symbol at " + Hex(at) + " of " + s.name + " has a bad name";
                return std::nullopt;
            }
            sym.name = *name;
            sym.value = ReadLe32(table, at + 4);
            sym.size = ReadLe32(table, at + 8);
            sym.bind = static_cast<uint8_t>(table[at + 12] >> 4);
            sym.type = static_cast<uint8_t>(table[at + 12] & 0xF);
            sym.visibility = static_cast<uint8_t>(table[at + 13] & 0x3);
            sym.shndx = ReadLe16(table, at + 14);
            file.symbols_.push_back(sym);
        }
    }

    for (const auto& s : file.sections_) {
        if (s.type != elf::kShtRel && s.type != elf::kShtRela) continue;
        const size_t entry_size = s.type == elf::kShtRel ? kRelSize : kRelaSize;
        if (s.entsize != entry_size) {
            error = "malformed relocation section " + s.name;
            return std::nullopt;
        }
        ElfRelocationSection rel;
        rel.name = s.name;
        rel.applies_to = s.info;
        const auto table = file.SectionBytes(s);
        for (size_t at = 0; at + entry_size <= table.size(); at += entry_size) {
            const uint32_t info = ReadLe32(table, at + 4);
            rel.entries.push_back({ReadLe32(table, at), info & 0xFF, info >> 8});
        }
        file.relocations_.push_back(std::move(rel));
    }
    return file;
}

const ElfSection* ElfFile::FindSection(std::string_view name) const {
    for (const auto& s : sections_) {
        if (s.name == name) return &s;
    }
    return nullptr;
}

std::vector<const ElfSymbol*> ElfFile::FindSymbols(std::string_view name) const {
    std::vector<const ElfSymbol*> found;
    for (const auto& s : symbols_) {
        if (s.name == name) found.push_back(&s);
    }
    return found;
}

std::span<const uint8_t> ElfFile::SectionBytes(const ElfSection& section) const {
    if (section.type == elf::kShtNobits) return {};
    return std::span<const uint8_t>(bytes_).subspan(section.offset, section.size);
}

std::span<const uint8_t> ElfFile::SegmentBytes(const ElfSegment& segment) const {
    return std::span<const uint8_t>(bytes_).subspan(segment.offset, segment.filesz);
}

namespace {

// ULEB128 as the attribute section uses it; nothing when it runs off the end.
std::optional<uint32_t> ReadUleb(std::span<const uint8_t> data, size_t& at) {
    uint64_t value = 0;
    for (unsigned shift = 0; at < data.size() && shift < 35; shift += 7) {
        const uint8_t byte = data[at++];
        value |= uint64_t{byte & 0x7Fu} << shift;
        if ((byte & 0x80) == 0) return static_cast<uint32_t>(value);
    }
    return std::nullopt;
}

bool SkipString(std::span<const uint8_t> data, size_t& at) {
    while (at < data.size()) {
        if (data[at++] == 0) return true;
    }
    return false;
}

}  // namespace

std::optional<ArmAttributes> ParseArmAttributes(std::span<const uint8_t> section,
                                                std::string& error) {
    ArmAttributes attributes;
    if (section.empty() || section[0] != 'A') {
        error = "build attributes are not in format version 'A'";
        return std::nullopt;
    }
    size_t at = 1;
    while (at + 4 <= section.size()) {
        const uint32_t length = ReadLe32(section, at);
        if (length < 4 || length > section.size() - at) {
            error = "build attribute subsection runs off the section";
            return std::nullopt;
        }
        const auto sub = section.subspan(at, length);
        at += length;
        size_t pos = 4;
        const size_t vendor_start = pos;
        if (!SkipString(sub, pos)) {
            error = "build attribute vendor name is not terminated";
            return std::nullopt;
        }
        const std::string vendor(reinterpret_cast<const char*>(sub.data() + vendor_start),
                                 pos - vendor_start - 1);
        if (vendor != "aeabi") continue;  // other vendors' attributes do not concern us

        while (pos < sub.size()) {
            const size_t start = pos;  // the size below counts from the tag
            const auto tag = ReadUleb(sub, pos);
            if (!tag || pos + 4 > sub.size()) {
                error = "truncated build attribute sub-subsection";
                return std::nullopt;
            }
            const uint32_t size = ReadLe32(sub, pos);
            pos += 4;
            if (size < pos - start || size > sub.size() - start) {
                error = "build attribute sub-subsection runs off the section";
                return std::nullopt;
            }
            const size_t end = start + size;
            if (*tag != 1) {  // section- or symbol-scoped attributes: not used by us
                pos = end;
                continue;
            }
            const auto attrs = sub.first(end);
            while (pos < end) {
                const auto name = ReadUleb(attrs, pos);
                if (!name) {
                    error = "truncated build attribute";
                    return std::nullopt;
                }
                // Tags 4, 5 and 67, and odd tags from 32 up, carry strings; 32 carries a number
                // and then a string; every other tag a number.
                const uint32_t t = *name;
                bool ok = true;
                if (t == 4 || t == 5 || t == 67 || (t > 32 && (t & 1) != 0)) {
                    ok = SkipString(attrs, pos);
                } else {
                    const auto value = ReadUleb(attrs, pos);
                    ok = value.has_value();
                    if (ok && t == 32) ok = SkipString(attrs, pos);
                    if (ok) {
                        switch (t) {
                            case 6:
                                attributes.cpu_arch = *value;
                                break;
                            case 7:
                                attributes.cpu_arch_profile = *value;
                                break;
                            case 8:
                                attributes.arm_isa_use = *value;
                                break;
                            case 9:
                                attributes.thumb_isa_use = *value;
                                break;
                            case 10:
                                attributes.fp_arch = *value;
                                break;
                            case 28:
                                attributes.abi_vfp_args = *value;
                                break;
                            default:
                                break;
                        }
                    }
                }
                if (!ok) {
                    error = "truncated build attribute " + std::to_string(t);
                    return std::nullopt;
                }
            }
            pos = end;
        }
    }
    return attributes;
}

}  // namespace flashalgo
