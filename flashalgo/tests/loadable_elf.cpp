#include "flashalgo/tests/loadable_elf.h"

#include <algorithm>
#include <iterator>

#include "flashalgo/tools/elf32.h"

namespace flashalgo {

namespace {

constexpr uint32_t kHeaderSize = 52;
constexpr uint32_t kProgramHeaderSize = 32;
constexpr uint32_t kSectionHeaderSize = 40;
constexpr uint32_t kSymbolSize = 16;

void Put16(std::vector<uint8_t>& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

void Put32(std::vector<uint8_t>& out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

void Align4(std::vector<uint8_t>& out) {
    while (out.size() % 4 != 0) out.push_back(0);
}

uint32_t Size32(size_t size) { return static_cast<uint32_t>(size); }

// Appends a name to a string table and gives its offset there.
uint32_t AddName(std::vector<uint8_t>& table, const std::string& name) {
    const uint32_t offset = Size32(table.size());
    table.insert(table.end(), name.begin(), name.end());
    table.push_back(0);
    return offset;
}

struct Section {
    uint32_t name, type, flags, addr, offset, size, link, info, entsize;
};

}  // namespace

std::vector<uint8_t> LoadableElf(std::span<const uint8_t> instructions, uint32_t data_offset,
                                 const std::vector<LoadableEntry>& entries) {
    if (data_offset > instructions.size()) return {};
    // Each table starts with its null entry.
    std::vector<uint8_t> shstrtab(1, 0);
    std::vector<uint8_t> strtab(1, 0);
    std::vector<uint8_t> symtab(kSymbolSize, 0);
    const uint32_t code_name = AddName(shstrtab, "PrgCode");
    const uint32_t data_name = AddName(shstrtab, "PrgData");
    const uint32_t symtab_name = AddName(shstrtab, ".symtab");
    const uint32_t strtab_name = AddName(shstrtab, ".strtab");
    const uint32_t shstrtab_name = AddName(shstrtab, ".shstrtab");
    constexpr uint16_t kCodeIndex = 1;
    for (const auto& e : entries) {
        Put32(symtab, AddName(strtab, e.name));
        Put32(symtab, e.offset);
        Put32(symtab, 0);
        symtab.push_back(static_cast<uint8_t>(elf::kStbGlobal << 4u | elf::kSttFunc));
        symtab.push_back(elf::kStvDefault);
        Put16(symtab, kCodeIndex);
    }

    std::vector<uint8_t> out(kHeaderSize + kProgramHeaderSize, 0);
    const uint32_t image_at = Size32(out.size());
    out.insert(out.end(), instructions.begin(), instructions.end());
    Align4(out);
    const uint32_t symtab_at = Size32(out.size());
    out.insert(out.end(), symtab.begin(), symtab.end());
    const uint32_t strtab_at = Size32(out.size());
    out.insert(out.end(), strtab.begin(), strtab.end());
    const uint32_t shstrtab_at = Size32(out.size());
    out.insert(out.end(), shstrtab.begin(), shstrtab.end());
    Align4(out);

    const uint32_t size = Size32(instructions.size());
    const Section sections[] = {
        {},
        {code_name, elf::kShtProgbits, elf::kShfAlloc | elf::kShfExecInstr, 0, image_at,
         data_offset, 0, 0, 0},
        {data_name, elf::kShtProgbits, elf::kShfAlloc | elf::kShfWrite, data_offset,
         image_at + data_offset, size - data_offset, 0, 0, 0},
        {symtab_name, elf::kShtSymtab, 0, 0, symtab_at, Size32(symtab.size()), 4, 1, kSymbolSize},
        {strtab_name, elf::kShtStrtab, 0, 0, strtab_at, Size32(strtab.size()), 0, 0, 0},
        {shstrtab_name, elf::kShtStrtab, 0, 0, shstrtab_at, Size32(shstrtab.size()), 0, 0, 0},
    };
    const uint32_t shoff = Size32(out.size());
    for (const auto& s : sections) {
        for (const uint32_t field : {s.name, s.type, s.flags, s.addr, s.offset, s.size, s.link,
                                     s.info, uint32_t{0}, s.entsize}) {
            Put32(out, field);
        }
    }

    std::vector<uint8_t> header = {
        0x7F, 'E', 'L', 'F', elf::kClass32, elf::kData2Lsb, elf::kVersionCurrent, elf::kOsAbiNone};
    header.resize(16, 0);
    Put16(header, elf::kTypeExec);
    Put16(header, elf::kMachineArm);
    Put32(header, elf::kVersionCurrent);
    Put32(header, 0);  // entry
    Put32(header, kHeaderSize);
    Put32(header, shoff);
    Put32(header, elf::kEfArmEabiVer5 | elf::kEfArmAbiFloatSoft);
    Put16(header, kHeaderSize);
    Put16(header, kProgramHeaderSize);
    Put16(header, 1);
    Put16(header, kSectionHeaderSize);
    Put16(header, static_cast<uint16_t>(std::size(sections)));
    Put16(header, static_cast<uint16_t>(std::size(sections) - 1));
    // The one segment a host copies to RAM: code and data, read, write and execute.
    for (const uint32_t field : {elf::kPtLoad, image_at, uint32_t{0}, uint32_t{0}, size, size,
                                 elf::kPfR | elf::kPfW | elf::kPfX, uint32_t{4}}) {
        Put32(header, field);
    }
    std::copy(header.begin(), header.end(), out.begin());
    return out;
}

}  // namespace flashalgo
