// Checks that an ELF file is a flash algorithm image a CMSIS debug host can load anywhere in RAM:
// the header, the three sections and two segments, the symbols a host looks up, the bytes of
// the QUELLARD descriptor, ARMv6-M Thumb code only, and no absolute reference to the image itself.
//
// Every check reports what it found and what it expected; an empty list means the image passes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "flashalgo/tools/elf32.h"

namespace flashalgo {

using Problems = std::vector<std::string>;

// The algorithm ships in two forms that differ in one byte, FlashDevice.valEmpty. flashalgo.elf
// keeps the record's fixed value, 0x00. QUELLARD.FLM, which probe hosts load, says 0xFF, what this
// flash reads after an erase: a host that takes valEmpty for the region's erased value skips the
// pages of an image that hold nothing but it, so a page of zeros after a chip erase would be left
// reading 0xFF, lost without an error.
enum class ImageForm { kElf, kFlm };
inline constexpr size_t kValEmptyOffset = 148;  // in the FlashDevice record
uint8_t ValEmptyOf(ImageForm form);

// Header, sections, segments, symbols, descriptor and instruction set of the image itself.
Problems CheckImage(const ElfFile& image, ImageForm form = ImageForm::kElf);

// The two loadable segments a CMSIS host copies: PrgCode with PrgData (RWX), then DevDscr (R),
// each exactly over its sections.
Problems CheckSegments(const ElfFile& image);

// Every relocation that the same link kept with --emit-relocs must be PC-relative. The relocated
// link must also carry exactly the image's bytes, or it proves nothing about the image; an .FLM
// differs from the link in valEmpty alone.
Problems CheckPositionIndependence(const ElfFile& image, const ElfFile& relocs_link,
                                   ImageForm form = ImageForm::kElf);

// Both of the above.
Problems CheckFlashAlgo(const ElfFile& image, const ElfFile& relocs_link,
                        ImageForm form = ImageForm::kElf);

// Where FlashDevice.valEmpty lies in the image's file: the FlashDevice symbol, bounded by the
// file bytes of its section. Nothing, with the reason in `error`, when it cannot be found.
std::optional<size_t> ValEmptyFileOffset(const ElfFile& image, std::string& error);

// The .FLM: the image's file byte for byte, with valEmpty set to 0xFF. Refused, with the reason,
// when the record cannot be found or its valEmpty word is not the ELF's 0x00.
std::optional<std::vector<uint8_t>> FlmBytes(const ElfFile& image, std::string& error);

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
