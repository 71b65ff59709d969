// Coverage observation as the store grows: a 2-D random walk (Gaussian
// steps of 0.01 per coordinate) into a meter with epsilons {0.01, 0.1, 1},
// built-in Euclidean metric against a caller's function computing the same
// distance. The built-in metric is searched with the meter's cell grids; the
// caller's function is walked over every tier's members, newest first.
//
// Each variant keeps one meter for the whole run. For a store size N the
// walk first grows the store to N / 2 untimed; the timed region then walks
// on until N states are stored. Counters: `obs/s` is the observation rate in
// that window (CPU time), `ns/obs` its inverse, `stored` the store size
// reached (N).
//
// The caller's function stops at 10^4 states: its cost per observation grows
// with the store (10^3 against 10^4 shows it), and growing it to 10^5 alone
// would take longer than all the other benchmarks together. The grids run to
// 10^5 to show that theirs barely does.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>

#include "quorvane_ffi.h"

namespace {

double euclidean_callback(const double *r, const double *s, size_t n, void *) {
    double sum = -0.0;
    for (size_t i = 0; i < n; ++i) {
        const double d = r[i] - s[i];
        sum = sum + d * d;
    }
    return std::sqrt(sum);
}

// Deterministic Gaussian walk (Box-Muller over a 64-bit LCG).
struct Walk {
    std::uint64_t seed = 7;
    double at[2] = {0.0, 0.0};
    double uniform() {
        seed = seed * 6364136223846793005u + 1442695040888963407u;
        return (static_cast<double>(seed >> 11) + 0.5) / 9007199254740992.0;
    }
    const double *step(double sigma) {
        const double r = sigma * std::sqrt(-2.0 * std::log(uniform()));
        const double t = 6.283185307179586 * uniform();
        at[0] += r * std::cos(t);
        at[1] += r * std::sin(t);
        return at;
    }
};

struct Grown {
    struct Free {
        void operator()(CoverageMeter *m) const { qv_coverage_meter_free(m); }
    };
    std::unique_ptr<CoverageMeter, Free> meter;
    Walk walk;
    size_t observations = 0;

    size_t stored() const {
        size_t n = 0;
        qv_coverage_meter_unique_representatives(meter.get(), &n);
        return n;
    }
    void observe() {
        uint8_t admitted[3];
        size_t len;
        qv_coverage_meter_observe(meter.get(), walk.step(0.01), 2, admitted, 3, &len);
        ++observations;
    }
};

Grown &grown(bool callback) {
    static const double eps[] = {0.01, 0.1, 1.0};
    static Grown meters[2];
    Grown &g = meters[callback ? 1 : 0];
    if (!g.meter) {
        CoverageMeter *m = nullptr;
        if (callback)
            qv_coverage_meter_new_with_callback(eps, 3, 2, euclidean_callback, nullptr, &m);
        else
            qv_coverage_meter_new(eps, 3, 2, QV_METRIC_EUCLIDEAN, &m);
        g.meter.reset(m);
    }
    return g;
}

void grow_to(benchmark::State &state, bool callback) {
    Grown &g = grown(callback);
    const auto n = static_cast<size_t>(state.range(0));
    while (g.stored() < n / 2) g.observe();
    size_t observed = 0;
    for (auto _ : state) {
        const size_t before = g.observations;
        while (g.stored() < n) g.observe();
        observed = g.observations - before;
    }
    state.counters["obs/s"] =
        benchmark::Counter(static_cast<double>(observed), benchmark::Counter::kIsRate);
    state.counters["ns/obs"] = benchmark::Counter(
        static_cast<double>(observed), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["stored"] = static_cast<double>(g.stored());
}

void BM_CoverageGrowthBuiltin(benchmark::State &state) { grow_to(state, false); }
void BM_CoverageGrowthCallback(benchmark::State &state) { grow_to(state, true); }

}  // namespace

BENCHMARK(BM_CoverageGrowthBuiltin)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CoverageGrowthCallback)
    ->Arg(1000)
    ->Arg(10000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
