// The event log's own append, without the export around it, against pushing
// the same ticks into a plain vector in the same run: what the layout costs,
// apart from the call and the frame that every export pays (the exported
// append is timed in bench/bench_event_log.cpp). Same steady state as there:
// one log (or vector) takes kCycle events, then is released and started
// afresh, inside the timing (see event_log_appends.hpp, also for keeping
// freed memory in the process). `items_per_second` is appends per second.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "../event_log_appends.hpp"
#include "core/event_log.hpp"

namespace {

using qv_bench::kCycle;
using qv_bench::kPool;
using qv_bench::tick_rows;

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

void BM_CoreVectorAppendBaseline(benchmark::State &state) { qv_bench::vector_appends(state); }

}  // namespace

BENCHMARK(BM_CoreEventLogAppend)->Arg(4)->Arg(8)->Arg(32);
BENCHMARK(BM_CoreVectorAppendBaseline)->Arg(4)->Arg(8)->Arg(32);
