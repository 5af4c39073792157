// The benchmarks' timing of a short piece of work: the best of several
// rounds, each the mean of many runs, so that one preemption does not count.
#pragma once

#include <algorithm>
#include <chrono>

namespace quell::bench {

template <typename F>
double best_seconds_per_run(F&& run, int rounds, int runs_per_round) {
    using Clock = std::chrono::steady_clock;
    double best = 1e9;
    for (int r = 0; r < rounds; ++r) {
        const auto t0 = Clock::now();
        for (int i = 0; i < runs_per_round; ++i) run();
        const std::chrono::duration<double> dt = Clock::now() - t0;
        best = std::min(best, dt.count() / runs_per_round);
    }
    return best;
}

}  // namespace quell::bench
