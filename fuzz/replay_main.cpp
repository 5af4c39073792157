// Replays corpus folders through a harness once, without libFuzzer: the
// ordinary builds (GCC, with or without the sanitizers) check that no input
// that once caught a bug, nor any seed, breaks the code again. Every file is
// handed over in a buffer of exactly its size, as libFuzzer does, so that a
// read one byte past the input is caught under AddressSanitizer.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

bool read_file(const std::filesystem::path& path, std::vector<char>& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s CORPUS_FOLDER...\n", argv[0]);
        return 2;
    }
    for (int a = 1; a < argc; ++a) {
        const std::filesystem::path folder = argv[a];
        std::error_code error;
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
            if (entry.is_regular_file()) files.push_back(entry.path());
        }
        if (error) {
            std::fprintf(stderr, "%s: %s\n", folder.c_str(), error.message().c_str());
            return 1;
        }
        // A corpus that has gone missing must not pass as replayed.
        if (files.empty()) {
            std::fprintf(stderr, "%s: no corpus files\n", folder.c_str());
            return 1;
        }
        std::sort(files.begin(), files.end());
        for (const auto& file : files) {
            std::vector<char> bytes;
            if (!read_file(file, bytes)) {
                std::fprintf(stderr, "%s: cannot read\n", file.c_str());
                return 1;
            }
            // A heap block of exactly the input's size; never null, even when empty.
            const std::size_t size = bytes.size();
            auto input = std::make_unique<std::uint8_t[]>(size);
            std::copy(bytes.begin(), bytes.end(), input.get());
            std::printf("%s (%zu bytes)\n", file.filename().c_str(), size);
            std::fflush(stdout);
            LLVMFuzzerTestOneInput(input.get(), size);
        }
        std::printf("%zu inputs of %s replayed\n", files.size(), folder.c_str());
    }
    return 0;
}
