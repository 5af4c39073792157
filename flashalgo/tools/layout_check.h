// Checks that an ELF file is a flash algorithm image a CMSIS debug host can load anywhere in RAM:
// the header, the three sections and two segments, the symbols a host looks up, the bytes of
// the QUELLARD descriptor, ARMv6-M Thumb code only, and no absolute reference to the image itself.
//
// Every check reports what it found and what it expected; an empty list means the image passes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "flashalgo/tools/elf32.h"

namespace flashalgo {

using Problems = std::vector<std::string>;

// Header, sections, segments, symbols, descriptor and instruction set of the image itself.
Problems CheckImage(const ElfFile& image);

// Every relocation that the same link kept with --emit-relocs must be PC-relative. The relocated
// link must also carry exactly the image's bytes, or it proves nothing about the image.
Problems CheckPositionIndependence(const ElfFile& image, const ElfFile& relocs_link);

// Both of the above.
Problems CheckFlashAlgo(const ElfFile& image, const ElfFile& relocs_link);

// The Thumb code of every executable section, told apart from its literal pools by the mapping
// symbols ($t, $d), decoded for encodings the Cortex-M0 cannot execute.
Problems CheckArmv6mCode(const ElfFile& image);

// The sector start addresses that a host derives from a descriptor: every run of equal sectors
// from its offset up to the next run's offset, the last up to szDev, stopping at the end mark.
// Empty when the table is malformed (no end mark, a run of size 0, offsets not rising).
std::vector<uint32_t> WalkSectors(std::span<const uint8_t> descriptor);

// Name of an Arm relocation type, for messages.
std::string ArmRelocationName(uint32_t type);

}  // namespace flashalgo
