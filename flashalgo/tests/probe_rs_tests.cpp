// The probe-rs target description, read back with a YAML parser and held against the built
// image: every field against the ELF's sections, symbols and FlashDevice record, and the
// algorithm it carries run on the emulated Cortex-M0 from the description's own bytes. Then the
// generator itself, on images broken the ways a host would trip over.
#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/testing/run_process.h"
#include "common/testing/temp_dir.h"
#include "flashalgo/tests/built_images.h"
#include "flashalgo/tests/emulator_host.h"
#include "flashalgo/tests/flash_model.h"
#include "flashalgo/tests/loadable_elf.h"
#include "flashalgo/tools/layout_check.h"
#include "flashalgo/tools/probe_rs_description.h"

namespace flashalgo {

namespace {

// The FlashDevice fields the description is made from, at their offsets in the record.
constexpr size_t kRecordSize = 4256;
constexpr size_t kOffDevName = 2;
constexpr size_t kOffDevAdr = 132;
constexpr size_t kOffSzDev = 136;
constexpr size_t kOffSzPage = 140;
constexpr size_t kOffToProg = 152;
constexpr size_t kOffToErase = 156;
constexpr size_t kOffSectors = 160;
constexpr uint32_t kSectorEnd = 0xFFFFFFFF;

// Each entry-point field of the description and the symbol a CMSIS host would call instead.
struct EntryField {
    const char* key;
    const char* symbol;
};
constexpr EntryField kEntryFields[] = {{"pc_init", "Init"},
                                       {"pc_uninit", "UnInit"},
                                       {"pc_program_page", "ProgramPage"},
                                       {"pc_erase_sector", "EraseSector"},
                                       {"pc_erase_all", "EraseChip"}};

const YAML::Node& Description() {
    static const YAML::Node root = YAML::LoadFile(FLASHALGO_PROBE_RS_YAML);
    return root;
}

YAML::Node Algorithm() { return Description()["flash_algorithms"][0]; }
YAML::Node Variant() { return Description()["variants"][0]; }

template <typename T = uint64_t>
T Number(const YAML::Node& node) {
    return node.as<T>();
}

// Strict: a length in whole quads, padding only at the end, nothing outside the alphabet.
std::optional<std::vector<uint8_t>> DecodeBase64(const std::string& text) {
    if (text.size() % 4 != 0) return std::nullopt;
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < text.size(); i += 4) {
        size_t pad = 0;
        if (i + 4 == text.size()) pad = text[i + 3] != '=' ? 0 : text[i + 2] != '=' ? 1 : 2;
        uint32_t group = 0;
        for (size_t j = 0; j < 4; j++) {
            const int v = j >= 4 - pad ? 0 : value(text[i + j]);
            if (v < 0) return std::nullopt;
            group = group << 6 | static_cast<uint32_t>(v);
        }
        bytes.push_back(static_cast<uint8_t>(group >> 16));
        if (pad < 2) bytes.push_back(static_cast<uint8_t>(group >> 8));
        if (pad < 1) bytes.push_back(static_cast<uint8_t>(group));
    }
    return bytes;
}

std::vector<uint8_t> Instructions() {
    auto bytes = DecodeBase64(Algorithm()["instructions"].as<std::string>());
    if (!bytes) {
        ADD_FAILURE() << "instructions are not base64";
        return {};
    }
    return *bytes;
}

const ElfFile& BuiltImage() { return Image(FLASHALGO_ELF); }

const ElfSection& SectionOf(const ElfFile& image, const char* name) {
    static const ElfSection kMissing;
    const auto* s = image.FindSection(name);
    if (s == nullptr) ADD_FAILURE() << "the image has no section " << name;
    return s != nullptr ? *s : kMissing;
}

const ElfSymbol& SymbolOf(const ElfFile& image, const char* name) {
    static const ElfSymbol kMissing;
    const auto found = image.FindSymbols(name);
    if (found.size() != 1) ADD_FAILURE() << name << " appears " << found.size() << " times";
    return found.size() == 1 ? *found.front() : kMissing;
}

// The FlashDevice record as a CMSIS host reads it from the file.
std::span<const uint8_t> Record(const ElfFile& image) {
    const auto& s = SymbolOf(image, "FlashDevice");
    if (s.shndx >= image.sections().size()) return {};
    const auto& section = image.sections()[s.shndx];
    const auto bytes = image.SectionBytes(section);
    if (s.value < section.addr || s.value - section.addr + kRecordSize > bytes.size()) {
        ADD_FAILURE() << "FlashDevice lies outside " << section.name;
        return {};
    }
    return bytes.subspan(s.value - section.addr, kRecordSize);
}

// --- The files beside flashalgo.elf -----------------------------------------------------------

std::vector<uint8_t> FileBytes(const char* path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << "cannot open " << path;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// --- Every field against the image ------------------------------------------------------------

TEST(ProbeRsDescription, NamesOneArmv6mCoreThatItsMemoryAndItsAlgorithmUse) {
    // The image was built for the architecture the description names.
    std::string error;
    const auto attributes = ParseArmAttributes(
        BuiltImage().SectionBytes(SectionOf(BuiltImage(), ".ARM.attributes")), error);
    ASSERT_TRUE(attributes) << error;
    EXPECT_TRUE(attributes->cpu_arch == 11 || attributes->cpu_arch == 12);  // ARMv6-M, ARMv6S-M

    ASSERT_EQ(Description()["variants"].size(), 1u);
    const auto cores = Variant()["cores"];
    ASSERT_EQ(cores.size(), 1u);
    const auto core = cores[0];
    EXPECT_EQ(core["type"].as<std::string>(), "armv6m");
    EXPECT_EQ(core["core_access_options"].Tag(), "!Arm");
    EXPECT_EQ(core["core_access_options"]["ap"].Tag(), "!v1");
    EXPECT_EQ(Number(core["core_access_options"]["ap"]), 0u);
    const auto name = core["name"].as<std::string>();

    for (const auto& region : Variant()["memory_map"]) {
        SCOPED_TRACE(region.Tag());
        ASSERT_EQ(region["cores"].size(), 1u);
        EXPECT_EQ(region["cores"][0].as<std::string>(), name);
    }
    ASSERT_EQ(Description()["flash_algorithms"].size(), 1u);
    ASSERT_EQ(Algorithm()["cores"].size(), 1u);
    EXPECT_EQ(Algorithm()["cores"][0].as<std::string>(), name);
    EXPECT_TRUE(Algorithm()["default"].as<bool>());
    ASSERT_EQ(Variant()["flash_algorithms"].size(), 1u);
    EXPECT_EQ(Variant()["flash_algorithms"][0].as<std::string>(),
              Algorithm()["name"].as<std::string>());
}

TEST(ProbeRsDescription, CarriesPrgCodeThenPrgDataAsItsInstructions) {
    const auto& code = SectionOf(BuiltImage(), "PrgCode");
    const auto& data = SectionOf(BuiltImage(), "PrgData");
    std::vector<uint8_t> loaded;
    for (const auto* s : {&code, &data}) {
        const auto bytes = BuiltImage().SectionBytes(*s);
        loaded.insert(loaded.end(), bytes.begin(), bytes.end());
    }
    ASSERT_FALSE(loaded.empty());
    EXPECT_EQ(Instructions(), loaded);
    EXPECT_EQ(Number(Algorithm()["data_section_offset"]), data.addr - code.addr);
}

TEST(ProbeRsDescription, PointsEachEntryAtItsSymbolCountedFromPrgCode) {
    const auto& code = SectionOf(BuiltImage(), "PrgCode");
    for (const auto& f : kEntryFields) {
        SCOPED_TRACE(f.key);
        const auto& symbol = SymbolOf(BuiltImage(), f.symbol);
        // The symbol carries the Thumb bit, and so must the offset a host jumps to.
        ASSERT_EQ(symbol.value & 1u, 1u);
        EXPECT_EQ(Number(Algorithm()[f.key]), symbol.value - code.addr);
    }
}

TEST(ProbeRsDescription, TakesTheFlashGeometryTimeoutsAndNameFromFlashDevice) {
    const auto record = Record(BuiltImage());
    ASSERT_EQ(record.size(), kRecordSize);
    const uint64_t start = ReadLe32(record, kOffDevAdr);
    const uint64_t end = start + ReadLe32(record, kOffSzDev);
    const auto props = Algorithm()["flash_properties"];

    EXPECT_EQ(Number(props["address_range"]["start"]), start);
    EXPECT_EQ(Number(props["address_range"]["end"]), end);
    EXPECT_EQ(Number(props["page_size"]), ReadLe32(record, kOffSzPage));
    EXPECT_EQ(Number(props["program_page_timeout"]), ReadLe32(record, kOffToProg));
    EXPECT_EQ(Number(props["erase_sector_timeout"]), ReadLe32(record, kOffToErase));
    const auto* name = reinterpret_cast<const char*>(record.data() + kOffDevName);
    EXPECT_EQ(Algorithm()["description"].as<std::string>(),
              std::string(name, strnlen(name, kOffDevAdr - kOffDevName)));

    // The variant's flash is the algorithm's.
    bool found = false;
    for (const auto& region : Variant()["memory_map"]) {
        if (region.Tag() != "!Nvm") continue;
        EXPECT_FALSE(found) << "more than one flash region";
        found = true;
        EXPECT_EQ(Number(region["range"]["start"]), start);
        EXPECT_EQ(Number(region["range"]["end"]), end);
    }
    EXPECT_TRUE(found) << "no !Nvm region";
}

TEST(ProbeRsDescription, GivesTheSectorRunsOfTheDescriptorInItsOwnOrder) {
    const auto record = Record(BuiltImage());
    ASSERT_EQ(record.size(), kRecordSize);
    std::vector<std::pair<uint64_t, uint64_t>> runs;  // size, offset
    for (size_t at = kOffSectors; at + 8 <= kRecordSize; at += 8) {
        const uint32_t size = ReadLe32(record, at);
        const uint32_t offset = ReadLe32(record, at + 4);
        if (size == kSectorEnd && offset == kSectorEnd) break;
        runs.emplace_back(size, offset);
    }
    std::vector<std::pair<uint64_t, uint64_t>> described;
    for (const auto& s : Algorithm()["flash_properties"]["sectors"]) {
        described.emplace_back(Number(s["size"]), Number(s["address"]));
    }
    EXPECT_EQ(described, runs);

    // And a host that expands the runs over the flash finds the sectors the CMSIS walk finds.
    const auto props = Algorithm()["flash_properties"];
    const uint64_t start = Number(props["address_range"]["start"]);
    const uint64_t end = Number(props["address_range"]["end"]);
    std::vector<uint32_t> expanded;
    for (size_t i = 0; i < described.size(); i++) {
        const uint64_t limit = i + 1 < described.size() ? start + described[i + 1].second : end;
        ASSERT_GT(described[i].first, 0u);
        for (uint64_t a = start + described[i].second; a < limit; a += described[i].first) {
            expanded.push_back(static_cast<uint32_t>(a));
        }
    }
    const auto walked = WalkSectors(record);
    ASSERT_FALSE(walked.empty());
    EXPECT_EQ(expanded, walked);
}

TEST(ProbeRsDescription, OffersTheRamRegionTheBuildWasConfiguredWith) {
    std::string error;
    const auto ram = ParseRamRange(FLASHALGO_RAM_START, FLASHALGO_RAM_SIZE, error);
    ASSERT_TRUE(ram) << error;
    std::vector<YAML::Node> regions;
    for (const auto& region : Variant()["memory_map"]) {
        if (region.Tag() == "!Ram") regions.push_back(region);
    }
    ASSERT_EQ(regions.size(), 1u);
    EXPECT_EQ(Number(regions[0]["range"]["start"]), ram->start);
    EXPECT_EQ(Number(regions[0]["range"]["end"]), uint64_t{ram->start} + ram->size);
}

// --- The algorithm the description carries, run ---------------------------------------------

constexpr uint32_t kLoadBases[] = {0x20000000, 0x20004C04};

std::string LoadAddressName(const testing::TestParamInfo<uint32_t>& param) {
    char name[16];
    std::snprintf(name, sizeof name, "0x%08X", param.param);
    return name;
}

std::string Join(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& l : lines) text += "\n  " + l;
    return text;
}

class ProbeRsAlgorithm : public ::testing::TestWithParam<uint32_t> {
protected:
    void SetUp() override {
        instructions_ = Instructions();
        ASSERT_FALSE(instructions_.empty());
        const auto data_offset = Number<uint32_t>(Algorithm()["data_section_offset"]);
        std::vector<LoadableEntry> entries;
        for (const auto& f : kEntryFields) {
            entries.push_back({f.symbol, Number<uint32_t>(Algorithm()[f.key])});
        }
        std::string error;
        auto image = ElfFile::Parse(LoadableElf(instructions_, data_offset, entries), error);
        ASSERT_TRUE(image) << error;
        image_ = std::move(*image);
        host_ = EmulatedHost::Create(image_, GetParam(), flash_, error);
        ASSERT_NE(host_, nullptr) << error;

        const auto props = Algorithm()["flash_properties"];
        flash_start_ = Number<uint32_t>(props["address_range"]["start"]);
        flash_end_ = Number<uint32_t>(props["address_range"]["end"]);
        page_size_ = Number<uint32_t>(props["page_size"]);
        const auto erased = Number<uint32_t>(props["erased_byte_value"]);
        ASSERT_LE(erased, 0xFFu);
        erased_word_ = erased * 0x01010101u;
        const auto last_run = props["sectors"][props["sectors"].size() - 1];
        const uint32_t run_start = flash_start_ + Number<uint32_t>(last_run["address"]);
        const auto sector = Number<uint32_t>(last_run["size"]);
        ASSERT_GT(sector, 0u);
        last_sector_ = run_start + (flash_end_ - run_start) / sector * sector - sector;
        sector_size_ = sector;
    }

