// Event log: append throughput against pushing the same ticks into a plain
// vector, and the cost of a tier summary against the tier's size and the
// log's length. Counters: `items_per_second` is appends per second for the
// appends, and the tier's events summarized per second for the summaries;
// `tier_events` the number of events in the summarized tier.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "event_log_appends.hpp"
#include "quorvane_ffi.h"

namespace {

using qv_bench::kCycle;
using qv_bench::kPool;
using qv_bench::tick_rows;

void BM_EventLogAppend(benchmark::State &state) {
    const auto tiers = static_cast<std::size_t>(state.range(0));
    const auto rows = tick_rows(tiers);
    EventLog *log = qv_event_log_new(tiers);
    std::size_t k = 0, index = 0;
    for (auto _ : state) {
        qv_event_log_append(log, k, rows.data() + (k % kPool) * tiers, tiers, &index);
        if (++k == kCycle) {
            qv_event_log_free(log);
            log = qv_event_log_new(tiers);
            k = 0;
        }
    }
    benchmark::DoNotOptimize(index);
    qv_event_log_free(log);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

// The same appends handed over kBatch at a time through the batch export:
// one call's checks and frame shared by kBatch events. Items are events.
constexpr std::size_t kBatch = 64;
static_assert(kPool % kBatch == 0 && kCycle % kBatch == 0);

void BM_EventLogAppendMany(benchmark::State &state) {
    const auto tiers = static_cast<std::size_t>(state.range(0));
    const auto rows = tick_rows(tiers);
    std::vector<std::uint64_t> payloads(kBatch);
    EventLog *log = qv_event_log_new(tiers);
    std::size_t k = 0, first = 0, done = 0;
    for (auto _ : state) {
        qv_event_log_append_many(log, payloads.data(), rows.data() + (k % kPool) * tiers, kBatch,
                                 tiers, &first, &done);
        k += kBatch;
        if (k == kCycle) {
            qv_event_log_free(log);
            log = qv_event_log_new(tiers);
            k = 0;
        }
    }
    benchmark::DoNotOptimize(first);
    if (done != kBatch) state.SkipWithError("the batch append failed");
    qv_event_log_free(log);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kBatch));
}

// Baseline: the same ticks appended to a plain std::vector<double>.
void BM_VectorAppendBaseline(benchmark::State &state) { qv_bench::vector_appends(state); }

// Logs of 4 tiers shared by the summary benchmarks: tier 0 holds every
// event, tier 1 every 100th (1%), tier 2 every 10th (10%), tier 3 every 10th
// of the first 10^5 events only (10^4 events, whatever the log's length).
constexpr std::size_t kSummaryTiers = 4;

struct LogDeleter {
    void operator()(EventLog *log) const { qv_event_log_free(log); }
};

const EventLog *summary_log(std::size_t events) {
    static std::map<std::size_t, std::unique_ptr<EventLog, LogDeleter>> logs;
    auto &slot = logs[events];
    if (!slot) {
        slot.reset(qv_event_log_new(kSummaryTiers));
        std::size_t index = 0;
        for (std::size_t k = 0; k < events; ++k) {
            const double ticks[kSummaryTiers] = {1.0, k % 100 == 0 ? 2.0 : 0.0, k % 10 == 0 ? 3.0 : 0.0,
                                                 k % 10 == 0 && k < 100000 ? 4.0 : 0.0};
            qv_event_log_append(slot.get(), k, ticks, kSummaryTiers, &index);
        }
    }
    return slot.get();
}

// Arguments: log length, tier. Items are the tier's events.
void BM_EventLogSummary(benchmark::State &state) {
    const auto events = static_cast<std::size_t>(state.range(0));
    const auto tier = static_cast<std::size_t>(state.range(1));
    const EventLog *log = summary_log(events);
    std::size_t n = 0;
    qv_event_log_compact_summary(log, tier, nullptr, nullptr, nullptr, 0, &n);
    std::vector<std::size_t> indices(n);
    std::vector<std::uint64_t> payloads(n);
    std::vector<double> ticks(n);
    for (auto _ : state) {
        qv_event_log_compact_summary(log, tier, indices.data(), payloads.data(), ticks.data(), n, &n);
        benchmark::DoNotOptimize(indices.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
    state.counters["tier_events"] = static_cast<double>(n);
}

// A walk of a whole tier, first event then next after next, through the
// exports. Arguments: log length, tier. Items are the tier's events.
void BM_EventLogWalk(benchmark::State &state) {
    const auto events = static_cast<std::size_t>(state.range(0));
    const auto tier = static_cast<std::size_t>(state.range(1));
    const EventLog *log = summary_log(events);
    std::size_t n = 0;
    for (auto _ : state) {
        std::size_t index = 0;
        std::uint8_t found = 0;
        n = 0;
        qv_event_log_first_event(log, tier, &index, &found);
        while (found != 0) {
            ++n;
            qv_event_log_next_event(log, index, tier, &index, &found);
        }
        benchmark::DoNotOptimize(n);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
}

// Baseline: the least a summary proportional to the log's length would pay,
// one pass over every event's tick at the tier in a flat array of the same
// layout (tier 1 of the logs above).
void BM_FullScanBaseline(benchmark::State &state) {
    const auto events = static_cast<std::size_t>(state.range(0));
    std::vector<double> rows(events * kSummaryTiers, 0.0);
    for (std::size_t k = 0; k < events; k += 100) rows[k * kSummaryTiers + 1] = 2.0;
    std::vector<std::size_t> indices(events / 100 + 1);
    for (auto _ : state) {
        std::size_t n = 0;
        for (std::size_t k = 0; k < events; ++k)
            if (rows[k * kSummaryTiers + 1] > 0.0) indices[n++] = k;
        benchmark::DoNotOptimize(indices.data());
        benchmark::DoNotOptimize(n);
    }
}

}  // namespace

BENCHMARK(BM_EventLogAppend)->Arg(4)->Arg(8)->Arg(32);
BENCHMARK(BM_EventLogAppendMany)->Arg(4)->Arg(8)->Arg(32);
BENCHMARK(BM_VectorAppendBaseline)->Arg(4)->Arg(8)->Arg(32);
// 1% of 10^6 events against 1% of 10^5; then the same 10^4 events, spaced
// alike, in a log of 10^6 and of 10^5 events.
BENCHMARK(BM_EventLogSummary)
    ->Args({1000000, 1})
    ->Args({100000, 1})
    ->Args({1000000, 3})
    ->Args({100000, 3});
BENCHMARK(BM_FullScanBaseline)->Arg(1000000);
BENCHMARK(BM_EventLogWalk)->Args({1000000, 1})->Args({1000000, 3})->Args({100000, 0});
