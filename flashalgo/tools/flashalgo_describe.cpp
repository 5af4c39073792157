// flashalgo-describe IMAGE RAM_START RAM_SIZE OUTPUT: writes the probe-rs target description of
// the flash algorithm image. Run by the build; the RAM figures are its FLASHALGO_RAM_* settings.
#include <cstdio>
#include <fstream>
#include <string>

#include "flashalgo/tools/elf32.h"
#include "flashalgo/tools/probe_rs_description.h"

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s IMAGE.elf RAM_START RAM_SIZE OUTPUT.yaml\n", argv[0]);
        return 2;
    }
    std::string error;
    const auto image = flashalgo::ElfFile::Load(argv[1], error);
    if (!image) {
        std::fprintf(stderr, "flashalgo-describe: %s\n", error.c_str());
        return 1;
    }
    const auto algorithm = flashalgo::DescribeAlgorithm(*image, error);
    if (!algorithm) {
        std::fprintf(stderr, "flashalgo-describe: %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    const auto ram = flashalgo::ParseRamRange(argv[2], argv[3], error);
    if (!ram) {
        std::fprintf(stderr, "flashalgo-describe: %s\n", error.c_str());
        return 1;
    }
    // The whole text is made before the file is opened, so a failure leaves no half file behind
    // for the build to mistake for a result.
    const std::string yaml = flashalgo::ProbeRsTargetYaml(*algorithm, *ram);
    std::ofstream out(argv[4], std::ios::binary | std::ios::trunc);
    out << yaml;
    out.close();
    if (!out) {
        std::fprintf(stderr, "flashalgo-describe: cannot write %s\n", argv[4]);
        std::remove(argv[4]);
        return 1;
    }
    return 0;
}