    void TearDown() override {
        EXPECT_TRUE(flash_.violations().empty()) << Join(flash_.violations());
    }

    uint32_t Call(std::string_view entry, std::initializer_list<uint32_t> args = {}) {
        const auto r = host_->Call(entry, args);
        EXPECT_TRUE(r.ok()) << entry << ": " << r.Describe();
        return r.r0;
    }

    std::vector<uint32_t> MainWords(uint32_t from, uint32_t to) const {
        std::vector<uint32_t> words;
        for (uint32_t a = from; a < to; a += 4) words.push_back(flash_.MainWord(a));
        return words;
    }

    std::vector<uint8_t> instructions_;
    ElfFile image_;
    FlashModel flash_;
    std::unique_ptr<EmulatedHost> host_;
    uint32_t flash_start_ = 0, flash_end_ = 0, page_size_ = 0, erased_word_ = 0;
    uint32_t last_sector_ = 0, sector_size_ = 0;
};

INSTANTIATE_TEST_SUITE_P(LoadedAt, ProbeRsAlgorithm, ::testing::ValuesIn(kLoadBases),
                         LoadAddressName);

TEST_P(ProbeRsAlgorithm, ErasesASectorToTheErasedByteValueThenProgramsAndVerifiesOnePage) {
    // Written words that only an erase clears, so the erase shows.
    flash_.FillMain(0);
    ASSERT_NE(erased_word_, 0u);

    EXPECT_EQ(Call("Init", {flash_start_, 0, 1}), 0u);
    EXPECT_EQ(Call("EraseSector", {last_sector_}), 0u);
    EXPECT_EQ(Call("UnInit", {1}), 0u);
    EXPECT_EQ(MainWords(last_sector_, last_sector_ + sector_size_),
              std::vector<uint32_t>(sector_size_ / 4, erased_word_));
    EXPECT_EQ(MainWords(flash_start_, last_sector_),
              std::vector<uint32_t>((last_sector_ - flash_start_) / 4, 0));

    // One page from the host's buffer, read back as a host verifies it.
    std::vector<uint8_t> page(page_size_);
    for (size_t i = 0; i < page.size(); i++) page[i] = static_cast<uint8_t>(i * 7 + 0x5A);
    host_->WriteRam(ram::kBuffer, page);
    EXPECT_EQ(Call("Init", {flash_start_, 0, 2}), 0u);
    EXPECT_EQ(Call("ProgramPage", {last_sector_, page_size_, ram::kBuffer}), 0u);
    EXPECT_EQ(Call("UnInit", {2}), 0u);
    std::vector<uint8_t> read_back;
    for (const uint32_t word : MainWords(last_sector_, last_sector_ + page_size_)) {
        for (int shift = 0; shift < 32; shift += 8) {
            read_back.push_back(static_cast<uint8_t>(word >> shift));
        }
    }
    EXPECT_EQ(read_back, page);
}

TEST_P(ProbeRsAlgorithm, EraseAllLeavesTheWholeFlashReadingTheErasedByteValue) {
    flash_.FillMain(0);
    EXPECT_EQ(Call("Init", {flash_start_, 0, 1}), 0u);
    EXPECT_EQ(Call("EraseChip"), 0u);
    EXPECT_EQ(Call("UnInit", {1}), 0u);
    EXPECT_EQ(MainWords(flash_start_, flash_end_),
              std::vector<uint32_t>((flash_end_ - flash_start_) / 4, erased_word_));
}

TEST_P(ProbeRsAlgorithm, FitsTheRamRegionWithTheStackItUsesAndAPageBuffer) {
    std::vector<uint8_t> page(page_size_, 0x3C);
    host_->WriteRam(ram::kBuffer, page);
    Call("Init", {flash_start_, 0, 1});
    Call("EraseSector", {flash_start_});
    Call("EraseChip");
    Call("UnInit", {1});
    Call("Init", {flash_start_, 0, 2});
    Call("ProgramPage", {flash_start_, page_size_, ram::kBuffer});
    Call("UnInit", {2});

    std::string error;
    const auto ram = ParseRamRange(FLASHALGO_RAM_START, FLASHALGO_RAM_SIZE, error);
    ASSERT_TRUE(ram) << error;
    EXPECT_GT(host_->max_stack_used(), 0u);
    EXPECT_LE(instructions_.size() + host_->max_stack_used() + page_size_, ram->size)
        << "FLASHALGO_RAM_SIZE cannot hold the algorithm, its stack and one page";
}

// --- The generator on images a host would trip over -------------------------------------------

void PutLe32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; i++) bytes.at(at + static_cast<size_t>(i)) = uint8_t(value >> (8 * i));
}

