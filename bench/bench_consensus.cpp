// Weighted consensus against a plain read of the same matrix.
//
// Each iteration reads the whole matrix once (the sum of all its elements,
// two lanes and four independent accumulators wide, so the read is limited
// by memory and not by the latency of one addition chain) and then runs qv_weighted_consensus
// on it; both are timed separately in the same run. Counters:
//   read_Bps       matrix bytes per second of the plain read
//   consensus_Bps  matrix bytes per second of qv_weighted_consensus
//   ratio          consensus_Bps / read_Bps (goal: at least 0.5)
// The reported time per iteration is the consensus alone.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "quorvane_ffi.h"

namespace {

double read_all(const double *x, std::size_t n) {
    std::size_t i = 0;
    double sum = 0;
#if defined(__SSE2__)
    __m128d s0 = _mm_setzero_pd(), s1 = s0, s2 = s0, s3 = s0;
    for (; i + 8 <= n; i += 8) {
        s0 = _mm_add_pd(s0, _mm_loadu_pd(x + i));
        s1 = _mm_add_pd(s1, _mm_loadu_pd(x + i + 2));
        s2 = _mm_add_pd(s2, _mm_loadu_pd(x + i + 4));
        s3 = _mm_add_pd(s3, _mm_loadu_pd(x + i + 6));
    }
    double lanes[2];
    _mm_storeu_pd(lanes, _mm_add_pd(_mm_add_pd(s0, s1), _mm_add_pd(s2, s3)));
    sum = lanes[0] + lanes[1];
#endif
    for (; i < n; ++i) sum += x[i];
    return sum;
}

void BM_WeightedConsensusVsRead(benchmark::State &state) {
    const auto rows = static_cast<std::size_t>(state.range(0));
    const auto cols = static_cast<std::size_t>(state.range(1));
    std::vector<double> ticks(rows * cols), weights(rows), out(cols);
    std::uint64_t s = 1;
    for (double &t : ticks) {
        s = s * 6364136223846793005u + 1442695040888963407u;
        t = static_cast<double>(s >> 40) * 0x1p-12;
    }
    for (std::size_t j = 0; j < rows; ++j) weights[j] = 1.0 / static_cast<double>(j + 1);

    using clock = std::chrono::steady_clock;
    double read_seconds = 0, consensus_seconds = 0;
    for (auto _ : state) {
        const auto t0 = clock::now();
        double sum = read_all(ticks.data(), ticks.size());
        benchmark::DoNotOptimize(sum);
        const auto t1 = clock::now();
        const Status status =
            qv_weighted_consensus(ticks.data(), rows, cols, weights.data(), out.data(), cols);
        benchmark::DoNotOptimize(status);
        benchmark::ClobberMemory();
        const auto t2 = clock::now();
        const double consensus = std::chrono::duration<double>(t2 - t1).count();
        read_seconds += std::chrono::duration<double>(t1 - t0).count();
        consensus_seconds += consensus;
        state.SetIterationTime(consensus);
        if (status != QV_STATUS_OK) state.SkipWithError("qv_weighted_consensus failed");
    }
    const double bytes =
        static_cast<double>(ticks.size() * sizeof(double)) * static_cast<double>(state.iterations());
    state.counters["read_Bps"] = bytes / read_seconds;
    state.counters["consensus_Bps"] = bytes / consensus_seconds;
    state.counters["ratio"] = read_seconds / consensus_seconds;
}

}  // namespace

BENCHMARK(BM_WeightedConsensusVsRead)
    ->Args({64, 100000})
    ->Args({1024, 10000})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
