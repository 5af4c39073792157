// flashalgo-check's inputs as a hostile file could make them: the ELF reader
// and every check of the layout, run on whatever the reader accepts.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "flashalgo/tools/elf32.h"
#include "flashalgo/tools/layout_check.h"
#include "fuzz/harness_check.h"

namespace {

constexpr const char* kHarness = "flashalgo_elf";

// A span the reader gives out lies inside the file it read.
bool within(std::span<const uint8_t> part, const std::vector<uint8_t>& file) {
    if (part.empty()) return true;
    return part.data() >= file.data() && part.data() + part.size() <= file.data() + file.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace flashalgo;
    const std::span<const uint8_t> bytes(data, size);
    (void)WalkSectors(bytes);

    std::string error;
    const auto image = ElfFile::Parse(std::vector<uint8_t>(data, data + size), error);
    if (!image) {
        QUELL_FUZZ_EXPECT(kHarness, !error.empty());
        return 0;
    }
    QUELL_FUZZ_EXPECT(kHarness, image->bytes().size() == size);
    for (const ElfSection& section : image->sections()) {
        QUELL_FUZZ_EXPECT(kHarness, within(image->SectionBytes(section), image->bytes()));
        if (section.name == ".ARM.attributes") {
            std::string why;
            (void)ParseArmAttributes(image->SectionBytes(section), why);
        }
    }
    for (const ElfSegment& segment : image->segments()) {
        QUELL_FUZZ_EXPECT(kHarness, within(image->SegmentBytes(segment), image->bytes()));
    }
    // The checker as the command runs it, with the file as its own
    // relocated link: every check runs, the comparison of the two included.
    (void)CheckFlashAlgo(*image, *image);
    (void)CheckFlashAlgo(*image, *image, ImageForm::kFlm);
    (void)CheckArmv6mCode(*image);
    (void)CheckSegments(*image);
    // The .FLM the build would make of it: the same file but for the one byte of valEmpty.
    std::string why;
    const auto at = ValEmptyFileOffset(*image, why);
    const auto flm = FlmBytes(*image, why);
    if (flm) {
        QUELL_FUZZ_EXPECT(kHarness, at.has_value() && flm->size() == size);
        size_t differ = 0;
        for (size_t i = 0; i < size; i++) differ += (*flm)[i] != data[i] ? 1u : 0u;
        QUELL_FUZZ_EXPECT(kHarness, differ == 1 && (*flm)[*at] == 0xFF && data[*at] == 0x00);
    }
    return 0;
}