// Where things of the built image lie in its file, to break them there.
size_t SymbolEntry(const ElfFile& image, const char* name) {
    const auto& symtab = SectionOf(image, ".symtab");
    for (size_t i = 0; i < image.symbols().size(); i++) {
        if (image.symbols()[i].name == name) return symtab.offset + 16 * i;
    }
    ADD_FAILURE() << "no symbol " << name;
    return 0;
}

size_t SectionHeader(const ElfFile& image, const char* name) {
    return image.header().shoff + 40 * SectionOf(image, name).index;
}

size_t RecordAt(const ElfFile& image) {
    const auto& s = SymbolOf(image, "FlashDevice");
    const auto& section = image.sections().at(s.shndx);
    return section.offset + (s.value - section.addr);
}

struct BrokenImage {
    const char* name;
    std::function<void(const ElfFile&, std::vector<uint8_t>&)> breakIt;
    const char* error;
};

const BrokenImage kBrokenImages[] = {
    {"AnEntryPointMissing",
     [](const ElfFile& f, std::vector<uint8_t>& b) {
         const uint32_t name = ReadLe32(b, SymbolEntry(f, "EraseChip"));
         b.at(SectionOf(f, ".strtab").offset + name) = 'X';
     },
     "EraseChip appears 0 times"},
    {"AnEntryPointWithoutItsThumbBit",
     [](const ElfFile& f, std::vector<uint8_t>& b) {
         const size_t at = SymbolEntry(f, "ProgramPage") + 4;
         PutLe32(b, at, ReadLe32(b, at) & ~1u);
     },
     "is not Thumb code"},
    {"AnEntryPointPastPrgCode",
     [](const ElfFile& f, std::vector<uint8_t>& b) {
         PutLe32(b, SymbolEntry(f, "Init") + 4, SectionOf(f, "PrgCode").end() + 1);
     },
     "lies outside PrgCode"},
    {"PrgDataAwayFromPrgCode",
     [](const ElfFile& f, std::vector<uint8_t>& b) {
         PutLe32(b, SectionHeader(f, "PrgData") + 12, SectionOf(f, "PrgData").addr + 4);
     },
     "not right after PrgCode"},
    {"FlashDeviceRunningPastItsSection",
     [](const ElfFile& f, std::vector<uint8_t>& b) {
         const size_t at = SymbolEntry(f, "FlashDevice") + 4;
         PutLe32(b, at, ReadLe32(b, at) + 8);
     },
     "runs past the file bytes"},
    {"FlashDeviceInNoSection",
     [](const ElfFile& f, std::vector<uint8_t>& b) {
         const size_t at = SymbolEntry(f, "FlashDevice") + 14;
         b.at(at) = 0xF0;
         b.at(at + 1) = 0xFF;
     },
     "not defined in a section"},
    {"FlashDeviceOfAnotherSize",
     [](const ElfFile& f, std::vector<uint8_t>& b) {
         PutLe32(b, SymbolEntry(f, "FlashDevice") + 8, uint32_t{kRecordSize - 1});
     },
     "not an object of 4256 bytes"},
    {"ARecordOfAnotherInterfaceVersion",
     [](const ElfFile& f, std::vector<uint8_t>& b) { b.at(RecordAt(f) + 1) = 0x02; },
     "not of interface version 1"},
    {"ADeviceNameWithoutItsTerminator",
     [](const ElfFile& f, std::vector<uint8_t>& b) {
         for (size_t i = 0; i < 128; i++) b.at(RecordAt(f) + kOffDevName + i) = 'A';
     },
     "not terminated"},
    {"ADeviceNameWithALineBreak",
     [](const ElfFile& f, std::vector<uint8_t>& b) { b.at(RecordAt(f) + kOffDevName + 3) = '\n'; },
     "not printable ASCII"},
    {"AFlashPastTheAddressSpace",
     [](const ElfFile& f, std::vector<uint8_t>& b) {
         PutLe32(b, RecordAt(f) + kOffSzDev, 0xF0000001);
     },
     "not a flash within the address space"},
    {"APageSizeOfZero",
     [](const ElfFile& f, std::vector<uint8_t>& b) { PutLe32(b, RecordAt(f) + kOffSzPage, 0); },
     "does not fit the flash"},
    {"ASectorTableWhoseEndMarkIsGone",
     [](const ElfFile& f, std::vector<uint8_t>& b) {
         for (size_t at = kOffSectors; at < kRecordSize; at += 4) {
             if (ReadLe32(b, RecordAt(f) + at) == kSectorEnd) PutLe32(b, RecordAt(f) + at, 0);
         }
     },
     "sectors is malformed"},
    {"ASectorTableStartingInsideTheFlash",
     [](const ElfFile& f, std::vector<uint8_t>& b) {
         const size_t at = RecordAt(f) + kOffSectors;
         PutLe32(b, at + 4, ReadLe32(b, at));  // the first run begins one sector in
     },
     "not at the start of the flash"},
    // The sections are intact, so the description would carry the right code; a CMSIS host of
    // the same file would load other bytes, or load them elsewhere.
    {"ACodeSegmentThatIsNotWritable",
     [](const ElfFile& f, std::vector<uint8_t>& b) { PutLe32(b, f.header().phoff + 24, 5); },
     "do not hold the sections described: first segment flags is 0x5, expected 0x7"},
    {"ADescriptorSegmentLoadedElsewhere",
     [](const ElfFile& f, std::vector<uint8_t>& b) {
         const size_t at = f.header().phoff + 32 + 8;
         PutLe32(b, at, ReadLe32(b, at) + 0x100);
     },
     "do not hold the sections described: second segment address"},
    {"ACodeSegmentShorterThanPrgCodeAndPrgData",
     [](const ElfFile& f, std::vector<uint8_t>& b) {
         for (const size_t at : {f.header().phoff + 16, f.header().phoff + 20}) {
             PutLe32(b, at, ReadLe32(b, at) - 4);
         }
     },
     "first segment holds"},
};

