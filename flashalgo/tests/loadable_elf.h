// Builds the smallest ELF image the emulator harness loads, out of what a probe-rs host knows
// from a target description alone: the instruction bytes, where the data starts in them, and the
// offsets of the entry points. Running that image proves the description, not the original ELF.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace flashalgo {

struct LoadableEntry {
    std::string name;
    uint32_t offset;  // from the start of the instructions, Thumb bit included
};

// PrgCode is instructions[0, data_offset), PrgData the rest; both in one loadable segment at
// address 0, and each entry a global Thumb function. Empty when data_offset lies past the
// instructions, which the ELF reader then rejects.
std::vector<uint8_t> LoadableElf(std::span<const uint8_t> instructions, uint32_t data_offset,
                                 const std::vector<LoadableEntry>& entries);

}  // namespace flashalgo
