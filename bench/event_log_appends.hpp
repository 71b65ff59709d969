// What the exported and the internal append benchmarks of the event log
// share: the tick rows and the vector append they are measured against.
//
// Appends run in steady state: one log (or vector) takes kCycle events, then
// is released and started afresh, inside the timing for both, so both pay
// for growing their memory in proportion to what they store.
//
// With glibc's default thresholds the released memory of one structure may
// go back to the system while the other's is kept, and where page faults are
// dear (virtual machines) that decides the figures. To compare the work of
// appending itself, keep freed memory in the process for both:
//   GLIBC_TUNABLES=glibc.malloc.mmap_threshold=33554432:glibc.malloc.trim_threshold=4294967295
#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace qv_bench {

inline constexpr std::size_t kCycle = std::size_t{1} << 16;
inline constexpr std::size_t kPool = 1024;  // distinct tick rows, reused in turn

// kPool tick rows of `tiers` ticks, each tick > 0 with probability 1/2
// independently: the hardest case for the per-tier chain upkeep.
inline std::vector<double> tick_rows(std::size_t tiers) {
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    std::vector<double> rows(kPool * tiers);
    for (double &x : rows) x = dist(rng);
    return rows;
}

// Baseline: the same ticks appended to a plain std::vector<double>.
inline void vector_appends(benchmark::State &state) {
    const auto tiers = static_cast<std::size_t>(state.range(0));
    const auto rows = tick_rows(tiers);
    std::vector<double> v;
    std::size_t k = 0;
    for (auto _ : state) {
        const double *row = rows.data() + (k % kPool) * tiers;
        v.insert(v.end(), row, row + tiers);
        benchmark::DoNotOptimize(v.data());
        if (++k == kCycle) {
            std::vector<double>().swap(v);
            k = 0;
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

}  // namespace qv_bench
