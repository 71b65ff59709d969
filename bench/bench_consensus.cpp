// Weighted consensus against a plain read of the same matrix.
//
// Each iteration reads the whole matrix once (the sum of all its elements,
// with the widest loads the processor has and independent accumulators, so
// the read is limited by memory and not by the latency of one addition
// chain) and then runs qv_weighted_consensus on it; both are timed
// separately in the same run. Counters:
//   read_Bps       matrix bytes per second of the plain read
//   consensus_Bps  matrix bytes per second of qv_weighted_consensus
//   ratio          consensus_Bps / read_Bps (goal: at least 0.8)
//   best_ratio     the same from the fastest iteration of each (on a busy
//                  machine the steadier figure)
// The reported time per iteration is the consensus alone.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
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

#if defined(__GNUC__) && defined(__x86_64__)
// The matrix read eight rows side by side with AVX2 loads: the best plain
// read on this machine (four rows side by side as the consensus reads them,
// one row after another with four accumulators, or either with the rows
// asked for ahead, is no faster). Only called where the processor has AVX2.
[[gnu::target("avx2")]] double read_streams_avx2(const double *x, std::size_t rows, std::size_t cols) {
    __m256d s0 = _mm256_setzero_pd(), s1 = s0, s2 = s0, s3 = s0;
    std::size_t j = 0;
    for (; j + 8 <= rows; j += 8) {
        const double *r = x + j * cols;
        std::size_t k = 0;
        for (; k + 4 <= cols; k += 4) {
            s0 = _mm256_add_pd(s0, _mm256_add_pd(_mm256_loadu_pd(r + k), _mm256_loadu_pd(r + cols + k)));
            s1 = _mm256_add_pd(
                s1, _mm256_add_pd(_mm256_loadu_pd(r + 2 * cols + k), _mm256_loadu_pd(r + 3 * cols + k)));
            s2 = _mm256_add_pd(
                s2, _mm256_add_pd(_mm256_loadu_pd(r + 4 * cols + k), _mm256_loadu_pd(r + 5 * cols + k)));
            s3 = _mm256_add_pd(
                s3, _mm256_add_pd(_mm256_loadu_pd(r + 6 * cols + k), _mm256_loadu_pd(r + 7 * cols + k)));
        }
        for (; k < cols; ++k)
            for (std::size_t q = 0; q < 8; ++q) s0 = _mm256_add_pd(s0, _mm256_set1_pd(r[q * cols + k]));
    }
    double lanes[4];
    _mm256_storeu_pd(lanes, _mm256_add_pd(_mm256_add_pd(s0, s1), _mm256_add_pd(s2, s3)));
    double sum = lanes[0] + lanes[1] + lanes[2] + lanes[3];
    for (std::size_t i = j * cols; i < rows * cols; ++i) sum += x[i];
    return sum;
}
#define QV_BENCH_HAVE_STREAMS 1
#endif

// The fastest of the plain reads this machine can run.
double best_read(const double *x, std::size_t rows, std::size_t cols) {
#if defined(QV_BENCH_HAVE_STREAMS)
    if (__builtin_cpu_supports("avx2")) return read_streams_avx2(x, rows, cols);
#endif
    return read_all(x, rows * cols);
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
    double fastest_read = 1e300, fastest_consensus = 1e300;
    for (auto _ : state) {
        const auto t0 = clock::now();
        double sum = best_read(ticks.data(), rows, cols);
        benchmark::DoNotOptimize(sum);
        const auto t1 = clock::now();
        const Status status =
            qv_weighted_consensus(ticks.data(), rows, cols, weights.data(), out.data(), cols);
        benchmark::DoNotOptimize(status);
        benchmark::ClobberMemory();
        const auto t2 = clock::now();
        const double consensus = std::chrono::duration<double>(t2 - t1).count();
        const double read = std::chrono::duration<double>(t1 - t0).count();
        read_seconds += read;
        fastest_read = std::min(fastest_read, read);
        fastest_consensus = std::min(fastest_consensus, consensus);
        consensus_seconds += consensus;
        state.SetIterationTime(consensus);
        if (status != QV_STATUS_OK) state.SkipWithError("qv_weighted_consensus failed");
    }
    const double bytes =
        static_cast<double>(ticks.size() * sizeof(double)) * static_cast<double>(state.iterations());
    state.counters["read_Bps"] = bytes / read_seconds;
    state.counters["consensus_Bps"] = bytes / consensus_seconds;
    state.counters["ratio"] = read_seconds / consensus_seconds;
    state.counters["best_ratio"] = fastest_read / fastest_consensus;
}

}  // namespace

BENCHMARK(BM_WeightedConsensusVsRead)
    ->Args({64, 100000})
    ->Args({1024, 10000})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
