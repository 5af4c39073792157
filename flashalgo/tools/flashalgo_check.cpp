// flashalgo-check [--flm] IMAGE RELOCS: proves that IMAGE is a flash algorithm a debug host can
// load at any RAM address. RELOCS is the same link made with --emit-relocs; --flm says IMAGE is
// the .FLM made from that link. Prints each problem found and exits 2, or prints one line and
// exits 0.
#include <cstdio>
#include <cstring>
#include <string>

#include "flashalgo/tools/layout_check.h"
#include "flashalgo/tools/tool_main.h"

namespace {
void PrintHelp() {
    std::printf(
        "usage: flashalgo-check IMAGE.elf IMAGE.relocs.elf\n"
        "       flashalgo-check --flm IMAGE.FLM IMAGE.relocs.elf\n"
        "\n"
        "Proves that IMAGE is a flash algorithm a debug probe's host can load at any RAM\n"
        "address: its sections, segments, device descriptor, entry points, instruction set\n"
        "(ARMv6-M, Thumb only) and position independence. RELOCS is the same link made\n"
        "with --emit-relocs, whose relocations show that nothing refers to an absolute\n"
        "address of the image.\n"
        "\n"
        "options:\n"
        "  --flm          IMAGE is the .FLM (QUELLARD.FLM): its FlashDevice.valEmpty\n"
        "                 must be 0xFF, what the flash reads after an erase, where the\n"
        "                 ELF keeps 0x00; RELOCS, the ELF's link, may differ from it in\n"
        "                 that byte alone\n"
        "  -h, --help     this text\n"
        "  --version      print the version\n"
        "\n"
        "exit status:\n"
        "  0  every check passed (one line says so)\n"
        "  1  bad command line\n"
        "  2  a problem was found (one line each) or a file could not be read\n");
}
}  // namespace

int main(int argc, char** argv) {
    if (flashalgo::AnsweredHelpOrVersion(argc, argv, "flashalgo-check", QUELL_VERSION, PrintHelp))
        return 0;
    const bool flm = argc > 1 && std::strcmp(argv[1], "--flm") == 0;
    if (argc != (flm ? 4 : 3)) {
        std::fprintf(stderr, "usage: %s [--flm] IMAGE IMAGE.relocs.elf\n", argv[0]);
        return 1;
    }
    const auto form = flm ? flashalgo::ImageForm::kFlm : flashalgo::ImageForm::kElf;
    const char* image_path = argv[flm ? 2 : 1];
    const char* relocs_path = argv[flm ? 3 : 2];
    std::string error;
    const auto image = flashalgo::ElfFile::Load(image_path, error);
    if (!image) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    const auto relocs = flashalgo::ElfFile::Load(relocs_path, error);
    if (!relocs) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    const auto problems = flashalgo::CheckFlashAlgo(*image, *relocs, form);
    for (const auto& p : problems) std::printf("%s: %s\n", image_path, p.c_str());
    if (!problems.empty()) return 2;
    std::printf("%s: layout, instruction set and position independence OK\n", image_path);
    return 0;
}
