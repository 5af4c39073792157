// flashalgo-flm IMAGE OUTPUT: writes QUELLARD.FLM, the flash algorithm as CMSIS probe hosts load
// it: IMAGE byte for byte but for FlashDevice.valEmpty, which says 0xFF, what this flash reads
// after an erase (see ImageForm in layout_check.h). Run by the build.
#include <cstdio>
#include <string>
#include <string_view>

#include "flashalgo/tools/elf32.h"
#include "flashalgo/tools/layout_check.h"
#include "flashalgo/tools/output_file.h"
#include "flashalgo/tools/tool_main.h"

namespace {

using flashalgo::kBuildToolFailed;
using flashalgo::kBuildToolUsage;

// Passed to AnsweredHelpOrVersion as the text to show for a help request. The statuses listed here
// have to stay in step with the constants main returns.
void PrintHelp() {
    std::printf(
        "usage: flashalgo-flm IMAGE.elf OUTPUT.FLM\n"
        "\n"
        "Writes the .FLM that CMSIS probe hosts (pyOCD, Keil) load: IMAGE byte for\n"
        "byte, but for its FlashDevice.valEmpty, set from 0x00 to 0xFF, what this flash\n"
        "reads after an erase. A host that takes valEmpty for the erased value skips the\n"
        "pages of an image that hold nothing else, so with 0x00 a page of zeros written\n"
        "after a chip erase would be left reading 0xFF. OUTPUT is written whole or not\n"
        "at all; '-' is standard output.\n"
        "\n"
        "options:\n"
        "  -h, --help     this text\n"
        "  --version      print the version\n"
        "\n"
        "exit status:\n"
        "  0  the .FLM was written\n"
        "  1  the image cannot be read, has no FlashDevice record within its file, or\n"
        "     its valEmpty is not 0x00; or the output could not be written\n"
        "  2  bad command line\n");
}

}  // namespace

// Builds the changed copy completely in memory before WriteOutput is called, so an image that is
// refused never gets as far as touching the output path.
int main(int argc, char** argv) {
    if (flashalgo::AnsweredHelpOrVersion(argc, argv, "flashalgo-flm", QUELL_VERSION, PrintHelp))
        return 0;
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s IMAGE.elf OUTPUT.FLM\n", argv[0]);
        return kBuildToolUsage;
    }
    std::string error;
    const auto image = flashalgo::ElfFile::Load(argv[1], error);
    if (!image) {
        std::fprintf(stderr, "flashalgo-flm: %s\n", error.c_str());
        return kBuildToolFailed;
    }
    // All tests of the record happen inside FlmBytes; on refusal it returns nothing, and `error`
    // holds the reason, to which the input's path is added below.
    const auto flm = flashalgo::FlmBytes(*image, error);
    if (!flm) {
        std::fprintf(stderr, "flashalgo-flm: %s: %s\n", argv[1], error.c_str());
        return kBuildToolFailed;
    }
    // WriteOutput takes text, so the bytes are viewed as characters without being copied. The
    // length is passed explicitly because the image contains zero bytes, at which a plain C string
    // would end. The view borrows from `flm`, which has to stay alive and unchanged until the
    // write is done.
    const std::string_view bytes(reinterpret_cast<const char*>(flm->data()), flm->size());
    if (!flashalgo::WriteOutput(argv[2], bytes, error)) {
        std::fprintf(stderr, "flashalgo-flm: %s\n", error.c_str());
        return kBuildToolFailed;
    }
    return 0;
}
