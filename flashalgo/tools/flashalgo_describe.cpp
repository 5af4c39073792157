// flashalgo-describe IMAGE RAM_START RAM_SIZE OUTPUT: writes the probe-rs target description of
// the flash algorithm image. Run by the build; the RAM figures are its FLASHALGO_RAM_* settings.
#include <cstdio>
#include <string>

#include "flashalgo/tools/elf32.h"
#include "flashalgo/tools/output_file.h"
#include "flashalgo/tools/probe_rs_description.h"
#include "flashalgo/tools/tool_main.h"

namespace {

using flashalgo::kBuildToolFailed;
using flashalgo::kBuildToolUsage;

// Handed to AnsweredHelpOrVersion as a callback, so the text is printed from there and not by
// main. The text is itself the printf format string, so a literal percent sign added to it has to
// be doubled.
void PrintHelp() {
    std::printf(
        "usage: flashalgo-describe IMAGE.elf RAM_START RAM_SIZE OUTPUT.yaml\n"
        "\n"
        "Writes the probe-rs target description of the QUELLARD that carries the flash\n"
        "algorithm IMAGE: its code and entry points from the image's sections and\n"
        "symbols, the flash and its sectors from the FlashDevice record. The image's\n"
        "segments must cover those sections as a CMSIS host loads them, so that probe-rs\n"
        "and a host of the .FLM run the same code.\n"
        "\n"
        "RAM_START and RAM_SIZE (decimal or 0x...) are the part's RAM the description\n"
        "offers probe-rs for the algorithm, its stack and its page buffers; it must hold\n"
        "at least the algorithm and one page. OUTPUT is written whole or not at all;\n"
        "'-' is standard output.\n"
        "\n"
        "options:\n"
        "  -h, --help     this text\n"
        "  --version      print the version\n"
        "\n"
        "exit status:\n"
        "  0  the description was written\n"
        "  1  the image cannot be read or described, the RAM cannot hold the\n"
        "     algorithm, or the output could not be written (one line says why)\n"
        "  2  bad command line\n");
}

}  // namespace

// Runs as a chain of steps that share one `error` string: load, describe, parse the RAM range,
// test the fit, write. The first step that fails ends the run with its message on stderr. Usage
// errors and failures have separate statuses, and their order is the reverse of flashalgo-check,
// where 1 is the bad command line.
int main(int argc, char** argv) {
    if (flashalgo::AnsweredHelpOrVersion(argc, argv, "flashalgo-describe", QUELL_VERSION,
                                         PrintHelp))
        return 0;
    // The program name and four arguments; with the count settled here, argv[1] to argv[4] can be
    // used below without further tests.
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s IMAGE.elf RAM_START RAM_SIZE OUTPUT.yaml\n", argv[0]);
        return kBuildToolUsage;
    }
    std::string error;
    const auto image = flashalgo::ElfFile::Load(argv[1], error);
    if (!image) {
        std::fprintf(stderr, "flashalgo-describe: %s\n", error.c_str());
        return kBuildToolFailed;
    }
    const auto algorithm = flashalgo::DescribeAlgorithm(*image, error);
    if (!algorithm) {
        // DescribeAlgorithm is given the parsed image and not its path, so the path is added to
        // the message here.
        std::fprintf(stderr, "flashalgo-describe: %s: %s\n", argv[1], error.c_str());
        return kBuildToolFailed;
    }
    const auto ram = flashalgo::ParseRamRange(argv[2], argv[3], error);
    // The order of the two tests matters: `*ram` may be read only once parsing has succeeded.
    // Either one leaves its reason in `error`, so one message serves both.
    if (!ram || !flashalgo::RamHoldsAlgorithm(*algorithm, *ram, error)) {
        std::fprintf(stderr, "flashalgo-describe: %s\n", error.c_str());
        return kBuildToolFailed;
    }
    // The whole text is made before the output is opened, so a failure leaves no half file
    // behind for the build to mistake for a result.
    const std::string yaml = flashalgo::ProbeRsTargetYaml(*algorithm, *ram);
    if (!flashalgo::WriteOutput(argv[4], yaml, error)) {
        std::fprintf(stderr, "flashalgo-describe: %s\n", error.c_str());
        return kBuildToolFailed;
    }
    return 0;
}
