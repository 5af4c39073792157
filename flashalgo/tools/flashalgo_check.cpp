// flashalgo-check IMAGE RELOCS: proves that IMAGE is a flash algorithm a debug host can load at
// any RAM address. RELOCS is the same link made with --emit-relocs. Prints each problem found and
// exits 1, or prints one line and exits 0.
#include <cstdio>
#include <cstring>
#include <string>

#include "flashalgo/tools/layout_check.h"

namespace {
void PrintHelp() {
    std::printf(
        "usage: flashalgo-check IMAGE.elf IMAGE.relocs.elf\n"
        "\n"
        "Proves that IMAGE is a flash algorithm a debug probe's host can load at any RAM\n"
        "address: its sections, segments, device descriptor, entry points, instruction set\n"
        "(ARMv6-M, Thumb only) and position independence. RELOCS is the same link made\n"
        "with --emit-relocs, whose relocations show that nothing refers to an absolute\n"
        "address of the image.\n"
        "\n"
        "options:\n"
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
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        PrintHelp();
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("flashalgo-check (quelltools) %s\n", QUELL_VERSION);
        return 0;
    }
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s IMAGE.elf IMAGE.relocs.elf\n", argv[0]);
        return 1;
    }
    std::string error;
    const auto image = flashalgo::ElfFile::Load(argv[1], error);
    if (!image) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    const auto relocs = flashalgo::ElfFile::Load(argv[2], error);
    if (!relocs) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    const auto problems = flashalgo::CheckFlashAlgo(*image, *relocs);
    for (const auto& p : problems) std::printf("%s: %s\n", argv[1], p.c_str());
    if (!problems.empty()) return 2;
    std::printf("%s: layout, instruction set and position independence OK\n", argv[1]);
    return 0;
}