TEST(DescribeAlgorithm, RejectsImagesItCannotDescribeAndSaysWhy) {
    const auto& original = BuiltImage();
    std::string error;
    ASSERT_TRUE(DescribeAlgorithm(original, error)) << "the built image itself: " << error;
    for (const auto& c : kBrokenImages) {
        SCOPED_TRACE(c.name);
        auto bytes = original.bytes();
        c.breakIt(original, bytes);
        auto broken = ElfFile::Parse(std::move(bytes), error);
        ASSERT_TRUE(broken) << "the reader already refuses it: " << error;
        error.clear();
        EXPECT_FALSE(DescribeAlgorithm(*broken, error));
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
}

TEST(DescribeAlgorithm, RefusesTheSourcesBuiltForACortexM3) {
    std::string error;
    EXPECT_FALSE(DescribeAlgorithm(Image(FLASHALGO_BAD_THUMB2_ELF), error));
    EXPECT_NE(error.find("not ARMv6-M"), std::string::npos) << error;
}

TEST(DescribeAlgorithm, WritesADeviceNameThatYamlReadsBackUnchanged) {
    const auto& original = BuiltImage();
    const std::string name = "Q\"U\\E: L #L [A], {R}: 'D' & *x !y";
    auto bytes = original.bytes();
    const size_t at = RecordAt(original) + kOffDevName;
    for (size_t i = 0; i <= name.size(); i++)
        bytes.at(at + i) = i < name.size() ? uint8_t(name[i]) : 0;
    std::string error;
    auto image = ElfFile::Parse(std::move(bytes), error);
    ASSERT_TRUE(image) << error;
    const auto algorithm = DescribeAlgorithm(*image, error);
    ASSERT_TRUE(algorithm) << error;
    const auto yaml = YAML::Load(ProbeRsTargetYaml(*algorithm, {0x20000000, 0x1000}));
    EXPECT_EQ(yaml["flash_algorithms"][0]["description"].as<std::string>(), name);
}

TEST(Base64, EncodesTheRfc4648TestVectors) {
    const std::pair<const char*, const char*> cases[] = {{"", ""},
                                                         {"f", "Zg=="},
                                                         {"fo", "Zm8="},
                                                         {"foo", "Zm9v"},
                                                         {"foob", "Zm9vYg=="},
                                                         {"fooba", "Zm9vYmE="},
                                                         {"foobar", "Zm9vYmFy"}};
    for (const auto& [plain, encoded] : cases) {
        const std::string text(plain);
        EXPECT_EQ(Base64({reinterpret_cast<const uint8_t*>(text.data()), text.size()}), encoded)
            << plain;
    }
}

TEST(RamHoldsAlgorithm, WantsTheAlgorithmAndOnePageBuffer) {
    std::string error;
    const auto algorithm = DescribeAlgorithm(BuiltImage(), error);
    ASSERT_TRUE(algorithm) << error;
    const auto least = static_cast<uint32_t>(algorithm->instructions.size() + algorithm->page_size);
    const struct {
        uint32_t size;
        bool holds;
    } cases[] = {{least, true},
                 {least + 0x1000, true},
                 {least - 1, false},
                 {static_cast<uint32_t>(algorithm->instructions.size()), false},
                 {0x10, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        error.clear();
        EXPECT_EQ(RamHoldsAlgorithm(*algorithm, {0x20000000, c.size}, error), c.holds);
        EXPECT_EQ(error.empty(), c.holds) << error;
        if (!c.holds) {
            EXPECT_NE(error.find("cannot hold the algorithm"), std::string::npos);
        }
    }
}

TEST(ParseRamRange, TakesPlainDecimalOrHexNumbersWithinTheAddressSpace) {
    struct Case {
        const char* start = nullptr;
        const char* size = nullptr;
        std::optional<std::pair<uint32_t, uint32_t>> range;
    };
    const Case cases[] = {
        {"0x20000000", "0x1000", {{0x20000000, 0x1000}}},
        {"536870912", "4096", {{0x20000000, 0x1000}}},
        {"0X2000abCD", "0X10", {{0x2000ABCD, 0x10}}},
        {"0xFFFFF000", "0x1000", {{0xFFFFF000, 0x1000}}},  // ends at the top exactly
        {"0xFFFFF000", "0x1001", std::nullopt},
        {"0x100000000", "0x10", std::nullopt},
        {"0x20000000", "0", std::nullopt},
        {"-1", "0x1000", std::nullopt},
        {"+1", "0x1000", std::nullopt},
        {" 0x20000000", "0x1000", std::nullopt},
        {"0x2000000g", "0x1000", std::nullopt},
        {"0x", "0x1000", std::nullopt},
        {"", "0x1000", std::nullopt},
        {"0x20000000", "4k", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.start) + ", " + c.size);
        std::string error;
        const auto ram = ParseRamRange(c.start, c.size, error);
        ASSERT_EQ(ram.has_value(), c.range.has_value()) << error;
        if (ram) {
            EXPECT_EQ(ram->start, c.range->first);
            EXPECT_EQ(ram->size, c.range->second);
        } else {
            EXPECT_FALSE(error.empty());
        }
    }
}

// --- QUELLARD.FLM ------------------------------------------------------------------------------

// The .FLM is the ELF but for valEmpty: the ELF keeps the record's fixed 0x00, the .FLM says
// what the flash reads after an erase, as the probe-rs description's erased_byte_value does.
TEST(QuellardFlm, IsFlashalgoElfButForValEmptyWhichSaysWhatAnEraseLeaves) {
    const auto elf = FileBytes(FLASHALGO_ELF);
    const auto flm = FileBytes(FLASHALGO_FLM);
    ASSERT_FALSE(elf.empty());
    ASSERT_EQ(flm.size(), elf.size());
    const size_t val_empty = RecordAt(BuiltImage()) + kValEmptyOffset;
    std::vector<size_t> differ;
    for (size_t i = 0; i < elf.size(); i++) {
        if (elf[i] != flm[i]) differ.push_back(i);
    }
    EXPECT_EQ(differ, std::vector<size_t>{val_empty});
    EXPECT_EQ(elf.at(val_empty), 0x00);
    EXPECT_EQ(flm.at(val_empty), 0xFF);
    EXPECT_EQ(flm.at(val_empty), Number(Algorithm()["flash_properties"]["erased_byte_value"]));
}

// A CMSIS host that takes the region's erased value from valEmpty, as pyOCD does in some paths
// (a pack whose memory region does not line up with the algorithm, a debug sequence's erase):
// after a chip erase it programs only the pages of the image that do not already read erased by
// that value. Played on the emulated part with the algorithm loaded from the given file.
struct HostRun {
    std::vector<uint8_t> flash;  // the image's range read back
    unsigned pages_programmed = 0;
};

HostRun ChipEraseThenProgramSkippingPagesThatLookErased(const ElfFile& algorithm,
                                                        const std::vector<uint8_t>& image) {
    HostRun run;
    const auto record = Record(algorithm);
    if (record.size() != kRecordSize) return run;
    const uint8_t erased = record[kValEmptyOffset];
    const uint32_t start = ReadLe32(record, kOffDevAdr);
    const uint32_t page_size = ReadLe32(record, kOffSzPage);
    FlashModel flash;
    flash.FillMain(0x12345678);  // the firmware before
    std::string error;
    auto host = EmulatedHost::Create(algorithm, kLoadBases[0], flash, error);
    if (!host) {
        ADD_FAILURE() << error;
        return run;
    }
    // A host stops at the first call that fails; none may here.
    auto call = [&](std::string_view entry, std::initializer_list<uint32_t> args) {
        const auto r = host->Call(entry, args);
        EXPECT_TRUE(r.ok()) << entry << ": " << r.Describe();
        EXPECT_EQ(r.r0, 0u) << entry;
    };
    call("Init", {start, 0, 1});
    call("EraseChip", {});
    call("UnInit", {1});
    call("Init", {start, 0, 2});
    for (size_t at = 0; at < image.size(); at += page_size) {
        const auto page =
            std::span(image).subspan(at, std::min<size_t>(page_size, image.size() - at));
        if (std::all_of(page.begin(), page.end(), [&](uint8_t b) { return b == erased; })) continue;
        host->WriteRam(ram::kBuffer, page);
        call("ProgramPage",
             {start + static_cast<uint32_t>(at), static_cast<uint32_t>(page.size()), ram::kBuffer});
        run.pages_programmed++;
    }
    call("UnInit", {2});
    EXPECT_TRUE(flash.violations().empty()) << Join(flash.violations());
    for (uint32_t a = start; a < start + image.size(); a += 4) {
        const uint32_t word = flash.MainWord(a);
        for (int shift = 0; shift < 32; shift += 8) run.flash.push_back(uint8_t(word >> shift));
    }
    return run;
}

TEST(CmsisHostTrustingValEmpty, LosesAPageOfZerosWithTheElfsValueAndWritesItWithTheFlms) {
    // Code, a page of zeros (a table cleared to 0), a page left blank, code again.
    constexpr size_t kPage = 0x400;
    std::vector<uint8_t> image(4 * kPage, 0);
    for (size_t i = 0; i < kPage; i++) {
        image[i] = static_cast<uint8_t>(i * 13 + 1);
        image[2 * kPage + i] = 0xFF;
        image[3 * kPage + i] = static_cast<uint8_t>(i * 7 + 3);
    }
    const std::vector<uint8_t> zeros(kPage, 0x00);
    const std::vector<uint8_t> blank(kPage, 0xFF);
    auto page_of = [&](const HostRun& run, size_t n) {
        if (run.flash.size() < (n + 1) * kPage) return std::vector<uint8_t>{};
        return std::vector<uint8_t>(
            run.flash.begin() + static_cast<std::ptrdiff_t>(n * kPage),
            run.flash.begin() + static_cast<std::ptrdiff_t>((n + 1) * kPage));
    };

    // With the ELF's 0x00 the zeros look erased and are never programmed: after the chip erase
    // they read 0xFF, and nothing failed.
    const auto elf = ChipEraseThenProgramSkippingPagesThatLookErased(Image(FLASHALGO_ELF), image);
    EXPECT_EQ(elf.pages_programmed, 3u);
    EXPECT_EQ(page_of(elf, 1), blank) << "the page of zeros was written after all";
    EXPECT_NE(elf.flash, image);

    // With the .FLM's 0xFF the blank page is the one skipped, rightly, and the flash holds the
    // image.
    const auto flm = ChipEraseThenProgramSkippingPagesThatLookErased(Image(FLASHALGO_FLM), image);
    EXPECT_EQ(flm.pages_programmed, 3u);
    EXPECT_EQ(page_of(flm, 1), zeros);
    EXPECT_EQ(flm.flash, image);
}

TEST(FlmBytes, RefusesAnImageWhoseRecordItCannotFindOrWhoseValEmptyIsNotTheElfs) {
    std::string error;
    EXPECT_FALSE(FlmBytes(Image(FLASHALGO_FLM), error));
    EXPECT_NE(error.find("valEmpty and its padding is 0xff, expected 0x0"), std::string::npos)
        << error;

    auto bytes = BuiltImage().bytes();
    PutLe32(bytes, SymbolEntry(BuiltImage(), "FlashDevice") + 4,
            ReadLe32(bytes, SymbolEntry(BuiltImage(), "FlashDevice") + 4) + 8);
    auto moved = ElfFile::Parse(std::move(bytes), error);
    ASSERT_TRUE(moved) << error;
    error.clear();
    EXPECT_FALSE(FlmBytes(*moved, error));
    EXPECT_NE(error.find("runs past the file bytes"), std::string::npos) << error;
}

// --- The build tools as the build runs them -----------------------------------------------------

class BuildTool : public ::testing::Test {
protected:
    quell::testing::ProcessResult Run(const std::vector<std::string>& argv) {
        quell::testing::ProcessOptions options;
        options.working_dir = dir_.path(".");
        options.timeout = std::chrono::seconds(60);
        return quell::testing::RunProcess(argv, options);
    }
    std::string InDir(const char* name) const { return dir_.path(name); }
    bool Exists(const char* name) const { return std::filesystem::exists(dir_.path(name)); }
    std::string WriteBroken(const char* name,
                            const std::function<void(const ElfFile&, std::vector<uint8_t>&)>& how) {
        auto bytes = BuiltImage().bytes();
        how(BuiltImage(), bytes);
        return dir_.write(name, std::string(bytes.begin(), bytes.end()));
    }

    quell::testing::TempDir dir_;
};

std::string AsText(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

TEST_F(BuildTool, DescribeHasHelpAndVersionAndWritesDashToStandardOutput) {
    const auto help = Run({FLASHALGO_DESCRIBE_PATH, "--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_EQ(help.out.rfind("usage: flashalgo-describe IMAGE.elf RAM_START RAM_SIZE", 0), 0u)
        << help.out;
    EXPECT_NE(help.out.find("exit status:"), std::string::npos);
    const auto version = Run({FLASHALGO_DESCRIBE_PATH, "--version"});
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_EQ(version.out.rfind("flashalgo-describe (quelltools) ", 0), 0u) << version.out;

    const auto out =
        Run({FLASHALGO_DESCRIBE_PATH, FLASHALGO_ELF, FLASHALGO_RAM_START, FLASHALGO_RAM_SIZE, "-"});
    EXPECT_EQ(out.exit_code, 0) << out.err;
    EXPECT_EQ(out.out, AsText(FileBytes(FLASHALGO_PROBE_RS_YAML)));
    EXPECT_FALSE(Exists("-")) << "wrote a file named -";
}

TEST_F(BuildTool, DescribeRefusesWhatItCannotDescribeAndLeavesNoOutput) {
    std::string error;
    const auto algorithm = DescribeAlgorithm(BuiltImage(), error);
    ASSERT_TRUE(algorithm) << error;
    const auto too_small =
        std::to_string(algorithm->instructions.size() + algorithm->page_size - 1);
    const std::string folder = InDir("folder.elf");
    std::filesystem::create_directory(folder);
    const std::string segment = WriteBroken(
        "segment.elf",
        [](const ElfFile& f, std::vector<uint8_t>& b) { PutLe32(b, f.header().phoff + 24, 5); });
    const struct {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {"RAM smaller than the code",
         {FLASHALGO_ELF, "0x20000000", "0x100"},
         1,
         "flashalgo-describe: RAM of 0x100 bytes cannot hold the algorithm's"},
        {"RAM one byte short of the code and a page",
         {FLASHALGO_ELF, "0x20000000", too_small},
         1,
         "cannot hold the algorithm's"},
        {"segments a host would load otherwise",
         {segment, "0x20000000", "0x1000"},
         1,
         "flashalgo-describe: " + segment +
             ": the segments a CMSIS host loads do not hold the sections described: first "
             "segment flags is 0x5, expected 0x7"},
        {"a folder", {folder, "0x20000000", "0x1000"}, 1, folder + ": not a regular file"},
        {"too few arguments", {FLASHALGO_ELF, "0x20000000"}, 2, "usage: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> argv{FLASHALGO_DESCRIBE_PATH};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        if (c.status != 2) argv.push_back(InDir("out.yaml"));
        const auto r = Run(argv);
        EXPECT_EQ(r.exit_code, c.status);
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(Exists("out.yaml"));
    }
}

TEST_F(BuildTool, FlmMakesTheShippedFlmAndRefusesAnImageThatIsOneAlready) {
    const auto help = Run({FLASHALGO_FLM_TOOL_PATH, "--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_EQ(help.out.rfind("usage: flashalgo-flm IMAGE.elf OUTPUT.FLM", 0), 0u) << help.out;
    const auto version = Run({FLASHALGO_FLM_TOOL_PATH, "--version"});
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_EQ(version.out.rfind("flashalgo-flm (quelltools) ", 0), 0u) << version.out;

    const auto out = Run({FLASHALGO_FLM_TOOL_PATH, FLASHALGO_ELF, "-"});
    EXPECT_EQ(out.exit_code, 0) << out.err;
    EXPECT_EQ(out.out, AsText(FileBytes(FLASHALGO_FLM)));
    EXPECT_FALSE(Exists("-"));

    const auto again = Run({FLASHALGO_FLM_TOOL_PATH, FLASHALGO_FLM, InDir("again.FLM")});
    EXPECT_EQ(again.exit_code, 1);
    EXPECT_EQ(again.err, std::string("flashalgo-flm: ") + FLASHALGO_FLM +
                             ": FlashDevice.valEmpty and its padding is 0xff, expected 0x0 (the "
                             "ELF's)\n");
    EXPECT_FALSE(Exists("again.FLM"));
}

}  // namespace

}  // namespace flashalgo
