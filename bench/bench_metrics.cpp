// Cost of the frame: a framed export against the same computation as a
// plain C function in a shared library of its own (the difference is the
// frame), and inlined (the difference is also the call).
// Argument: the number of coordinates. No counters: compare the times.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstddef>
#include <vector>

#include "plain/plain_distance.h"
#include "quorvane_ffi.h"

namespace {

// Same loop as the library's: one accumulator, index order, from -0.0.
inline double inline_euclidean(const double *x, const double *y, std::size_t n) {
    double s = -0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double d = x[i] - y[i];
        s = s + d * d;
    }
    return std::sqrt(s);
}

std::vector<double> ramp(std::size_t n, double scale) {
    std::vector<double> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = scale * static_cast<double>(i % 97) + 0.25;
    return v;
}

// Calls `distance` (an export's signature) on two ramps of range(0) values.
template <class Distance>
void distance_loop(benchmark::State &state, Distance distance) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const auto a = ramp(n, 1.0), b = ramp(n, -0.5);
    double out = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(a.data());
        distance(a.data(), b.data(), n, &out);
        benchmark::DoNotOptimize(out);
    }
}

void BM_EuclideanFramed(benchmark::State &state) { distance_loop(state, qv_euclidean_distance); }
void BM_EuclideanPlainC(benchmark::State &state) { distance_loop(state, plain_euclidean_distance); }

void BM_EuclideanInline(benchmark::State &state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const auto a = ramp(n, 1.0), b = ramp(n, -0.5);
    for (auto _ : state) {
        benchmark::DoNotOptimize(a.data());
        double out = inline_euclidean(a.data(), b.data(), n);
        benchmark::DoNotOptimize(out);
    }
}

// A host that stores one coordinate and calls at once, as a host filling in
// a point does: every call reads a coordinate written just before it (a
// different one each time, all of them in turn).
template <class Distance>
void fresh_store_loop(benchmark::State &state, Distance distance) {
    const auto n = static_cast<std::size_t>(state.range(0));
    auto a = ramp(n, 1.0);
    const auto b = ramp(n, -0.5);
    double out = 0;
    std::size_t k = 0;
    for (auto _ : state) {
        a[k] = static_cast<double>(k) + 0.5;
        benchmark::ClobberMemory();
        distance(a.data(), b.data(), n, &out);
        benchmark::DoNotOptimize(out);
        k = k + 1 == n ? 0 : k + 1;
    }
}

void BM_EuclideanFreshFramed(benchmark::State &state) { fresh_store_loop(state, qv_euclidean_distance); }
void BM_EuclideanFreshPlainC(benchmark::State &state) {
    fresh_store_loop(state, plain_euclidean_distance);
}

}  // namespace

BENCHMARK(BM_EuclideanFreshFramed)->DenseRange(1, 16)->Arg(4096);
BENCHMARK(BM_EuclideanFreshPlainC)->DenseRange(1, 16)->Arg(4096);
BENCHMARK(BM_EuclideanFramed)->Arg(3)->RangeMultiplier(4)->Range(1, 4096);
BENCHMARK(BM_EuclideanPlainC)->Arg(3)->RangeMultiplier(4)->Range(1, 4096);
BENCHMARK(BM_EuclideanInline)->Arg(3)->RangeMultiplier(4)->Range(1, 4096);
