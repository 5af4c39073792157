// A build image as a hostile file could make it: the Intel HEX reader on
// whatever bytes, against both parts' flash.
#include <cstddef>
#include <cstdint>

#include "fuzz/image_decode_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    quell::fuzz::check_image_decode("ihex_image", quell::ImageFormat::IntelHex, data, size);
    return 0;
}
