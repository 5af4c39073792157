// The layout checker on the built image, and on images broken on purpose: each check must be
// able to fail, or its silence on the real image proves nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/testing/run_process.h"
#include "flashalgo/tests/built_images.h"
#include "flashalgo/tools/layout_check.h"

namespace flashalgo {
namespace {

std::string Join(const Problems& problems) {
    std::string text;
    for (const auto& p : problems) text += "\n  " + p;
    return text;
}

bool Mentions(const Problems& problems, const std::string& text) {
    return std::any_of(problems.begin(), problems.end(),
                       [&](const std::string& p) { return p.find(text) != std::string::npos; });
}

TEST(FlashAlgoImage, PassesEveryLayoutCheck) {
    const auto problems = CheckFlashAlgo(Image(FLASHALGO_ELF), Image(FLASHALGO_RELOCS_ELF));
    EXPECT_TRUE(problems.empty()) << Join(problems);
}

TEST(FlashAlgoImage, GivesAHostWalkingTheSectorTable64SectorsOf1KB) {
    const auto& image = Image(FLASHALGO_ELF);
    const auto* dscr = image.FindSection("DevDscr");
    ASSERT_NE(dscr, nullptr);
    const auto sectors = WalkSectors(image.SectionBytes(*dscr));
    ASSERT_EQ(sectors.size(), 64u);
    EXPECT_EQ(sectors.front(), 0x10000000u);
    EXPECT_EQ(sectors[1], 0x10000400u);
    EXPECT_EQ(sectors.back(), 0x1000FC00u);
}

TEST(LayoutCheck, RejectsTheSourcesBuiltForACortexM3) {
    const auto problems = CheckImage(Image(FLASHALGO_BAD_THUMB2_ELF));
    EXPECT_TRUE(Mentions(problems, "32-bit Thumb-2 instruction")) << Join(problems);
    EXPECT_TRUE(Mentions(problems, "expected ARMv6-M")) << Join(problems);
}

TEST(LayoutCheck, RejectsATableOfPointersToTheImagesOwnData) {
    const auto problems = CheckPositionIndependence(Image(FLASHALGO_BAD_ABSREF_ELF),
                                                    Image(FLASHALGO_BAD_ABSREF_RELOCS_ELF));
    EXPECT_TRUE(Mentions(problems, "R_ARM_ABS32")) << Join(problems);
}

TEST(LayoutCheck, RejectsARelocatedLinkOfAnotherImage) {
    const auto problems =
        CheckPositionIndependence(Image(FLASHALGO_ELF), Image(FLASHALGO_BAD_ABSREF_RELOCS_ELF));
    EXPECT_TRUE(Mentions(problems, "differs from the image")) << Join(problems);
}

TEST(LayoutCheck, RejectsALinkThatKeptNoRelocations) {
    const auto problems = CheckPositionIndependence(Image(FLASHALGO_ELF), Image(FLASHALGO_ELF));
    EXPECT_TRUE(Mentions(problems, "--emit-relocs")) << Join(problems);
}

// Damage done to a copy of the built image's bytes, and what the checker must say about it.
struct Damage {
    const char* name;
    std::function<void(std::vector<uint8_t>&, const ElfFile&)> apply;
    const char* reported;
};

void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
    b.at(at) = static_cast<uint8_t>(v);
    b.at(at + 1) = static_cast<uint8_t>(v >> 8);
}

void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++)
        b.at(at + static_cast<size_t>(i)) = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t Get32(const std::vector<uint8_t>& b, size_t at) { return ReadLe32(b, at); }

std::vector<uint8_t>::iterator At(std::vector<uint8_t>& b, size_t at) {
    return b.begin() + static_cast<std::ptrdiff_t>(at);
}

size_t SectionHeader(const ElfFile& f, const char* name) {
    const auto* s = f.FindSection(name);
    EXPECT_NE(s, nullptr) << name;
    return f.header().shoff + (s != nullptr ? s->index : 0) * 40u;
}

size_t SectionData(const ElfFile& f, const char* name) {
    const auto* s = f.FindSection(name);
    EXPECT_NE(s, nullptr) << name;
    return s != nullptr ? s->offset : 0;
}

