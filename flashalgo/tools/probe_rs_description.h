// The flash algorithm as probe-rs wants it: a target description (YAML) whose flash_algorithms
// entry carries the loadable bytes of the image and the offsets of its entry points, and whose
// flash geometry comes from the image's FlashDevice record. Everything is read from the built
// ELF, which is treated as untrusted input: every offset is bounded by the data it points into.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "flashalgo/tools/elf32.h"

namespace flashalgo {

// A run of equal sectors, as the FlashDevice sector table gives it: `offset` counts from the
// start of the flash.
struct SectorRun {
    uint32_t size = 0;
    uint32_t offset = 0;

    bool operator==(const SectorRun&) const = default;
};

struct AlgorithmDescription {
    std::string device_name;  // DevName
    uint32_t flash_start = 0;
    uint32_t flash_size = 0;
    uint32_t page_size = 0;
    uint32_t program_timeout_ms = 0;
    uint32_t erase_timeout_ms = 0;
    std::vector<SectorRun> sectors;

    // PrgCode followed by PrgData, as a host copies them into RAM.
    std::vector<uint8_t> instructions;
    uint32_t data_section_offset = 0;
    // Entry points as offsets into `instructions`, Thumb bit included.
    uint32_t pc_init = 0;
    uint32_t pc_uninit = 0;
    uint32_t pc_program_page = 0;
    uint32_t pc_erase_sector = 0;
    uint32_t pc_erase_all = 0;
};

// The part's RAM as the description offers it to the host for the algorithm, its stack and its
// page buffers. Not known from the image: the build passes it in.
struct RamRange {
    uint32_t start = 0;
    uint32_t size = 0;
};

// Reads the description out of a flash algorithm image; on failure returns nothing and says
// what is wrong in `error`. The image's segments must be the ones a CMSIS host loads over the
// sections the description is read from, or probe-rs and a host of the .FLM would run different
// code under one name.
std::optional<AlgorithmDescription> DescribeAlgorithm(const ElfFile& image, std::string& error);

// Parses the build's RAM setting: C-style numbers (0x... or decimal), a size above zero and a
// range that ends within the 32-bit address space.
std::optional<RamRange> ParseRamRange(std::string_view start, std::string_view size,
                                      std::string& error);

// Whether the RAM offered holds at least the algorithm and one page buffer, without which
// probe-rs cannot program a page at all; says why not in `error`.
bool RamHoldsAlgorithm(const AlgorithmDescription& algorithm, const RamRange& ram,
                       std::string& error);

std::string Base64(std::span<const uint8_t> bytes);

// The probe-rs target description of the QUELLARD with this algorithm as its only one.
std::string ProbeRsTargetYaml(const AlgorithmDescription& algorithm, const RamRange& ram);

}  // namespace flashalgo
