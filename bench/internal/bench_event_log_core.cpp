// The event log's own append, without the export around it, against pushing
// the same ticks into a plain vector in the same run: what the layout costs,
// apart from the call and the frame that every export pays (the exported
// append is timed in bench/bench_event_log.cpp). Same steady state as there:
// one log (or vector) takes kCycle events, then is released and started
// afresh, inside the timing. Set GLIBC_TUNABLES as described there to keep
// freed memory in the process for both. `items_per_second` is appends per
// second.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <utility>
#include <vector>

#include "core/event_log.hpp"

namespace {

constexpr std::size_t kCycle = std::size_t{1} << 16;
constexpr std::size_t kPool = 1024;  // distinct tick rows, reused in turn

// Each tick > 0 with probability 1/2 independently.
std::vector<double> tick_rows(std::size_t tiers) {
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    std::vector<double> rows(kPool * tiers);
    for (double &x : rows) x = dist(rng);
    return rows;
}

void BM_CoreEventLogAppend(benchmark::State &state) {
    using qv::core::EventLog;
    const auto tiers = static_cast<std::size_t>(state.range(0));
    const auto rows = tick_rows(tiers);
    const auto fresh = [tiers] {
        auto created = EventLog::create(tiers);
        return std::move(*created);
    };
    std::optional<EventLog> log(fresh());
    std::size_t k = 0, index = 0;
    for (auto _ : state) {
        index = *log->append(k, std::span<const double>(rows.data() + (k % kPool) * tiers, tiers));
        if (++k == kCycle) {
            log.reset();
            log.emplace(fresh());
            k = 0;
        }
    }
    benchmark::DoNotOptimize(index);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void BM_CoreVectorAppendBaseline(benchmark::State &state) {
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

}  // namespace

BENCHMARK(BM_CoreEventLogAppend)->Arg(4)->Arg(8)->Arg(32);
BENCHMARK(BM_CoreVectorAppendBaseline)->Arg(4)->Arg(8)->Arg(32);
