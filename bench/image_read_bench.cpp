// Loading a 64 KB raw binary through the programmers' image reader
// (common/image_read.h: open, one read, the format told from its first
// bytes) against the plain read both cores did before (open, one read of at
// most the flash and a byte more into a buffer of 0xFF), from the same file
// in the page cache; and the reader's whole load of the same image as an
// Intel HEX file, read and decoded, beside the 10 ms a load may take. The
// ratio's goal is 1.0: the reader must not make a raw binary slower.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/best_time.h"
#include "common/image_read.h"
#include "common/regular_file.h"

namespace {

constexpr std::size_t kFlash = 65536;

// As objcopy writes Intel HEX: 16 data bytes a record, addresses from 0.
std::string intel_hex(const std::vector<std::uint8_t>& bytes) {
    std::string text;
    char line[64];
    for (std::size_t at = 0; at < bytes.size(); at += 16) {
        auto sum = static_cast<unsigned>(16 + ((at >> 8) & 0xFF) + (at & 0xFF));
        int n = std::snprintf(line, sizeof line, ":10%04X00", static_cast<unsigned>(at & 0xFFFF));
        for (std::size_t i = 0; i < 16; ++i) {
            sum += bytes[at + i];
            n += std::snprintf(line + n, sizeof line - static_cast<std::size_t>(n), "%02X",
                               bytes[at + i]);
        }
        std::snprintf(line + n, sizeof line - static_cast<std::size_t>(n), "%02X\n",
                      (0x100 - (sum & 0xFF)) & 0xFF);
        text += line;
    }
    return text + ":00000001FF\n";
}

}  // namespace

int main() {
    std::vector<std::uint8_t> image(kFlash);
    std::mt19937 rng(23);
    for (auto& b : image) b = static_cast<std::uint8_t>(rng());
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("image_read_bench_" + std::to_string(rng()));
    std::filesystem::create_directories(dir);
    const std::string raw = (dir / "fw.bin").string();
    const std::string hex = (dir / "fw.hex").string();
    std::ofstream(raw, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(kFlash));
    std::ofstream(hex, std::ios::binary) << intel_hex(image);

    std::vector<std::uint8_t> buffer(kFlash);
    volatile std::size_t sink = 0;
    bool same = true;
    const auto through_reader = [&] {
        const quell::ImageRead read = quell::ReadImageFile(raw, buffer, kFlash, kFlash);
        sink = read.count;
        same = same && read.ok() && !read.decoded();
    };
    const auto plain_read = [&] {
        quell::RegularFile file;
        if (!file.open(raw)) return;
        std::fill(buffer.begin(), buffer.end(), std::uint8_t{0xFF});
        sink = static_cast<std::size_t>(file.read_start(buffer.data(), kFlash));
    };
    const auto hex_load = [&] {
        const quell::ImageRead read = quell::ReadImageFile(hex, buffer, kFlash, kFlash);
        same = same && read.decoded() && read.count == kFlash;
        sink = read.count;
    };
    // Interleaved, so that frequency changes hit both alike.
    double t_reader = 1e9;
    double t_plain = 1e9;
    for (int pass = 0; pass < 5; ++pass) {
        t_reader = std::min(t_reader, quell::bench::best_seconds_per_run(through_reader, 5, 200));
        t_plain = std::min(t_plain, quell::bench::best_seconds_per_run(plain_read, 5, 200));
    }
    const double t_hex = quell::bench::best_seconds_per_run(hex_load, 5, 20);
    const bool hex_right = std::equal(image.begin(), image.end(), buffer.begin());
    std::filesystem::remove_all(dir);
    (void)sink;
    if (!same || !hex_right) {
        std::fprintf(stderr, "the reader did not give the image back\n");
        return 1;
    }
    std::printf("raw 64 KB image: through the image reader %.1f us, plain read %.1f us\n",
                t_reader * 1e6, t_plain * 1e6);
    std::printf("time ratio (reader / plain read): %.2f  (goal <= 1.0, within noise)\n",
                t_reader / t_plain);
    std::printf("Intel HEX of a 64 KB image, read and decoded: %.2f ms  (goal < 10 ms)\n",
                t_hex * 1e3);
    return 0;
}
