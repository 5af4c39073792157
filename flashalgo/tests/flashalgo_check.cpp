// flashalgo-check IMAGE RELOCS: proves that IMAGE is a flash algorithm a debug host can load at
// any RAM address. RELOCS is the same link made with --emit-relocs. Prints each problem found and
// exits 1, or prints one line and exits 0.
#include <cstdio>
#include <string>

#include "flashalgo/tests/layout_check.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s IMAGE.elf IMAGE.relocs.elf\n", argv[0]);
        return 2;
    }
    std::string error;
    const auto image = flashalgo::ElfFile::Load(argv[1], error);
    if (!image) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    const auto relocs = flashalgo::ElfFile::Load(argv[2], error);
    if (!relocs) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    const auto problems = flashalgo::CheckFlashAlgo(*image, *relocs);
    for (const auto& p : problems) std::printf("%s: %s\n", argv[1], p.c_str());
    if (!problems.empty()) return 1;
    std::printf("%s: layout, instruction set and position independence OK\n", argv[1]);
    return 0;
}
