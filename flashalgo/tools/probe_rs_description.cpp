#include "flashalgo/tools/probe_rs_description.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>

#include "flashalgo/tools/layout_check.h"

namespace flashalgo {

namespace {

// The FlashDevice record, field by field, as a CMSIS host reads it from the file.
constexpr uint32_t kDescriptorSize = 4256;
constexpr size_t kOffVers = 0;
constexpr size_t kOffDevName = 2;
constexpr size_t kDevNameSize = 128;
constexpr size_t kOffDevAdr = 132;
constexpr size_t kOffSzDev = 136;
constexpr size_t kOffSzPage = 140;
constexpr size_t kOffToProg = 152;
constexpr size_t kOffToErase = 156;
constexpr size_t kOffSectors = 160;
constexpr size_t kSectorEntries = 512;
constexpr uint32_t kSectorEnd = 0xFFFFFFFF;
constexpr uint16_t kInterfaceVersionMask = 0xFF00;
constexpr uint16_t kInterfaceVersion1 = 0x0100;

// Tag_CPU_arch values of the two ARMv6-M profiles (with and without the OS extension).
constexpr uint32_t kCpuArchV6M = 11;
constexpr uint32_t kCpuArchV6SM = 12;

// What the flash reads after an erase. The descriptor's valEmpty says 0x00, but probe-rs takes
// this value for the content of erased flash: it pads the parts of a page an image leaves out
// with it and need not program a page that holds nothing else. With 0x00 it would program zeros
// where the flash should stay blank, and could leave a page of zeros reading 0xFF.
constexpr uint8_t kErasedByteValue = 0xFF;

constexpr std::string_view kChipName = "QUELLARD";
constexpr std::string_view kAlgorithmName = "quellard";
constexpr std::string_view kCoreName = "main";

std::string Hex(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

struct EntryPoint {
    std::string_view symbol;
    uint32_t AlgorithmDescription::*field;
};

constexpr std::array<EntryPoint, 5> kEntryPoints = {{
    {"Init", &AlgorithmDescription::pc_init},
    {"UnInit", &AlgorithmDescription::pc_uninit},
    {"ProgramPage", &AlgorithmDescription::pc_program_page},
    {"EraseSector", &AlgorithmDescription::pc_erase_sector},
    {"EraseChip", &AlgorithmDescription::pc_erase_all},
}};

const ElfSymbol* OnlySymbol(const ElfFile& image, std::string_view name, std::string& error) {
    const auto found = image.FindSymbols(name);
    if (found.size() != 1) {
        error = "symbol " + std::string(name) + " appears " + std::to_string(found.size()) +
                " times, expected once";
        return nullptr;
    }
    return found.front();
}

bool ReadLoadableBytes(const ElfFile& image, AlgorithmDescription& d, std::string& error) {
    const auto* code = image.FindSection("PrgCode");
    const auto* data = image.FindSection("PrgData");
    if (code == nullptr || data == nullptr) {
        error = "image has no PrgCode or no PrgData section";
        return false;
    }
    if (code->type != elf::kShtProgbits || (code->flags & elf::kShfExecInstr) == 0) {
        error = "PrgCode is not executable code held in the file";
        return false;
    }
    if (data->type != elf::kShtProgbits && data->type != elf::kShtNobits) {
        error = "PrgData is neither file data nor zero fill";
        return false;
    }
    // probe-rs copies the instructions as one block and finds the data by its offset, so the
    // two sections must lie back to back, as they do in RAM.
    if (uint64_t{code->addr} + code->size != data->addr) {
        error = "PrgData starts at " + Hex(data->addr) + ", not right after PrgCode at " +
                Hex(uint64_t{code->addr} + code->size);
        return false;
    }
    const auto code_bytes = image.SectionBytes(*code);
    d.instructions.assign(code_bytes.begin(), code_bytes.end());
    if (data->type == elf::kShtNobits) {
        d.instructions.resize(d.instructions.size() + data->size, 0);
    } else {
        const auto data_bytes = image.SectionBytes(*data);
        d.instructions.insert(d.instructions.end(), data_bytes.begin(), data_bytes.end());
    }
    d.data_section_offset = data->addr - code->addr;

    for (const auto& entry : kEntryPoints) {
        const auto* s = OnlySymbol(image, entry.symbol, error);
        if (s == nullptr) return false;
        if (s->type != elf::kSttFunc || s->bind != elf::kStbGlobal) {
            error = std::string(entry.symbol) + " is not a global function";
            return false;
        }
        if ((s->value & 1u) == 0) {
            error = std::string(entry.symbol) + " at " + Hex(s->value) + " is not Thumb code";
            return false;
        }
        const uint32_t start = s->value & ~1u;
        if (start < code->addr || start - code->addr >= code->size) {
            error = std::string(entry.symbol) + " at " + Hex(start) + " lies outside PrgCode";
            return false;
        }
        d.*entry.field = s->value - code->addr;
    }
    return true;
}

// The record's bytes, bounded by the section that holds them.
std::span<const uint8_t> DescriptorBytes(const ElfFile& image, std::string& error) {
    const auto* s = OnlySymbol(image, "FlashDevice", error);
    if (s == nullptr) return {};
    if (s->type != elf::kSttObject || s->size != kDescriptorSize) {
        error = "FlashDevice is not an object of " + std::to_string(kDescriptorSize) + " bytes";
        return {};
    }
    if (s->shndx >= image.sections().size()) {
        error = "FlashDevice is not defined in a section of the image";
        return {};
    }
    const auto& section = image.sections()[s->shndx];
    const auto bytes = image.SectionBytes(section);
    if (s->value < section.addr ||
        uint64_t{s->value} - section.addr + kDescriptorSize > bytes.size()) {
        error = "FlashDevice at " + Hex(s->value) + " runs past the file bytes of " + section.name;
        return {};
    }
    return bytes.subspan(s->value - section.addr, kDescriptorSize);
}

bool ReadDescriptor(const ElfFile& image, AlgorithmDescription& d, std::string& error) {
    const auto r = DescriptorBytes(image, error);
    if (r.empty()) return false;

    const uint16_t version = ReadLe16(r, kOffVers);
    if ((version & kInterfaceVersionMask) != kInterfaceVersion1) {
        error = "FlashDevice.Vers " + Hex(version) + " is not of interface version 1";
        return false;
    }

    const auto name = r.subspan(kOffDevName, kDevNameSize);
    size_t length = 0;
    while (length < name.size() && name[length] != 0) {
        // The name goes into the YAML as text; printable ASCII keeps it readable everywhere.
        if (name[length] < 0x20 || name[length] > 0x7E) {
            error = "FlashDevice.DevName holds the byte " + Hex(name[length]) + " at " +
                    std::to_string(length) + ", not printable ASCII";
            return false;
        }
        length++;
    }
    if (length == name.size()) {
        error = "FlashDevice.DevName is not terminated within its 128 bytes";
        return false;
    }
    d.device_name.assign(reinterpret_cast<const char*>(name.data()), length);

    d.flash_start = ReadLe32(r, kOffDevAdr);
    d.flash_size = ReadLe32(r, kOffSzDev);
    d.page_size = ReadLe32(r, kOffSzPage);
    d.program_timeout_ms = ReadLe32(r, kOffToProg);
    d.erase_timeout_ms = ReadLe32(r, kOffToErase);
    if (d.flash_size == 0 || uint64_t{d.flash_start} + d.flash_size > (uint64_t{1} << 32)) {
        error = "FlashDevice gives " + Hex(d.flash_size) + " bytes at " + Hex(d.flash_start) +
                ", not a flash within the address space";
        return false;
    }
    if (d.page_size == 0 || d.page_size > d.flash_size) {
        error = "FlashDevice.szPage " + Hex(d.page_size) + " does not fit the flash";
        return false;
    }

    // The layout checker's walk already rejects a table without an end mark, with an empty run
    // or with offsets that do not rise within szDev.
    if (WalkSectors(r).empty()) {
        error =
            "FlashDevice.sectors is malformed (no end mark, an empty run, or offsets that "
            "do not rise within the flash)";
        return false;
    }
    for (size_t i = 0; i < kSectorEntries; i++) {
        const uint32_t size = ReadLe32(r, kOffSectors + 8 * i);
        const uint32_t offset = ReadLe32(r, kOffSectors + 8 * i + 4);
        if (size == kSectorEnd && offset == kSectorEnd) break;
        d.sectors.push_back({size, offset});
    }
    if (d.sectors.front().offset != 0) {
        error = "FlashDevice.sectors starts at offset " + Hex(d.sectors.front().offset) +
                ", not at the start of the flash";
        return false;
    }
    return true;
}

bool BuiltForArmv6m(const ElfFile& image, std::string& error) {
    if (image.header().machine != elf::kMachineArm) {
        error = "not an Arm image";
        return false;
    }
    const auto* section = image.FindSection(".ARM.attributes");
    if (section == nullptr) {
        error = "no .ARM.attributes section says which architecture the code is for";
        return false;
    }
    const auto attributes = ParseArmAttributes(image.SectionBytes(*section), error);
    if (!attributes) return false;
    if (attributes->cpu_arch != kCpuArchV6M && attributes->cpu_arch != kCpuArchV6SM) {
        error = "the code is built for Tag_CPU_arch " + std::to_string(attributes->cpu_arch) +
                ", not ARMv6-M, the QUELLARD's Cortex-M0";
        return false;
    }
    return true;
}

std::optional<uint32_t> ParseNumber(std::string_view text) {
    // strtoul would take a sign or leading blanks; the setting is a plain number.
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    unsigned base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    uint64_t value = 0;
    for (const char c : text) {
        unsigned digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (base == 16 && c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else if (base == 16 && c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A' + 10);
        } else {
            return std::nullopt;
        }
        value = value * base + digit;
        if (value > std::numeric_limits<uint32_t>::max()) return std::nullopt;
    }
    return static_cast<uint32_t>(value);
}

// A double-quoted YAML scalar; DescribeAlgorithm has already kept the name to printable ASCII.
std::string Quoted(std::string_view text) {
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

}  // namespace

std::optional<AlgorithmDescription> DescribeAlgorithm(const ElfFile& image, std::string& error) {
    AlgorithmDescription d;
    if (!BuiltForArmv6m(image, error) || !ReadLoadableBytes(image, d, error) ||
        !ReadDescriptor(image, d, error)) {
        return std::nullopt;
    }
    const auto segments = CheckSegments(image);
    if (!segments.empty()) {
        error = "the segments a CMSIS host loads do not hold the sections described:";
        for (const auto& p : segments) error += " " + p + ";";
        error.pop_back();
        return std::nullopt;
    }
    return d;
}

bool RamHoldsAlgorithm(const AlgorithmDescription& algorithm, const RamRange& ram,
                       std::string& error) {
    const uint64_t needed = uint64_t{algorithm.instructions.size()} + algorithm.page_size;
    if (ram.size >= needed) return true;
    error = "RAM of " + Hex(ram.size) + " bytes cannot hold the algorithm's " +
            Hex(algorithm.instructions.size()) + " bytes and a page buffer of " +
            Hex(algorithm.page_size);
    return false;
}

std::optional<RamRange> ParseRamRange(std::string_view start, std::string_view size,
                                      std::string& error) {
    const auto s = ParseNumber(start);
    const auto n = ParseNumber(size);
    if (!s || !n) {
        error = "RAM start \"" + std::string(start) + "\" or size \"" + std::string(size) +
                "\" is not a 32-bit number (decimal or 0x...)";
        return std::nullopt;
    }
    if (*n == 0 || uint64_t{*s} + *n > (uint64_t{1} << 32)) {
        error = "RAM of " + Hex(*n) + " bytes at " + Hex(*s) +
                " is empty or runs past the 32-bit address space";
        return std::nullopt;
    }
    return RamRange{*s, *n};
}

std::string Base64(std::span<const uint8_t> bytes) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const size_t n = std::min<size_t>(3, bytes.size() - i);
        uint32_t group = uint32_t{bytes[i]} << 16;
        if (n > 1) group |= uint32_t{bytes[i + 1]} << 8;
        if (n > 2) group |= bytes[i + 2];
        text += kAlphabet[(group >> 18) & 0x3F];
        text += kAlphabet[(group >> 12) & 0x3F];
        text += n > 1 ? kAlphabet[(group >> 6) & 0x3F] : '=';
        text += n > 2 ? kAlphabet[group & 0x3F] : '=';
    }
    return text;
}

std::string ProbeRsTargetYaml(const AlgorithmDescription& a, const RamRange& ram) {
    const uint64_t flash_end = uint64_t{a.flash_start} + a.flash_size;
    const std::string core(kCoreName);
    std::string y;
    y +=
        "# probe-rs target description of the QUELLARD, generated by flashalgo-describe from the\n";
    y += "# flash algorithm image. The RAM region is the build's FLASHALGO_RAM_START and _SIZE.\n";
    y += "name: " + std::string(kChipName) + "\n";
    y += "variants:\n";
    y += "- name: " + std::string(kChipName) + "\n";
    y += "  cores:\n";
    y += "  - name: " + core + "\n";
    y += "    type: armv6m\n";
    y += "    core_access_options: !Arm\n";
    y += "      ap: !v1 0\n";
    y += "  memory_map:\n";
    y += "  - !Nvm\n";
    y += "    name: Flash\n";
    y += "    range:\n";
    y += "      start: " + Hex(a.flash_start) + "\n";
    y += "      end: " + Hex(flash_end) + "\n";
    y += "    cores:\n";
    y += "    - " + core + "\n";
    y += "  - !Ram\n";
    y += "    name: SRAM\n";
    y += "    range:\n";
    y += "      start: " + Hex(ram.start) + "\n";
    y += "      end: " + Hex(uint64_t{ram.start} + ram.size) + "\n";
    y += "    cores:\n";
    y += "    - " + core + "\n";
    y += "  flash_algorithms:\n";
    y += "  - " + std::string(kAlgorithmName) + "\n";
    y += "flash_algorithms:\n";
    y += "- name: " + std::string(kAlgorithmName) + "\n";
    y += "  description: " + Quoted(a.device_name) + "\n";
    y += "  default: true\n";
    y += "  instructions: " + Base64(a.instructions) + "\n";
    y += "  pc_init: " + Hex(a.pc_init) + "\n";
    y += "  pc_uninit: " + Hex(a.pc_uninit) + "\n";
    y += "  pc_program_page: " + Hex(a.pc_program_page) + "\n";
    y += "  pc_erase_sector: " + Hex(a.pc_erase_sector) + "\n";
    y += "  pc_erase_all: " + Hex(a.pc_erase_all) + "\n";
    y += "  data_section_offset: " + Hex(a.data_section_offset) + "\n";
    y += "  flash_properties:\n";
    y += "    address_range:\n";
    y += "      start: " + Hex(a.flash_start) + "\n";
    y += "      end: " + Hex(flash_end) + "\n";
    y += "    page_size: " + Hex(a.page_size) + "\n";
    y += "    erased_byte_value: " + Hex(kErasedByteValue) + "\n";
    y += "    program_page_timeout: " + std::to_string(a.program_timeout_ms) + "\n";
    y += "    erase_sector_timeout: " + std::to_string(a.erase_timeout_ms) + "\n";
    y += "    sectors:\n";
    for (const auto& s : a.sectors) {
        y += "    - size: " + Hex(s.size) + "\n";
        y += "      address: " + Hex(s.offset) + "\n";
    }
    y += "  cores:\n";
    y += "  - " + core + "\n";
    return y;
}

}  // namespace flashalgo