// File offset of the symbol table entry of `name`.
size_t SymbolEntry(const ElfFile& f, const char* name) {
    const auto* symtab = f.FindSection(".symtab");
    const auto& symbols = f.symbols();
    for (size_t i = 0; i < symbols.size(); i++) {
        if (symbols[i].name == name) return symtab->offset + i * 16;
    }
    ADD_FAILURE() << "no symbol " << name;
    return 0;
}

size_t FileOffsetOf(const ElfFile& f, const char* symbol) {
    const auto* code = f.FindSection("PrgCode");
    const auto& s = *f.FindSymbols(symbol).at(0);
    return code->offset + ((s.value & ~1u) - code->addr);
}

size_t Descriptor(const ElfFile& f, size_t field) { return SectionData(f, "DevDscr") + field; }

const Damage kDamage[] = {
    {"EntryPointNotZero", [](auto& b, auto&) { Put32(b, 24, 4); }, "entry point"},
    {"HardFloatAbi", [](auto& b, auto&) { Put32(b, 36, (Get32(b, 36) & ~0x200u) | 0x400u); },
     "soft-float"},
    {"EabiVersion4", [](auto& b, auto&) { Put32(b, 36, 0x04000200); }, "EABI version"},
    {"BigEndian", [](auto& b, auto&) { b[5] = 2; }, "little-endian"},
    {"SixtyFourBitClass", [](auto& b, auto&) { b[4] = 2; }, "32-bit"},
    {"MachineNotArm", [](auto& b, auto&) { Put16(b, 18, 3); }, "machine"},
    {"SharedObject", [](auto& b, auto&) { Put16(b, 16, 3); }, "ELF type"},
    {"DevNameText", [](auto& b, auto& f) { b[Descriptor(f, 2)] = 'q'; }, "DevName"},
    {"DevNameFillNotZero", [](auto& b, auto& f) { b[Descriptor(f, 2 + 127)] = 'x'; }, "DevName"},
    {"DevTypeNotOnchip", [](auto& b, auto& f) { Put16(b, Descriptor(f, 130), 2); }, "DevType"},
    {"DevAdr", [](auto& b, auto& f) { Put32(b, Descriptor(f, 132), 0x08000000); }, "DevAdr"},
    {"ValEmptyFF", [](auto& b, auto& f) { b[Descriptor(f, 148)] = 0xFF; }, "valEmpty"},
    {"PaddingAfterValEmpty", [](auto& b, auto& f) { b[Descriptor(f, 151)] = 1; }, "padding"},
    {"ToProgMovedUp",
     [](auto& b, auto& f) {
         Put32(b, Descriptor(f, 152), 0);
         Put32(b, Descriptor(f, 148), 500u << 8);
     },
     "toProg"},
    {"ToErase", [](auto& b, auto& f) { Put32(b, Descriptor(f, 156), 5000); }, "toErase"},
    {"SectorSize2K", [](auto& b, auto& f) { Put32(b, Descriptor(f, 160), 0x800); },
     "sectors[0].szSector"},
    {"EndMarkMissing",
     [](auto& b, auto& f) {
         Put32(b, Descriptor(f, 168), 0);
         Put32(b, Descriptor(f, 172), 0);
     },
     "end mark"},
    {"EntryAfterEndMark", [](auto& b, auto& f) { Put32(b, Descriptor(f, 160 + 8 * 300), 0x400); },
     "after the end mark"},
    {"CodeSegmentNotWritable", [](auto& b, auto& f) { Put32(b, f.header().phoff + 24, 5); },
     "first segment flags"},
    {"DescriptorSegmentWritable", [](auto& b, auto& f) { Put32(b, f.header().phoff + 32 + 24, 6); },
     "second segment flags"},
    {"GapBeforePrgData",
     [](auto& b, auto& f) {
         const size_t h = SectionHeader(f, "PrgData");
         Put32(b, h + 12, Get32(b, h + 12) + 4);
     },
     "PrgData address"},
    {"PrgDataNobits", [](auto& b, auto& f) { Put32(b, SectionHeader(f, "PrgData") + 4, 8); },
     "PROGBITS"},
    {"DevDscrWritable", [](auto& b, auto& f) { Put32(b, SectionHeader(f, "DevDscr") + 8, 3); },
     "DevDscr flags"},
    {"ExtraAllocatedSection",
     [](auto& b, auto& f) { Put32(b, SectionHeader(f, ".ARM.attributes") + 8, 2); },
     "allocated sections"},
    {"InitLocal",
     [](auto& b, auto& f) {
         const size_t e = SymbolEntry(f, "Init") + 12;
         b[e] = static_cast<uint8_t>(b[e] & 0x0F);
     },
     "Init binding"},
    {"ProgramPageAnObject",
     [](auto& b, auto& f) {
         const size_t e = SymbolEntry(f, "ProgramPage") + 12;
         b[e] = static_cast<uint8_t>((b[e] & 0xF0) | 1);
     },
     "ProgramPage type"},
    {"EraseSectorArmAddress",
     [](auto& b, auto& f) {
         const size_t e = SymbolEntry(f, "EraseSector") + 4;
         Put32(b, e, Get32(b, e) & ~1u);
     },
     "Thumb address"},
    {"FlashDeviceShort",
     [](auto& b, auto& f) { Put32(b, SymbolEntry(f, "FlashDevice") + 8, 4255); },
     "FlashDevice size"},
    {"CheckPageWordRenamed",
     [](auto& b, auto& f) {
         const auto* strtab = f.FindSection(".strtab");
         const auto it =
             std::search(At(b, strtab->offset), At(b, strtab->offset + strtab->size),
                         std::begin("Check_Page_Word"), std::end("Check_Page_Word") - 1);
         it[14] = 'X';
     },
     "Check_Page_Word appears 0 times"},
    {"MovWInInit",
     [](auto& b, auto& f) {
         const size_t at = FileOffsetOf(f, "Init");
         Put16(b, at, 0xF04F);  // mov.w r0, #1
         Put16(b, at + 2, 0x0001);
     },
     "32-bit Thumb-2 instruction f04f 0001"},
    {"ItBlockInUnInit", [](auto& b, auto& f) { Put16(b, FileOffsetOf(f, "UnInit"), 0xBF08); },
     "IT instruction"},
    {"CbzInEraseSector", [](auto& b, auto& f) { Put16(b, FileOffsetOf(f, "EraseSector"), 0xB108); },
     "CBZ/CBNZ instruction"},
    {"ArmStateMappingSymbol",
     [](auto& b, auto& f) {
         const auto* strtab = f.FindSection(".strtab");
         const char mark[] = "$t";
         const auto it = std::search(At(b, strtab->offset), At(b, strtab->offset + strtab->size),
                                     mark, mark + sizeof mark);
         it[1] = 'a';
     },
     "Arm-state code"},
    // Headers and symbols that point the instruction walk outside the file's bytes: each once
    // made the checker read past its buffer.
    {"PrgCodeAddressMovedUp",
     [](auto& b, auto& f) { Put32(b, SectionHeader(f, "PrgCode") + 12, 0x100); },
     "lies outside PrgCode"},
    {"PrgCodeNobits", [](auto& b, auto& f) { Put32(b, SectionHeader(f, "PrgCode") + 4, 8); },
     "bytes of code but the file holds 0"},
    {"MappingSymbolBeyondTheCode",
     [](auto& b, auto& f) {
         const auto& symbols = f.symbols();
         const auto it = std::find_if(symbols.begin(), symbols.end(),
                                      [](const ElfSymbol& s) { return s.name.starts_with("$t"); });
         ASSERT_NE(it, symbols.end());
         const auto index = static_cast<size_t>(it - symbols.begin());
         Put32(b, f.FindSection(".symtab")->offset + index * 16 + 4, 0x10000);
     },
     "lies outside PrgCode"},
    // A table whose first sector is one byte long over a device of 4 GB: a host would list
    // four thousand million sectors.
    {"SectorTableOfFourGigabytes",
     [](auto& b, auto& f) {
         Put32(b, Descriptor(f, 136), 0xFFFFFFFF);
         Put32(b, Descriptor(f, 160), 1);
     },
     "a host walking the sector table finds 0 sectors"},
    {"AttributesSayArmv7",
     [](auto& b, auto& f) {
         const size_t begin = SectionData(f, ".ARM.attributes");
         const uint8_t arch[] = {0x06, 0x0C};  // Tag_CPU_arch: v6S-M
         const auto it = std::search(At(b, begin), b.end(), arch, arch + 2);
         it[1] = 0x0A;
     },
     "CPU architecture 10"},
};

