// The library's exp, pow and tanh (`ours`: the path chosen at run time;
// `portable`: the portable path) side by side with the C library's, on the
// same fixed arrays of 4096 random arguments (walked in order, so the branch
// predictor sees realistic input, not one repeated argument). Each
// benchmark's time is per call, in two forms: `lat` 0 times independent calls
// (throughput), `lat` 1 a dependent chain, each argument made to wait for
// the previous result (latency; the wait adds the same few operations to
// both sides: moves of the bits, an and, an or). Run with repetitions and
// compare the minima, e.g.
//
//   qv_bench_internal --benchmark_filter=Math --benchmark_repetitions=7
//       --benchmark_report_aggregates_only=true
//
// Argument sets: pow with bases log-uniform in [0.001, 1000] and exponents
// uniform in [-64, 64]; the geometric ladder's ratio in (1, 16] to integer
// powers 0..200; tier weights (0, 1] ^ [-8, 8]. exp uniform in [-745, 710]
// and in [-60, 60] (the logistic). tanh uniform in [-20, 20] and in [-2, 2].
#include <benchmark/benchmark.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "core/math/cr_math.hpp"

namespace {

constexpr std::size_t kCount = 4096;

struct Pairs {
    std::vector<double> x, y;
};

enum Set : int {
    kPowWide = 0,
    kPowLadder = 1,
    kPowWeights = 2,
    kExpWide = 3,
    kExpLogistic = 4,
    kTanhWide = 5,
    kTanhNarrow = 6
};

Pairs make(int set) {
    std::mt19937_64 g(12345u + static_cast<unsigned>(set));
    auto u = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(g); };
    Pairs p;
    for (std::size_t i = 0; i < kCount; ++i) {
        double x = 0, y = 0;
        switch (set) {
        case kPowWide:
            x = std::exp(u(std::log(0.001), std::log(1000.0)));
            y = u(-64, 64);
            break;
        case kPowLadder:
            x = u(1.0, 16.0);
            y = static_cast<double>(g() % 201);
            break;
        case kPowWeights:
            x = u(0.0, 1.0);
            y = u(-8, 8);
            break;
        case kExpWide: x = u(-745, 710); break;
        case kExpLogistic: x = u(-60, 60); break;
        case kTanhWide: x = u(-20, 20); break;
        default: x = u(-2, 2); break;
        }
        p.x.push_back(x);
        p.y.push_back(y);
    }
    return p;
}

template <typename F>
void run(benchmark::State &state, int set, F f) {
    const Pairs p = make(set);
    std::size_t i = 0;
    if (state.range(1) == 0) {
        for (auto _ : state) {
            benchmark::DoNotOptimize(f(p.x[i], p.y[i]));
            i = (i + 1) & (kCount - 1);
        }
    } else {
        // The result's bits under a mask of zeros the compiler cannot see
        // through (safe for results that overflow): the next argument waits
        // for the previous result.
        std::uint64_t mask = 0;
        double r = 0.0;
        benchmark::DoNotOptimize(mask);
        for (auto _ : state) {
            const std::uint64_t wait = std::bit_cast<std::uint64_t>(r) & mask;
            r = f(std::bit_cast<double>(std::bit_cast<std::uint64_t>(p.x[i]) | wait), p.y[i]);
            i = (i + 1) & (kCount - 1);
        }
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations());
}

double min_of(const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); }

void BM_Math_pow_libc(benchmark::State &s) {
    run(s, static_cast<int>(s.range(0)), [](double x, double y) { return std::pow(x, y); });
}
void BM_Math_pow_ours(benchmark::State &s) {
    run(s, static_cast<int>(s.range(0)), [](double x, double y) { return qv::core::cr_pow(x, y); });
}
void BM_Math_pow_portable(benchmark::State &s) {
    run(s, static_cast<int>(s.range(0)), [](double x, double y) { return qv::core::cr_pow_portable(x, y); });
}
void BM_Math_exp_libc(benchmark::State &s) {
    run(s, static_cast<int>(s.range(0)), [](double x, double) { return std::exp(x); });
}
void BM_Math_exp_ours(benchmark::State &s) {
    run(s, static_cast<int>(s.range(0)), [](double x, double) { return qv::core::cr_exp(x); });
}
void BM_Math_exp_portable(benchmark::State &s) {
    run(s, static_cast<int>(s.range(0)), [](double x, double) { return qv::core::cr_exp_portable(x); });
}
void BM_Math_tanh_libc(benchmark::State &s) {
    run(s, static_cast<int>(s.range(0)), [](double x, double) { return std::tanh(x); });
}
void BM_Math_tanh_ours(benchmark::State &s) {
    run(s, static_cast<int>(s.range(0)), [](double x, double) { return qv::core::cr_tanh(x); });
}
void BM_Math_tanh_portable(benchmark::State &s) {
    run(s, static_cast<int>(s.range(0)), [](double x, double) { return qv::core::cr_tanh_portable(x); });
}

#define QV_MATH_BENCH(fn, set)                                             \
    BENCHMARK(fn)                                                          \
        ->ArgNames({"set", "lat"})                                         \
        ->ArgsProduct({{set}, {0, 1}})                                     \
        ->ComputeStatistics("min", min_of)

QV_MATH_BENCH(BM_Math_pow_libc, kPowWide);
QV_MATH_BENCH(BM_Math_pow_ours, kPowWide);
QV_MATH_BENCH(BM_Math_pow_portable, kPowWide);
QV_MATH_BENCH(BM_Math_pow_libc, kPowLadder);
QV_MATH_BENCH(BM_Math_pow_ours, kPowLadder);
QV_MATH_BENCH(BM_Math_pow_portable, kPowLadder);
QV_MATH_BENCH(BM_Math_pow_libc, kPowWeights);
QV_MATH_BENCH(BM_Math_pow_ours, kPowWeights);
QV_MATH_BENCH(BM_Math_pow_portable, kPowWeights);
QV_MATH_BENCH(BM_Math_exp_libc, kExpWide);
QV_MATH_BENCH(BM_Math_exp_ours, kExpWide);
QV_MATH_BENCH(BM_Math_exp_portable, kExpWide);
QV_MATH_BENCH(BM_Math_exp_libc, kExpLogistic);
QV_MATH_BENCH(BM_Math_exp_ours, kExpLogistic);
QV_MATH_BENCH(BM_Math_exp_portable, kExpLogistic);
QV_MATH_BENCH(BM_Math_tanh_libc, kTanhWide);
QV_MATH_BENCH(BM_Math_tanh_ours, kTanhWide);
QV_MATH_BENCH(BM_Math_tanh_portable, kTanhWide);
QV_MATH_BENCH(BM_Math_tanh_libc, kTanhNarrow);
QV_MATH_BENCH(BM_Math_tanh_ours, kTanhNarrow);
QV_MATH_BENCH(BM_Math_tanh_portable, kTanhNarrow);

}  // namespace
