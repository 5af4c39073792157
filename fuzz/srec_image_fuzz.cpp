// A build image as a hostile file could make it: the Motorola S-record reader on
// whatever bytes, against both parts' flash.
#include <cstddef>
#include <cstdint>

#include "fuzz/image_decode_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    quell::fuzz::check_image_decode("srec_image", quell::ImageFormat::MotorolaSRecord, data, size);
    return 0;
}