std::string DamageName(const testing::TestParamInfo<Damage>& param) { return param.param.name; }

class LayoutCheckDamage : public ::testing::TestWithParam<Damage> {};

TEST_P(LayoutCheckDamage, ReportsIt) {
    const auto& original = Image(FLASHALGO_ELF);
    auto bytes = original.bytes();
    GetParam().apply(bytes, original);
    ASSERT_NE(bytes, original.bytes()) << "the damage changed nothing";

    std::string error;
    const auto damaged = ElfFile::Parse(bytes, error);
    const Problems problems = damaged ? CheckImage(*damaged) : Problems{error};
    EXPECT_TRUE(Mentions(problems, GetParam().reported))
        << "expected a problem mentioning \"" << GetParam().reported
        << "\", got:" << Join(problems);
}

INSTANTIATE_TEST_SUITE_P(Image, LayoutCheckDamage, ::testing::ValuesIn(kDamage), DamageName);

// The .FLM differs from the image and its link in valEmpty alone, and each form is held to its
// own value there.
TEST(FlmForm, HoldsEachFormToItsValEmptyAndTheFlmToTheLinkInEveryOtherByte) {
    const auto& elf = Image(FLASHALGO_ELF);
    const auto& relocs = Image(FLASHALGO_RELOCS_ELF);
    std::string error;
    const auto flm_bytes = FlmBytes(elf, error);
    ASSERT_TRUE(flm_bytes) << error;
    const auto flm = ElfFile::Parse(*flm_bytes, error);
    ASSERT_TRUE(flm) << error;
    const auto at = ValEmptyFileOffset(elf, error);
    ASSERT_TRUE(at) << error;
    EXPECT_EQ(elf.bytes().at(*at), 0x00);
    EXPECT_EQ(flm->bytes().at(*at), 0xFF);

    auto problems = CheckFlashAlgo(*flm, relocs, ImageForm::kFlm);
    EXPECT_TRUE(problems.empty()) << Join(problems);
    problems = CheckImage(*flm, ImageForm::kElf);
    EXPECT_TRUE(Mentions(problems,
                         "valEmpty and its padding is 0xff, expected 0x0 (the .FLM's "
                         "value: check an .FLM with --flm)"))
        << Join(problems);
    problems = CheckImage(elf, ImageForm::kFlm);
    EXPECT_TRUE(Mentions(problems,
                         "valEmpty and its padding is 0x0, expected 0xff (the ELF's "
                         "value: this is no .FLM)"))
        << Join(problems);

    // Any other byte of the record differing from the link is no .FLM of it.
    for (const size_t other : {*at + 1, *at - 4, *at + 4}) {
        SCOPED_TRACE(other);
        auto bytes = *flm_bytes;
        bytes.at(other) ^= 0x01;
        const auto changed = ElfFile::Parse(bytes, error);
        ASSERT_TRUE(changed) << error;
        problems = CheckPositionIndependence(*changed, relocs, ImageForm::kFlm);
        EXPECT_TRUE(Mentions(problems, "the --emit-relocs link differs from the image in DevDscr"))
            << Join(problems);
    }
}

