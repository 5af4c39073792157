// What each build tool of the flash algorithm answers before its own work:
// --help (or -h) with its text and --version with its name and version,
// each as the only argument.
#pragma once

#include <cstdio>
#include <cstring>

namespace flashalgo {

// The statuses of the build tools that make a file (flashalgo-describe,
// flashalgo-flm): 2 for a command line they cannot take, 1 for everything
// that went wrong after. flashalgo-check has its own (1 usage, 2 a finding).
inline constexpr int kBuildToolFailed = 1;
inline constexpr int kBuildToolUsage = 2;

// True when the arguments asked for the help or the version and it has been
// printed: the tool is done, with status 0.
inline bool AnsweredHelpOrVersion(int argc, char** argv, const char* name, const char* version,
                                  void (*print_help)()) {
    if (argc != 2) return false;
    if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        print_help();
        return true;
    }
    if (std::strcmp(argv[1], "--version") == 0) {
        std::printf("%s (quelltools) %s\n", name, version);
        return true;
    }
    return false;
}

}  // namespace flashalgo
