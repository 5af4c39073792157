// A build image as a hostile file could make it: the ELF reader on
// whatever bytes, against both parts' flash.
#include <cstddef>
#include <cstdint>

#include "fuzz/image_decode_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    quell::fuzz::check_image_decode("elf_image", quell::ImageFormat::Elf, data, size);
    return 0;
}
