// A small reader for 32-bit little-endian ELF files: just enough to check the flash algorithm's
// image and to load it into the emulator. Every offset and count read from the file is checked
// against the file's size before it is used.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace flashalgo {

// Values of the ELF and Arm EABI formats that the checks and the loader name.
namespace elf {
inline constexpr uint8_t kClass32 = 1;
inline constexpr uint8_t kData2Lsb = 1;
inline constexpr uint8_t kVersionCurrent = 1;
inline constexpr uint8_t kOsAbiNone = 0;
inline constexpr uint16_t kTypeExec = 2;
inline constexpr uint16_t kMachineArm = 40;

inline constexpr uint32_t kEfArmEabiMask = 0xFF000000;
inline constexpr uint32_t kEfArmEabiVer5 = 0x05000000;
inline constexpr uint32_t kEfArmAbiFloatSoft = 0x00000200;
inline constexpr uint32_t kEfArmAbiFloatHard = 0x00000400;

inline constexpr uint32_t kShtProgbits = 1;
inline constexpr uint32_t kShtSymtab = 2;
inline constexpr uint32_t kShtStrtab = 3;
inline constexpr uint32_t kShtRela = 4;
inline constexpr uint32_t kShtNobits = 8;
inline constexpr uint32_t kShtRel = 9;
inline constexpr uint32_t kShtArmAttributes = 0x70000003;

inline constexpr uint32_t kShfWrite = 0x1;
inline constexpr uint32_t kShfAlloc = 0x2;
inline constexpr uint32_t kShfExecInstr = 0x4;

inline constexpr uint32_t kPtLoad = 1;
inline constexpr uint32_t kPfX = 0x1;
inline constexpr uint32_t kPfW = 0x2;
inline constexpr uint32_t kPfR = 0x4;

inline constexpr uint8_t kStbLocal = 0;
inline constexpr uint8_t kStbGlobal = 1;
inline constexpr uint8_t kSttObject = 1;
inline constexpr uint8_t kSttFunc = 2;
inline constexpr uint8_t kStvDefault = 0;
inline constexpr uint16_t kShnUndef = 0;
}  // namespace elf

struct ElfHeader {
    uint8_t ident[16] = {};
    uint16_t type = 0;
    uint16_t machine = 0;
    uint32_t version = 0;
    uint32_t entry = 0;
    uint32_t phoff = 0;
    uint32_t shoff = 0;
    uint32_t flags = 0;
    uint16_t ehsize = 0;
    uint16_t phentsize = 0;
    uint16_t phnum = 0;
    uint16_t shentsize = 0;
    uint16_t shnum = 0;
    uint16_t shstrndx = 0;
};

struct ElfSection {
    std::string name;
    uint32_t index = 0;
    uint32_t type = 0;
    uint32_t flags = 0;
    uint32_t addr = 0;
    uint32_t offset = 0;
    uint32_t size = 0;
    uint32_t link = 0;
    uint32_t info = 0;
    uint32_t addralign = 0;
    uint32_t entsize = 0;

    bool allocated() const { return (flags & elf::kShfAlloc) != 0; }
    uint32_t end() const { return addr + size; }
};

struct ElfSegment {
    uint32_t type = 0;
    uint32_t offset = 0;
    uint32_t vaddr = 0;
    uint32_t paddr = 0;
    uint32_t filesz = 0;
    uint32_t memsz = 0;
    uint32_t flags = 0;
    uint32_t align = 0;
};

struct ElfSymbol {
    std::string name;
    uint32_t value = 0;
    uint32_t size = 0;
    uint8_t bind = 0;
    uint8_t type = 0;
    uint8_t visibility = 0;
    uint16_t shndx = 0;
};

struct ElfRelocation {
    uint32_t offset = 0;
    uint32_t type = 0;
    uint32_t symbol = 0;  // index into the symbol table
};

struct ElfRelocationSection {
    std::string name;
    uint32_t applies_to = 0;  // index of the section the entries patch
    std::vector<ElfRelocation> entries;
};

class ElfFile {
public:
    // Parses a whole file image; on failure returns nothing and says why in `error`.
    static std::optional<ElfFile> Parse(std::vector<uint8_t> bytes, std::string& error);
    // Reads a regular file of at most kMaxFileSize bytes and parses it; a FIFO, a device or a
    // directory is refused as "not a regular file", without waiting for anything.
    static std::optional<ElfFile> Load(const std::string& path, std::string& error);
    // Far above any flash algorithm (they fit a few KB of RAM), far below what a read into
    // memory should risk.
    static constexpr size_t kMaxFileSize = size_t{16} * 1024 * 1024;

    const ElfHeader& header() const { return header_; }
    const std::vector<ElfSection>& sections() const { return sections_; }
    const std::vector<ElfSegment>& segments() const { return segments_; }
    const std::vector<ElfSymbol>& symbols() const { return symbols_; }
    const std::vector<ElfRelocationSection>& relocations() const { return relocations_; }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

    const ElfSection* FindSection(std::string_view name) const;
    // All symbols of that name; a well-formed image has one of each name the host looks up.
    std::vector<const ElfSymbol*> FindSymbols(std::string_view name) const;

    // The file bytes of a section; empty for NOBITS sections.
    std::span<const uint8_t> SectionBytes(const ElfSection& section) const;
    std::span<const uint8_t> SegmentBytes(const ElfSegment& segment) const;

private:
    std::vector<uint8_t> bytes_;
    ElfHeader header_;
    std::vector<ElfSection> sections_;
    std::vector<ElfSegment> segments_;
    std::vector<ElfSymbol> symbols_;
    std::vector<ElfRelocationSection> relocations_;
};

uint16_t ReadLe16(std::span<const uint8_t> bytes, size_t offset);
uint32_t ReadLe32(std::span<const uint8_t> bytes, size_t offset);

// The parts of the Arm build attributes (the "aeabi" subsection) that say which instruction
// set the code was built for. Absent tags read as 0, their default.
struct ArmAttributes {
    uint32_t cpu_arch = 0;          // Tag_CPU_arch: 11 is ARMv6-M, 12 ARMv6S-M
    uint32_t cpu_arch_profile = 0;  // Tag_CPU_arch_profile: 'M' for microcontrollers
    uint32_t arm_isa_use = 0;       // Tag_ARM_ISA_use: 0, no Arm-state code
    uint32_t thumb_isa_use = 0;     // Tag_THUMB_ISA_use: 1 Thumb-1 only, 2 Thumb-2
    uint32_t fp_arch = 0;           // Tag_FP_arch: 0, no floating-point hardware
    uint32_t abi_vfp_args = 0;      // Tag_ABI_VFP_args: 0, arguments in core registers
};

std::optional<ArmAttributes> ParseArmAttributes(std::span<const uint8_t> section,
                                                std::string& error);

}  // namespace flashalgo