// A folder of the test's own, removed afterwards.
class ScratchDir {
public:
    ScratchDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "flashalgo_test_XXXXXX").string();
        path_ = mkdtemp(pattern.data());
    }
    ~ScratchDir() { std::filesystem::remove_all(path_); }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// The checker run as a process on inputs that are not regular files, in either place: each is
// refused at once by name. A FIFO without a writer would hold the open for good, a device
// would feed the read without end; the bound on the run catches the first.
TEST(FlashAlgoCheckCommand, RefusesAnInputThatIsNotARegularFile) {
    ScratchDir dir;
    const std::string fifo = dir / "fifo.elf";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string zero = dir / "zero.bin";
    std::filesystem::create_symlink("/dev/zero", zero);
    std::filesystem::create_directory(dir / "null");
    const std::string null = dir / "null/zero.bin";
    std::filesystem::create_symlink("/dev/null", null);
    const std::string folder = dir / "folder.elf";
    std::filesystem::create_directory(folder);

    for (const std::string& input : {fifo, zero, null, folder}) {
        for (const bool as_image : {true, false}) {
            SCOPED_TRACE(input + (as_image ? " as IMAGE" : " as RELOCS"));
            quell::testing::ProcessOptions options;
            options.timeout = std::chrono::seconds(20);
            const auto result =
                quell::testing::RunProcess({FLASHALGO_CHECK_PATH, as_image ? input : FLASHALGO_ELF,
                                            as_image ? FLASHALGO_RELOCS_ELF : input},
                                           options);
            EXPECT_FALSE(result.timed_out);
            EXPECT_EQ(result.exit_code, 2);
            EXPECT_EQ(result.err, input + ": not a regular file\n");
            EXPECT_EQ(result.out, "");
        }
    }
}

