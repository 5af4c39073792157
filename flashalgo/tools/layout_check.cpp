/*
 * Tests a parsed flash algorithm image against one fixed layout and gathers the deviations as
 * lines of text, so that one run can report several problems. CheckFlashAlgo joins two passes: a
 * Checker looks at the image alone, then CheckPositionIndependence compares it with a second link
 * that kept its relocations. Within the Checker the section step comes before those that use
 * PrgCode, PrgData and DevDscr, because it fills the pointers they share. The .FLM functions use
 * the same descriptor offsets to find and change one byte.
 */
#include "flashalgo/tools/layout_check.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string_view>

namespace flashalgo {

namespace {

// The descriptor as a host reads it, field by field.
constexpr uint32_t kDescriptorSize = 4256;
// Byte offsets into the record, read with ReadLe16 and ReadLe32 so that the struct padding and
// byte order of the machine running the tool play no part. They have to fit together: DevName ends
// at 2 + 128 = 130, where DevType starts, and the 512 sector entries of eight bytes end at 160 +
// 4096 = 4256, which is kDescriptorSize.
constexpr size_t kOffVers = 0;
constexpr size_t kOffDevName = 2;
constexpr size_t kDevNameSize = 128;
constexpr size_t kOffDevType = 130;
constexpr size_t kOffDevAdr = 132;
constexpr size_t kOffSzDev = 136;
constexpr size_t kOffSzPage = 140;
constexpr size_t kOffRes = 144;
constexpr size_t kOffValEmpty = kValEmptyOffset;
constexpr size_t kOffToProg = 152;
constexpr size_t kOffToErase = 156;
constexpr size_t kOffSectors = 160;
constexpr size_t kSectorEntries = 512;
// More sectors than 64 KB of 16-byte sectors: no descriptor of this family comes near it.
constexpr size_t kMaxWalkedSectors = 4096;
// An entry ends the sector table when its size and its offset both hold this value.
constexpr uint32_t kSectorEnd = 0xFFFFFFFF;

// The values the record must hold exactly. A change to the device's descriptor has to be repeated
// here, and the "64 of 1 KB" in CheckDescriptor's message follows from kSzDev / kSectorSize,
// 0x10000 / 0x400.
constexpr std::string_view kDevName = "QUELLARD 64KB Flash";
constexpr uint16_t kVers = 0x0101;
constexpr uint16_t kDevTypeOnchip = 1;
constexpr uint32_t kDevAdr = 0x10000000;
constexpr uint32_t kSzDev = 0x10000;
constexpr uint32_t kSzPage = 0x400;
constexpr uint32_t kTimeoutMs = 500;
constexpr uint32_t kSectorSize = 0x400;

// CheckSymbols demands each of these names, so adding one here makes it mandatory in an image.
constexpr std::array<std::string_view, 6> kEntryPoints = {
    "Init", "UnInit", "EraseChip", "EraseSector", "ProgramPage", "Check_Page_Word"};

// Arm relocation types. Only the PC-relative ones survive loading the image elsewhere.
constexpr uint32_t kRArmRel32 = 3;
constexpr uint32_t kRArmThmCall = 10;
constexpr uint32_t kRArmThmPc8 = 11;
constexpr uint32_t kRArmThmJump24 = 30;
constexpr uint32_t kRArmThmJump19 = 51;
constexpr uint32_t kRArmThmJump6 = 52;
constexpr uint32_t kRArmThmPc12 = 54;
constexpr uint32_t kRArmThmJump11 = 102;
constexpr uint32_t kRArmThmJump8 = 103;

// A PC-relative value is a distance between two places, so it stays right when the whole image
// moves: code at 0x20 that refers to 0x80 is 0x60 away from it at any load address. A type not
// listed, an unknown one included, counts as absolute and is reported until it is added here.
bool IsPcRelative(uint32_t type) {
    switch (type) {
        case kRArmRel32:
        case kRArmThmCall:
        case kRArmThmPc8:
        case kRArmThmJump24:
        case kRArmThmJump19:
        case kRArmThmJump6:
        case kRArmThmPc12:
        case kRArmThmJump11:
        case kRArmThmJump8:
            return true;
        default:
            return false;
    }
}

// The buffer has room for the longest result, "0x" with 16 digits and the terminator, 19
// characters. The cast makes the argument match %llx whatever type uint64_t is on the platform.
std::string Hex(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

// For example, ("ELF type", 3, 2) gives "ELF type is 0x3, expected 0x2".
std::string Expected(std::string_view what, uint64_t got, uint64_t want) {
    return std::string(what) + " is " + Hex(got) + ", expected " + Hex(want);
}

// The segments a host loads, held against the sections they must cover.
void CheckSegmentsOver(const ElfFile& image, const ElfSection* code, const ElfSection* data,
                       const ElfSection* dscr, Problems& problems) {
    auto fail = [&](std::string problem) { problems.push_back(std::move(problem)); };
    const auto& segments = image.segments();
    // A wrong count does not end the checks by itself: an image with three segments still has its
    // first two compared below.
    if (segments.size() != 2) {
        fail("image has " + std::to_string(segments.size()) +
             " program headers, expected two loadable segments");
    }
    // Missing sections are left without a message here, because both callers report them
    // themselves.
    if (code == nullptr || data == nullptr || dscr == nullptr || segments.size() < 2) return;
    auto check = [&](const ElfSegment& s, const std::string& which, uint32_t vaddr, uint32_t offset,
                     uint64_t size, uint32_t flags) {
        const std::string name = which + " segment";
        if (s.type != elf::kPtLoad) fail(Expected(name + " type", s.type, elf::kPtLoad));
        if (s.vaddr != vaddr) fail(Expected(name + " address", s.vaddr, vaddr));
        if (s.offset != offset) fail(Expected(name + " file offset", s.offset, offset));
        // The two sizes must agree, since a larger memory size would ask the loader to clear the
        // remainder.
        if (s.filesz != size || s.memsz != size) {
            fail(name + " holds " + Hex(s.filesz) + " file and " + Hex(s.memsz) +
                 " memory bytes, expected " + Hex(size) + " of each");
        }
        if (s.flags != flags) fail(Expected(name + " flags", s.flags, flags));
    };
    // One segment spans PrgCode and PrgData, hence the read, write and execute rights together.
    // With 0x300 bytes of code and the 4 of PrgData it has to hold 0x304. The sum is made in 64
    // bits so that two large sizes from the file cannot wrap round to a small one that matches.
    check(segments[0], "first", code->addr, code->offset, uint64_t{code->size} + data->size,
          elf::kPfR | elf::kPfW | elf::kPfX);
    check(segments[1], "second", dscr->addr, dscr->offset, dscr->size, elf::kPfR);
}

// Carries the findings and the section pointers of one pass. It keeps only a reference to the
// image and pointers obtained from it, so the image has to outlive the Checker.
class Checker {
public:
    Checker(const ElfFile& image, ImageForm form) : image_(image), form_(form) {}

    // CheckSections must come before CheckSegments, CheckSymbols and CheckDescriptor, which read
    // the pointers it sets; each of them copes with a null one, so a missing section does not stop
    // the run. The list is moved out at the end, so a Checker serves for a single run.
    Problems Run() {
        CheckHeader();
        CheckSections();
        CheckSegments();
        CheckSymbols();
        CheckDescriptor();
        // This step picks sections by their flags and not by name, so it examines code even when
        // PrgCode was not found.
        for (auto& p : CheckArmv6mCode(image_)) problems_.push_back(std::move(p));
        CheckAttributes();
        return std::move(problems_);
    }

private:
    void Fail(std::string problem) { problems_.push_back(std::move(problem)); }

    void CheckHeader() {
        const auto& h = image_.header();
        if (h.ident[4] != elf::kClass32) Fail(Expected("ELF class", h.ident[4], elf::kClass32));
        if (h.ident[5] != elf::kData2Lsb) {
            Fail(Expected("ELF data encoding", h.ident[5], elf::kData2Lsb));
        }
        if (h.ident[6] != elf::kVersionCurrent || h.version != elf::kVersionCurrent) {
            Fail(Expected("ELF version", h.version, elf::kVersionCurrent));
        }
        if (h.ident[7] != elf::kOsAbiNone) Fail(Expected("ELF OS ABI", h.ident[7], 0));
        if (h.type != elf::kTypeExec) Fail(Expected("ELF type", h.type, elf::kTypeExec));
        if (h.machine != elf::kMachineArm) Fail(Expected("machine", h.machine, elf::kMachineArm));
        // Only the top byte of e_flags holds the EABI version; the mask drops the ABI bits tested
        // next. Flags of 0x05000200 pass both tests: the masked value is 0x05000000, the
        // soft-float bit is set and the hard-float bit is clear.
        if ((h.flags & elf::kEfArmEabiMask) != elf::kEfArmEabiVer5) {
            Fail(Expected("EABI version in e_flags", h.flags & elf::kEfArmEabiMask,
                          elf::kEfArmEabiVer5));
        }
        if ((h.flags & elf::kEfArmAbiFloatSoft) == 0 || (h.flags & elf::kEfArmAbiFloatHard) != 0) {
            Fail("e_flags " + Hex(h.flags) + " do not say soft-float ABI");
        }
        // The functions are reached through their symbols, so no start address is expected in the
        // header.
        if (h.entry != 0) Fail(Expected("entry point", h.entry, 0));
    }

    // Joins the names of the allocated sections, sorted by address, into one string, so that a
    // missing, additional or misplaced section shows up in a single comparison. The addresses are
    // then chained: PrgCode at 0, and each later section at the end of the one before. Code of
    // 0x3F0 bytes puts PrgData at 0x3F0 and DevDscr at 0x3F4.
    void CheckSections() {
        std::vector<const ElfSection*> allocated;
        for (const auto& s : image_.sections()) {
            if (s.allocated()) allocated.push_back(&s);
        }
        std::sort(allocated.begin(), allocated.end(),
                  [](const ElfSection* a, const ElfSection* b) { return a->addr < b->addr; });
        std::string order;
        for (const auto* s : allocated) order += (order.empty() ? "" : ", ") + s->name;
        if (order != "PrgCode, PrgData, DevDscr") {
            Fail("allocated sections in address order are [" + order +
                 "], expected [PrgCode, PrgData, DevDscr]");
        }

        // The lookup is done even when the order was wrong, so that the later steps can still
        // examine the sections that exist.
        code_ = image_.FindSection("PrgCode");
        data_ = image_.FindSection("PrgData");
        dscr_ = image_.FindSection("DevDscr");
        // Whichever sections were found stay set for the later steps; only the comparisons below,
        // which need all three, are given up.
        if (code_ == nullptr || data_ == nullptr || dscr_ == nullptr) {
            Fail("PrgCode, PrgData or DevDscr is missing");
            return;
        }
        CheckSection(*code_, elf::kShfAlloc | elf::kShfExecInstr);
        CheckSection(*data_, elf::kShfAlloc | elf::kShfWrite);
        CheckSection(*dscr_, elf::kShfAlloc);
        if (code_->addr != 0) Fail(Expected("PrgCode address", code_->addr, 0));
        if (data_->addr != code_->end()) {
            Fail(Expected("PrgData address", data_->addr, code_->end()) +
                 " (directly after PrgCode)");
        }
        if (dscr_->addr != data_->end()) {
            Fail(Expected("DevDscr address", dscr_->addr, data_->end()) +
                 " (directly after PrgData)");
        }
        if (dscr_->size != kDescriptorSize) {
            Fail(Expected("DevDscr size", dscr_->size, kDescriptorSize) + " (FlashDevice alone)");
        }
        // The algorithm keeps no data; the one word is there so that hosts find the section.
        const auto data = image_.SectionBytes(*data_);
        // The size in the header and the bytes in the file are both tested. A NOBITS section can
        // claim 4 bytes and yet yield an empty span, in which any_of would find nothing to object
        // to.
        if (data_->size != 4 || data.size() != 4 ||
            std::any_of(data.begin(), data.end(), [](uint8_t b) { return b != 0; })) {
            Fail("PrgData is not one word of zero (" + std::to_string(data_->size) + " bytes)");
        }
    }

    void CheckSection(const ElfSection& s, uint32_t flags) {
        if (s.type != elf::kShtProgbits) {
            Fail(s.name + " has type " + Hex(s.type) + ", expected PROGBITS: a host copies " +
                 "file bytes and clears nothing");
        }
        // Only these three bits are compared, so other flags on a section do not fail it. PrgCode
        // needs 0x6, PrgData 0x3 and DevDscr 0x2.
        constexpr uint32_t kKnown = elf::kShfAlloc | elf::kShfWrite | elf::kShfExecInstr;
        if ((s.flags & kKnown) != flags) Fail(Expected(s.name + " flags", s.flags, flags));
    }

    void CheckSegments() { CheckSegmentsOver(image_, code_, data_, dscr_, problems_); }

    void CheckSymbols() {
        for (const auto name : kEntryPoints) {
            const auto found = image_.FindSymbols(name);
            const std::string n(name);
            // With no match or several there is no single symbol to examine, so this name is left
            // and the loop goes on with the next.
            if (found.size() != 1) {
                Fail("symbol " + n + " appears " + std::to_string(found.size()) +
                     " times, expected once");
                continue;
            }
            const auto& s = *found[0];
            if (s.bind != elf::kStbGlobal) Fail(Expected(n + " binding", s.bind, elf::kStbGlobal));
            if (s.type != elf::kSttFunc) Fail(Expected(n + " type", s.type, elf::kSttFunc));
            if (s.visibility != elf::kStvDefault) Fail(n + " is not of default visibility");
            // In a function symbol bit 0 marks Thumb state and is not part of the address: a value
            // of 0x41 means code at 0x40.
            if ((s.value & 1) == 0) Fail(n + " at " + Hex(s.value) + " is not a Thumb address");
            if (s.size == 0) Fail(n + " has size 0");
            // Bit 0 is removed before the size is added. A function with value 0x41 and size 0x10
            // ends at 0x50 and not at 0x51, so the last function may fill PrgCode to its final
            // byte.
            if (code_ != nullptr && (s.shndx != code_->index || s.value < code_->addr ||
                                     (s.value & ~1u) + s.size > code_->end())) {
                Fail(n + " does not lie within PrgCode");
            }
        }
        const auto found = image_.FindSymbols("FlashDevice");
        if (found.size() != 1) {
            Fail("symbol FlashDevice appears " + std::to_string(found.size()) +
                 " times, expected once");
            return;
        }
        const auto& s = *found[0];
        if (s.bind != elf::kStbGlobal) Fail(Expected("FlashDevice binding", s.bind, 1));
        if (s.type != elf::kSttObject) Fail(Expected("FlashDevice type", s.type, 1));
        if (s.size != kDescriptorSize) Fail(Expected("FlashDevice size", s.size, kDescriptorSize));
        // The symbol has to name the section's first byte because CheckDescriptor reads the record
        // from the start of DevDscr and not through the symbol.
        if (dscr_ != nullptr && (s.shndx != dscr_->index || s.value != dscr_->addr)) {
            Fail("FlashDevice does not start DevDscr");
        }
    }

    // Compares the record with the constants at the top, field by field, and then has WalkSectors
    // read the sector table the way a host does. The size test comes first because the reads below
    // use fixed offsets up to the end of the record.
    void CheckDescriptor() {
        if (dscr_ == nullptr) return;
        const auto d = image_.SectionBytes(*dscr_);
        if (d.size() < kDescriptorSize) {
            Fail("DevDscr is too short to hold FlashDevice");
            return;
        }
        auto field16 = [&](const char* name, size_t at, uint16_t want) {
            const uint16_t got = ReadLe16(d, at);
            if (got != want) Fail(Expected(std::string("FlashDevice.") + name, got, want));
        };
        auto field32 = [&](const char* name, size_t at, uint32_t want) {
            const uint32_t got = ReadLe32(d, at);
            if (got != want) Fail(Expected(std::string("FlashDevice.") + name, got, want));
        };
        field16("Vers", kOffVers, kVers);
        const auto name = d.subspan(kOffDevName, kDevNameSize);
        // The whole field of 128 bytes is covered: 19 characters of text here, then 109 zero bytes
        // below, so leftovers behind a correct name are caught too.
        const bool text_ok = std::equal(kDevName.begin(), kDevName.end(), name.begin(),
                                        [](char c, uint8_t b) { return uint8_t(c) == b; });
        const bool fill_ok = std::all_of(name.begin() + kDevName.size(), name.end(),
                                         [](uint8_t b) { return b == 0; });
        if (!text_ok || !fill_ok) {
            Fail("FlashDevice.DevName is not \"" + std::string(kDevName) +
                 "\" filled with zero bytes to 128");
        }
        field16("DevType", kOffDevType, kDevTypeOnchip);
        field32("DevAdr", kOffDevAdr, kDevAdr);
        field32("szDev", kOffSzDev, kSzDev);
        field32("szPage", kOffSzPage, kSzPage);
        field32("Res", kOffRes, 0);
        // The one-byte field and the three padding bytes after it are read as one little-endian
        // word, so the padding must be zero as well: 0x000000FF in an .FLM, 0x00000000 in the ELF.
        const uint32_t val_empty = ReadLe32(d, kOffValEmpty);
        if (val_empty != ValEmptyOf(form_)) {
            std::string problem =
                Expected("FlashDevice.valEmpty and its padding", val_empty, ValEmptyOf(form_));
            // The one byte the two forms differ in: say so when it holds the other's value.
            if (form_ == ImageForm::kElf && val_empty == ValEmptyOf(ImageForm::kFlm)) {
                problem += " (the .FLM's value: check an .FLM with --flm)";
            }
            if (form_ == ImageForm::kFlm && val_empty == ValEmptyOf(ImageForm::kElf)) {
                problem += " (the ELF's value: this is no .FLM)";
            }
            Fail(problem);
        }
        field32("toProg", kOffToProg, kTimeoutMs);
        field32("toErase", kOffToErase, kTimeoutMs);

        // Each entry is a sector size followed by an offset from DevAdr. A single entry, 0x400
        // from offset 0, describes the whole flash, and the end mark follows it directly.
        field32("sectors[0].szSector", kOffSectors, kSectorSize);
        field32("sectors[0].AddrSector", kOffSectors + 4, 0);
        field32("sectors[1].szSector (end mark)", kOffSectors + 8, kSectorEnd);
        field32("sectors[1].AddrSector (end mark)", kOffSectors + 12, kSectorEnd);
        for (size_t i = 2; i < kSectorEntries; i++) {
            const size_t at = kOffSectors + 8 * i;
            if (ReadLe32(d, at) != 0 || ReadLe32(d, at + 4) != 0) {
                Fail("FlashDevice.sectors[" + std::to_string(i) + "] after the end mark is not 0");
                // One message is enough; a garbled table could otherwise add 510 of them.
                break;
            }
        }
        // Checks what the table amounts to for a host: 0x10000 / 0x400 = 64 starts, the last at
        // 0x10000000 + 63 * 0x400 = 0x1000FC00. A table that WalkSectors rejects comes back empty
        // and fails on the count.
        const auto sectors = WalkSectors(d);
        bool walk_ok = sectors.size() == kSzDev / kSectorSize;
        for (size_t i = 0; walk_ok && i < sectors.size(); i++) {
            walk_ok = sectors[i] == kDevAdr + i * kSectorSize;
        }
        if (!walk_ok) {
            Fail("a host walking the sector table finds " + std::to_string(sectors.size()) +
                 " sectors, expected 64 of 1 KB from 0x10000000");
        }
    }

    // Reads what the build recorded about its target, which complements CheckArmv6mCode, where the
    // instructions themselves are examined.
    void CheckAttributes() {
        const auto* s = image_.FindSection(".ARM.attributes");
        if (s == nullptr) {
            Fail("no .ARM.attributes section: cannot tell which CPU the code was built for");
            return;
        }
        std::string error;
        const auto a = ParseArmAttributes(image_.SectionBytes(*s), error);
        if (!a) {
            Fail(error);
            return;
        }
        constexpr uint32_t kV6M = 11;
        constexpr uint32_t kV6SM = 12;
        constexpr uint32_t kProfileM = 'M';
        constexpr uint32_t kThumb1 = 1;
        // An absent tag reads as 0. A missing architecture, profile or Thumb tag therefore fails
        // these tests, while a missing Arm-state or floating-point tag passes, 0 being the value
        // wanted there.
        if (a->cpu_arch != kV6M && a->cpu_arch != kV6SM) {
            Fail("built for CPU architecture " + std::to_string(a->cpu_arch) +
                 ", expected ARMv6-M (11 or 12)");
        }
        if (a->cpu_arch_profile != kProfileM) {
            Fail(Expected("architecture profile", a->cpu_arch_profile, kProfileM));
        }
        if (a->arm_isa_use != 0) Fail("built to use Arm-state instructions");
        if (a->thumb_isa_use != kThumb1) {
            Fail(Expected("Thumb instruction set use", a->thumb_isa_use, kThumb1) +
                 " (Thumb-1 only)");
        }
        if (a->fp_arch != 0 || a->abi_vfp_args != 0) Fail("built for floating-point hardware");
    }

    const ElfFile& image_;
    const ImageForm form_;
    Problems problems_;
    // These three are null until CheckSections has run, and stay null for a section it did not
    // find.
    const ElfSection* code_ = nullptr;
    const ElfSection* data_ = nullptr;
    const ElfSection* dscr_ = nullptr;
};

// ARMv6-M has a handful of 32-bit encodings (BL, MSR, MRS, DSB, DMB, ISB); every other 32-bit
// encoding, and the 16-bit CBZ, CBNZ and IT, are Thumb-2 and fault on the Cortex-M0.
std::string_view Armv6mViolation(uint16_t first, uint16_t second, bool wide) {
    // An empty result means the instruction is allowed; otherwise the text names the kind for the
    // message. For a narrow instruction `second` is 0 and is not looked at.
    if (!wide) {
        // The mask leaves out bit 11, which tells CBZ from CBNZ, and bit 9, which belongs to the
        // branch offset, so halfwords starting with B1, B3, B9 and BB all match.
        if ((first & 0xF500) == 0xB100) return "CBZ/CBNZ";
        // Hints share this prefix and have a low digit of zero: NOP, 0xBF00, passes, while 0xBF08
        // is an IT.
        if ((first & 0xFF00) == 0xBF00 && (first & 0x000F) != 0) return "IT";
        return {};
    }
    // Bits 15, 14 and 12 of the second halfword identify BL, and bit 13 is left out because it
    // carries part of the offset. F000 F802 passes, whereas F000 B802, a wide branch without link,
    // does not.
    if ((first & 0xF800) == 0xF000 && (second & 0xD000) == 0xD000) return {};  // BL
    if ((first & 0xFFF0) == 0xF380 && (second & 0xFF00) == 0x8800) return {};  // MSR
    if (first == 0xF3EF && (second & 0xF000) == 0x8000) return {};             // MRS
    if (first == 0xF3BF) {
        // The low digit is the barrier's option and is dropped before the comparison, so 8F4F is
        // recognised as a DSB.
        const uint16_t op = second & 0xFFF0;
        if (op == 0x8F40 || op == 0x8F50 || op == 0x8F60) return {};  // DSB, DMB, ISB
    }
    return "32-bit Thumb-2";
}

}  // namespace

// Splits each allocated executable section into regions at its mapping symbols, each region
// running to the next mark or to the section's end. Thumb regions are decoded instruction by
// instruction, an Arm region is reported as a whole, and data is passed over so that constants are
// not taken for instructions. With $t at 0, $d at 0x20 and $t at 0x28, decoding covers 0 to 0x20
// and then resumes at 0x28.
Problems CheckArmv6mCode(const ElfFile& image) {
    Problems problems;
    for (const auto& section : image.sections()) {
        if (!section.allocated() || (section.flags & elf::kShfExecInstr) == 0) continue;

        // Mapping symbols of this section, by address: $t starts Thumb code, $a Arm code,
        // $d data such as a literal pool.
        std::vector<std::pair<uint32_t, char>> marks;
        for (const auto& s : image.symbols()) {
            if (s.shndx != section.index || s.name.size() < 2 || s.name[0] != '$') continue;
            // A mapping symbol may have a suffix after a dot: "$t" and "$t.3" count, "$tx" does
            // not.
            if (s.name.size() > 2 && s.name[2] != '.') continue;
            marks.emplace_back(s.value, s.name[1]);
        }
        // Pairs sort by address and then by letter. Of two marks at one address the first gets an
        // empty region, so with $d and $t both at 0x20 the bytes are decoded as Thumb.
        std::sort(marks.begin(), marks.end());
        // Without marks the loop below would examine nothing and the section would seem to pass,
        // so this is a problem in its own right.
        if (marks.empty()) {
            problems.push_back(section.name + " has no mapping symbols: code cannot be told " +
                               "from data");
            continue;
        }
        // The walk below reads only bytes the file really holds for this section: a section
        // header or mapping symbol may claim anything.
        const auto bytes = image.SectionBytes(section);
        if (bytes.size() < section.size) {
            problems.push_back(section.name + " claims " + std::to_string(section.size) +
                               " bytes of code but the file holds " + std::to_string(bytes.size()) +
                               " of them");
            continue;
        }
        // Kept in 64 bits because a section can end at the top of the address space: 0xFFFFFFF0 +
        // 0x10 would be 0 in 32 bits.
        const uint64_t section_end = uint64_t{section.addr} + section.size;
        for (size_t m = 0; m < marks.size(); m++) {
            const uint32_t begin = marks[m].first;
            const uint64_t end = m + 1 < marks.size() ? marks[m + 1].first : section_end;
            // A mark exactly at the section's end is accepted; its region is empty. One before the
            // start has to be refused, as the subtraction that gives `at` would wrap.
            if (begin < section.addr || begin > section_end) {
                problems.push_back("mapping symbol $" + std::string(1, marks[m].second) + " at " +
                                   Hex(begin) + " lies outside " + section.name);
                continue;
            }
            if (marks[m].second == 'a') {
                problems.push_back("Arm-state code at " + Hex(begin) + " in " + section.name);
                continue;
            }
            if (marks[m].second != 't') continue;
            // The next mark may itself lie beyond the section, so the region is cut off at the
            // section's end.
            const uint64_t stop = std::min(end, section_end);
            for (uint64_t next = begin; next + 2 <= stop;) {
                const auto pc = static_cast<uint32_t>(next);
                const size_t at = pc - section.addr;
                const uint16_t first = ReadLe16(bytes, at);
                // A first halfword whose top five bits are 0x1D, 0x1E or 0x1F opens a 32-bit
                // instruction. 0xE7FE gives 0x1C and is narrow; 0xF000 gives 0x1E and is wide. A
                // wrong width here would put the decoding of the rest of the region out of step.
                const bool wide = (first >> 11) >= 0x1D;
                // The second half has to lie in the same region; beyond `stop` there is data or
                // the end of the section's bytes.
                if (wide && next + 4 > stop) {
                    problems.push_back("truncated 32-bit instruction at " + Hex(pc));
                    break;
                }
                const uint16_t second = wide ? ReadLe16(bytes, at + 2) : 0;
                const auto violation = Armv6mViolation(first, second, wide);
                if (!violation.empty()) {
                    char text[96];
                    if (wide) {
                        // A string_view need not end in a zero byte, so its length is passed along
                        // through %.*s.
                        std::snprintf(text, sizeof text, "%.*s instruction %04x %04x at 0x%x",
                                      static_cast<int>(violation.size()), violation.data(), first,
                                      second, pc);
                    } else {
                        std::snprintf(text, sizeof text, "%.*s instruction %04x at 0x%x",
                                      static_cast<int>(violation.size()), violation.data(), first,
                                      pc);
                    }
                    problems.push_back(std::string(text) + " in " + section.name + ": not ARMv6-M");
                }
                // The walk goes on after a violation too, so each offending instruction in the
                // region gets its own line.
                next += wide ? 4 : 2;
            }
        }
    }
    return problems;
}

// The one source of both values: CheckDescriptor tests against it, and FlmBytes uses it for the
// byte it expects and the byte it writes.
uint8_t ValEmptyOf(ImageForm form) { return form == ImageForm::kFlm ? 0xFF : 0x00; }

Problems CheckImage(const ElfFile& image, ImageForm form) { return Checker(image, form).Run(); }

// Gives a caller the segment comparison without the rest of the Checker. If a section is missing,
// CheckSegmentsOver still reports a wrong number of segments and then stops.
Problems CheckSegments(const ElfFile& image) {
    Problems problems;
    const auto* code = image.FindSection("PrgCode");
    const auto* data = image.FindSection("PrgData");
    const auto* dscr = image.FindSection("DevDscr");
    if (code == nullptr || data == nullptr || dscr == nullptr) {
        problems.emplace_back("PrgCode, PrgData or DevDscr is missing");
    }
    CheckSegmentsOver(image, code, data, dscr, problems);
    return problems;
}

// Works in two steps. The allocated sections of both links must match in address, size and
// content, which lets the relocations of one speak for the other. Then each relocation that
// patches an allocated section must be PC-relative, since a stored absolute address would be wrong
// once the image is loaded elsewhere.
Problems CheckPositionIndependence(const ElfFile& image, const ElfFile& relocs_link,
                                   ImageForm form) {
    Problems problems;
    // The relocated link must be the same image, or its relocations prove nothing about it. An
    // .FLM's valEmpty is its own; the record starts DevDscr (CheckImage sees to that).
    for (const auto& section : image.sections()) {
        // Symbol tables, relocations and other sections that are not loaded may differ between the
        // two links.
        if (!section.allocated()) continue;
        const auto* twin = relocs_link.FindSection(section.name);
        bool same = twin != nullptr && twin->addr == section.addr && twin->size == section.size;
        if (same) {
            const auto mine = image.SectionBytes(section);
            const auto theirs = relocs_link.SectionBytes(*twin);
            // The lengths are compared first because the loop runs over `mine` and uses the same
            // index in `theirs`.
            same = mine.size() == theirs.size();
            for (size_t i = 0; same && i < mine.size(); i++) {
                const bool own_byte =
                    form == ImageForm::kFlm && section.name == "DevDscr" && i == kValEmptyOffset;
                same = own_byte || mine[i] == theirs[i];
            }
        }
        if (!same) {
            problems.push_back("the --emit-relocs link differs from the image in " + section.name);
        }
    }
    const auto& sections = relocs_link.sections();
    // Remembers whether a relocation of a loaded section was seen at all. A file linked without
    // them would otherwise give the loop nothing to object to and pass as proof.
    bool any = false;
    for (const auto& rel : relocs_link.relocations()) {
        // The index comes from the file, so its range is tested before it is used. Relocations of
        // sections that are not loaded, such as debug information, have no effect on the running
        // code.
        if (rel.applies_to >= sections.size() || !sections[rel.applies_to].allocated()) continue;
        const auto& target = sections[rel.applies_to];
        for (const auto& r : rel.entries) {
            any = true;
            if (IsPcRelative(r.type)) continue;
            std::string symbol;
            // Symbol indices count every entry of the one symbol table, as the reader keeps them.
            if (r.symbol < relocs_link.symbols().size()) {
                const auto& sym = relocs_link.symbols()[r.symbol];
                symbol = sym.name;
                constexpr uint8_t kSttSection = 3;
                // Section symbols usually have no name of their own, so the message borrows the
                // section's. If that gives nothing either, the symbol's index is printed.
                if (symbol.empty() && sym.type == kSttSection && sym.shndx < sections.size()) {
                    symbol = sections[sym.shndx].name;
                }
            }
            if (symbol.empty()) symbol = "symbol " + std::to_string(r.symbol);
            problems.push_back(ArmRelocationName(r.type) + " at " + Hex(r.offset) + " in " +
                               target.name + " against " + symbol +
                               ": an absolute address of the image");
        }
    }
    if (!any) {
        problems.push_back("the relocated link keeps no relocation of an allocated section: " +
                           std::string("was it linked with --emit-relocs?"));
    }
    return problems;
}

// The second pass runs even when the first found problems, so both sets of findings reach the user
// together.
Problems CheckFlashAlgo(const ElfFile& image, const ElfFile& relocs_link, ImageForm form) {
    auto problems = CheckImage(image, form);
    for (auto& p : CheckPositionIndependence(image, relocs_link, form)) {
        problems.push_back(std::move(p));
    }
    return problems;
}

// Follows the FlashDevice symbol to its section and turns its address into a file position: the
// section's file offset, plus the symbol's distance from the section's start, plus the field's
// offset. With a section at address 0x3F4 and file offset 0x428, a symbol at 0x3F4 gives 0x428 + 0
// + kOffValEmpty. On failure it returns nothing and sets `error`.
std::optional<size_t> ValEmptyFileOffset(const ElfFile& image, std::string& error) {
    const auto found = image.FindSymbols("FlashDevice");
    if (found.size() != 1) {
        error =
            "symbol FlashDevice appears " + std::to_string(found.size()) + " times, expected once";
        return std::nullopt;
    }
    const auto& s = *found[0];
    // The index test also turns away reserved indices, such as that of absolute symbols, which
    // name no section.
    if (s.size != kDescriptorSize || s.shndx >= image.sections().size()) {
        error = "FlashDevice is not a record of " + std::to_string(kDescriptorSize) +
                " bytes in a section of the image";
        return std::nullopt;
    }
    const auto& section = image.sections()[s.shndx];
    const auto bytes = image.SectionBytes(section);
    // The first test keeps the subtraction in the second from wrapping. The entire record must lie
    // in the section's file bytes, so a NOBITS section, which has none, is refused.
    if (s.value < section.addr ||
        uint64_t{s.value} - section.addr + kDescriptorSize > bytes.size()) {
        error = "FlashDevice at " + Hex(s.value) + " runs past the file bytes of " + section.name;
        return std::nullopt;
    }
    return size_t{section.offset} + (s.value - section.addr) + kOffValEmpty;
}

// Works on a copy of the whole file, so `image` is left as it was and the result differs from it
// in one byte. An input that already holds the .FLM's value is refused, not passed through.
std::optional<std::vector<uint8_t>> FlmBytes(const ElfFile& image, std::string& error) {
    const auto at = ValEmptyFileOffset(image, error);
    if (!at) return std::nullopt;
    std::vector<uint8_t> bytes = image.bytes();
    const uint32_t word = ReadLe32(bytes, *at);
    if (word != ValEmptyOf(ImageForm::kElf)) {
        error =
            Expected("FlashDevice.valEmpty and its padding", word, ValEmptyOf(ImageForm::kElf)) +
            " (the ELF's)";
        return std::nullopt;
    }
    // The field is the first byte of the word read above, so 00 00 00 00 becomes FF 00 00 00 and
    // the padding stays zero.
    bytes[*at] = ValEmptyOf(ImageForm::kFlm);
    return bytes;
}

// Lists the start address of each sector. An entry's sectors run from its offset to the next
// entry's offset, or to the device size if the end mark comes next. A base of 0x10000000, a size
// of 0x10000 and the one entry (0x400, 0) give 0x10000000, 0x10000400 and so on. A malformed table
// gives an empty list and not the part read so far.
std::vector<uint32_t> WalkSectors(std::span<const uint8_t> d) {
    std::vector<uint32_t> starts;
    if (d.size() < kDescriptorSize) return {};
    const uint32_t base = ReadLe32(d, kOffDevAdr);
    const uint32_t size = ReadLe32(d, kOffSzDev);
    for (size_t i = 0; i < kSectorEntries; i++) {
        const size_t at = kOffSectors + 8 * i;
        const uint32_t sz = ReadLe32(d, at);
        const uint32_t offset = ReadLe32(d, at + 4);
        if (sz == kSectorEnd && offset == kSectorEnd) return starts;
        // A size of zero would make the division below fail and the loop stand still.
        if (sz == 0) return {};
        uint32_t limit = size;
        // at + 12 is the offset word of the following entry. The last entry has none, and reading
        // there would run past the record.
        if (i + 1 < kSectorEntries) {
            const uint32_t next = ReadLe32(d, at + 12);
            if (next != kSectorEnd) limit = next;
        }
        // Offsets must rise from entry to entry and stay within the device size, so a table that
        // is out of order is refused.
        if (limit <= offset || limit > size) return {};
        // A host allocates one entry per sector; a table that claims more sectors than a
        // flash of this family could hold is not walked at all.
        if ((uint64_t{limit} - offset) / sz > kMaxWalkedSectors - starts.size()) return {};
        // The counter has 64 bits because adding `sz` to a 32-bit one could wrap round below
        // `limit` and keep the loop going.
        for (uint64_t a = offset; a < limit; a += sz) starts.push_back(base + uint32_t(a));
    }
    return {};  // no end mark
}

// Supplies the wording for CheckPositionIndependence's messages; a type without a case here is
// shown by its number, so it can still be looked up.
std::string ArmRelocationName(uint32_t type) {
    switch (type) {
        case 0:
            return "R_ARM_NONE";
        case 2:
            return "R_ARM_ABS32";
        case kRArmRel32:
            return "R_ARM_REL32";
        case 5:
            return "R_ARM_ABS16";
        case 8:
            return "R_ARM_ABS8";
        case kRArmThmCall:
            return "R_ARM_THM_CALL";
        case kRArmThmPc8:
            return "R_ARM_THM_PC8";
        case 25:
            return "R_ARM_BASE_PREL";
        case 26:
            return "R_ARM_GOT_BREL";
        case kRArmThmJump24:
            return "R_ARM_THM_JUMP24";
        case 42:
            return "R_ARM_PREL31";
        case 47:
            return "R_ARM_THM_MOVW_ABS_NC";
        case 48:
            return "R_ARM_THM_MOVT_ABS";
        case kRArmThmJump19:
            return "R_ARM_THM_JUMP19";
        case kRArmThmPc12:
            return "R_ARM_THM_PC12";
        case kRArmThmJump11:
            return "R_ARM_THM_JUMP11";
        case kRArmThmJump8:
            return "R_ARM_THM_JUMP8";
        default:
            return "relocation type " + std::to_string(type);
    }
}

}  // namespace flashalgo
