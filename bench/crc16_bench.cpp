// ComputeCrc16 against Boost's table-driven CRC (the same one look-up per
// byte) over a 64 KB image buffer. Prints the throughput of each and their
// ratio; the goal is a ratio of at least 1.0.

#include <boost/crc.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "bench/best_time.h"
#include "common/crc16.h"

namespace {}  // namespace

int main() {
    std::vector<std::uint8_t> image(65536);
    std::mt19937 rng(1);
    for (auto& b : image) b = static_cast<std::uint8_t>(rng());

    volatile std::uint16_t sink = 0;
    std::uint16_t ours = 0;
    std::uint16_t theirs = 0;
    auto run_ours = [&] {
        ours = quell::ComputeCrc16(image.data(), static_cast<std::uint32_t>(image.size()), 0xFFFF,
                                   0x0000);
        sink = ours;
    };
    auto run_boost = [&] {
        boost::crc_optimal<16, 0x1021, 0xFFFF, 0, false, false> crc;
        crc.process_bytes(image.data(), image.size());
        theirs = crc.checksum();
        sink = theirs;
    };
    // Interleave the two so that frequency changes hit both alike.
    double t_ours = 1e9;
    double t_boost = 1e9;
    for (int pass = 0; pass < 5; ++pass) {
        t_ours = std::min(t_ours, quell::bench::best_seconds_per_run(run_ours, 5, 200));
        t_boost = std::min(t_boost, quell::bench::best_seconds_per_run(run_boost, 5, 200));
    }
    (void)sink;
    if (ours != theirs) {
        std::fprintf(stderr, "results differ: ours %04X, Boost %04X\n", ours, theirs);
        return 1;
    }
    const double mb = static_cast<double>(image.size()) / 1e6;
    std::printf("CRC-16 over 64 KB: ComputeCrc16 %.0f MB/s, Boost crc_optimal %.0f MB/s\n",
                mb / t_ours, mb / t_boost);
    std::printf("throughput ratio (ours / Boost): %.2f  (goal >= 1.0)\n", t_boost / t_ours);
    return 0;
}