// The .FLM through --flm, as the installed checker is run on the shipped files.
TEST(FlashAlgoCheckCommand, TakesTheFlmThroughFlmAndHoldsEachFormToItsValEmpty) {
    ScratchDir dir;
    std::string error;
    const auto flm_bytes = FlmBytes(Image(FLASHALGO_ELF), error);
    ASSERT_TRUE(flm_bytes) << error;
    const std::string flm = dir / "QUELLARD.FLM";
    std::ofstream(flm, std::ios::binary)
        .write(reinterpret_cast<const char*>(flm_bytes->data()),
               static_cast<std::streamsize>(flm_bytes->size()));
    const std::string elf = FLASHALGO_ELF;
    const std::string relocs = FLASHALGO_RELOCS_ELF;
    const struct {
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string err;
    } cases[] = {
        {{"--flm", flm, relocs},
         0,
         flm + ": layout, instruction set and position independence OK\n",
         ""},
        {{elf, relocs}, 0, elf + ": layout, instruction set and position independence OK\n", ""},
        {{flm, relocs},
         2,
         flm +
             ": FlashDevice.valEmpty and its padding is 0xff, expected 0x0 (the .FLM's value: "
             "check an .FLM with --flm)\n" +
             flm + ": the --emit-relocs link differs from the image in DevDscr\n",
         ""},
        {{"--flm", elf, relocs},
         2,
         elf + ": FlashDevice.valEmpty and its padding is 0x0, expected 0xff (the ELF's value: "
               "this is no .FLM)\n",
         ""},
        {{"--flm", flm}, 1, "", "usage: "},
        {{"--flm", flm, relocs, elf}, 1, "", "usage: "},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv{FLASHALGO_CHECK_PATH};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(c.args.front() + " " + c.args.back());
        const auto r = quell::testing::RunProcess(argv);
        EXPECT_EQ(r.exit_code, c.status);
        EXPECT_EQ(r.out, c.out);
        // A usage error names the form the check takes; a check's findings go to the output.
        EXPECT_EQ(r.err.empty(), c.err.empty()) << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        if (c.status == 1) {
            EXPECT_NE(r.err.find("[--flm] IMAGE IMAGE.relocs.elf"), std::string::npos) << r.err;
        }
    }
}

// The size bound: a file of exactly the limit is read and parsed (and found to be no ELF), one
// byte more is refused before anything is read.
TEST(ElfFileLoad, ReadsAFileUpToTheLimitAndRefusesALargerOne) {
    ScratchDir dir;
    const std::vector<std::pair<size_t, std::string>> cases = {
        {ElfFile::kMaxFileSize, ": no ELF magic"},
        {ElfFile::kMaxFileSize + 1, ": larger than 16 MB"},
    };
    for (const auto& [size, error_after_path] : cases) {
        SCOPED_TRACE(size);
        const std::string path = dir / "large.elf";
        std::ofstream(path).close();  // empty, then sparse up to the size
        std::filesystem::resize_file(path, size);
        std::string error;
        EXPECT_FALSE(ElfFile::Load(path, error).has_value());
        EXPECT_EQ(error, path + error_after_path);
    }
}

}  // namespace
}  // namespace flashalgo
