// Snapshots: saving and loading a coverage meter of 10^6 stored 2-D states,
// in bytes of snapshot per second, beside a memcpy of the same number of
// bytes (the physical limit of moving them once). Goal: both at least
// 1 GB/s. A loaded meter rebuilds its search grids on its first
// observation, not in the load; BM_FirstObservationAfterLoad times that
// observation (the rebuild), beside a first observation on the original.
//
// The meter is built once (a million observations) and shared; every state
// is admitted at its one tier. Saving writes into one buffer reused by every
// iteration, as memcpy writes into one destination, so neither pays for
// first touching its pages. A load allocates the meter's arrays afresh
// every time (about 2.4 times the snapshot's bytes: the store, the distance
// cache and the member lists); BM_AllocateAndCopyBaseline is the physical
// limit of that: fresh arrays of the same sizes, written once and released.
// Where page faults are dear (virtual machines) they decide both figures;
// to compare the work itself, keep freed memory in the process:
//   GLIBC_TUNABLES=glibc.malloc.mmap_threshold=33554432:glibc.malloc.trim_threshold=4294967295
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "quorvane_ffi.h"

namespace {

constexpr std::size_t kStates = 1000000;

struct Fixture {
    CoverageMeter *meter = nullptr;
    std::vector<std::uint8_t> snapshot;

    Fixture() {
        const double epsilon = 1e-9;  // far below the spacing of the states: each is admitted
        qv_coverage_meter_new(&epsilon, 1, 2, QV_METRIC_EUCLIDEAN, &meter);
        std::mt19937_64 rng(11);
        std::uniform_real_distribution<double> coord(-1000.0, 1000.0);
        std::uint8_t admitted = 0;
        std::size_t n = 0;
        for (std::size_t stored = 0; stored < kStates;) {
            const double state[2] = {coord(rng), coord(rng)};
            qv_coverage_meter_observe(meter, state, 2, &admitted, 1, &n);
            stored += admitted;
        }
        qv_coverage_meter_save(meter, nullptr, 0, &n);
        snapshot.resize(n);
        qv_coverage_meter_save(meter, snapshot.data(), n, &n);
    }
    ~Fixture() { qv_coverage_meter_free(meter); }
};

Fixture &fixture() {
    static Fixture f;
    return f;
}

void BM_MeterSave(benchmark::State &state) {
    Fixture &f = fixture();
    std::vector<std::uint8_t> out(f.snapshot.size());
    std::size_t n = 0;
    for (auto _ : state) {
        if (qv_coverage_meter_save(f.meter, out.data(), out.size(), &n) != QV_STATUS_OK)
            state.SkipWithError("save failed");
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.snapshot.size()));
    state.counters["snapshot_bytes"] = static_cast<double>(f.snapshot.size());
}

void BM_MeterLoad(benchmark::State &state) {
    Fixture &f = fixture();
    for (auto _ : state) {
        CoverageMeter *loaded = nullptr;
        if (qv_coverage_meter_load(f.snapshot.data(), f.snapshot.size(), &loaded) != QV_STATUS_OK)
            state.SkipWithError("load failed");
        benchmark::DoNotOptimize(loaded);
        state.PauseTiming();
        qv_coverage_meter_free(loaded);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.snapshot.size()));
}

// The deferred rebuild: load, then time one observation.
void BM_FirstObservationAfterLoad(benchmark::State &state) {
    Fixture &f = fixture();
    const double point[2] = {0.5, 0.5};
    std::uint8_t admitted = 0;
    std::size_t n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        CoverageMeter *loaded = nullptr;
        qv_coverage_meter_load(f.snapshot.data(), f.snapshot.size(), &loaded);
        state.ResumeTiming();
        qv_coverage_meter_observe(loaded, point, 2, &admitted, 1, &n);
        state.PauseTiming();
        qv_coverage_meter_free(loaded);
        state.ResumeTiming();
    }
}

// Baseline: the snapshot's bytes copied once.
void BM_MemcpyBaseline(benchmark::State &state) {
    Fixture &f = fixture();
    std::vector<std::uint8_t> out(f.snapshot.size());
    for (auto _ : state) {
        std::memcpy(out.data(), f.snapshot.data(), f.snapshot.size());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.snapshot.size()));
}

// Baseline of a load: fresh memory for what a loaded meter holds (per
// state: its coordinates, a distance cache entry and a member entry, in
// three arrays), the snapshot copied into the first and the others filled,
// then released.
void BM_AllocateAndCopyBaseline(benchmark::State &state) {
    Fixture &f = fixture();
    const std::size_t cache_bytes = kStates * 16, member_bytes = kStates * sizeof(std::size_t);
    for (auto _ : state) {
        std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[f.snapshot.size()]);
        std::unique_ptr<std::uint8_t[]> cache(new std::uint8_t[cache_bytes]);
        std::unique_ptr<std::uint8_t[]> members(new std::uint8_t[member_bytes]);
        std::memcpy(copy.get(), f.snapshot.data(), f.snapshot.size());
        std::memset(cache.get(), 0, cache_bytes);
        std::memset(members.get(), 1, member_bytes);
        benchmark::DoNotOptimize(copy.get());
        benchmark::DoNotOptimize(cache.get());
        benchmark::DoNotOptimize(members.get());
        benchmark::ClobberMemory();
        state.PauseTiming();
        copy.reset();
        cache.reset();
        members.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.snapshot.size()));
}

BENCHMARK(BM_MeterSave)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MeterLoad)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FirstObservationAfterLoad)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MemcpyBaseline)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AllocateAndCopyBaseline)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
