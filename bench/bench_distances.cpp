// Ladder distances and smooth ticks against the bare arithmetic inlined here.
// Counters of the smooth tick benchmarks: `stairs` is the number of logistic
// stairs summed for the distance, `per_stair` the time per stair.
#include <benchmark/benchmark.h>

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <vector>

#include "quorvane_ffi.h"

namespace {

// n tiers, epsilon and delta growing by 1.5 per tier, a non-integer p so pow
// does real work.
std::vector<Tier> ladder(std::size_t n) {
    std::vector<Tier> tiers(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double f = std::pow(1.5, static_cast<double>(i));
        tiers[i] = Tier{0.01 * f, 0.1 * f, 1.5, 0.02};
    }
    return tiers;
}

// A distance every tier of the ladder sees.
double above_all(const std::vector<Tier> &tiers) { return tiers.back().epsilon * 3.7; }

// The per-tier formula with nothing around it: no validation, no frame.
inline void inline_ladder(const Tier *tiers, std::size_t n, double d, double *out) {
    for (std::size_t i = 0; i < n; ++i) {
        const Tier &t = tiers[i];
        if (t.epsilon > d) {
            out[i] = 0.0;
            continue;
        }
        const double v = std::ceil(d / t.delta) * std::pow(t.epsilon / t.epsilon_ref, t.p);
        out[i] = std::isnan(v) ? 0.0 : std::isinf(v) ? DBL_MAX : v;
    }
}

// Times `call(tiers, d, out)` over a ladder of n tiers; `pick` chooses the
// distance from the ladder.
template <class Pick, class Call>
void ladder_loop(benchmark::State &state, std::size_t n, Pick pick, Call call) {
    const auto tiers = ladder(n);
    double d = pick(tiers);
    std::vector<double> out(n);
    for (auto _ : state) {
        benchmark::DoNotOptimize(d);
        call(tiers.data(), n, d, out.data());
        benchmark::ClobberMemory();
    }
}

void BM_LadderDistance(benchmark::State &state) {
    ladder_loop(state, static_cast<std::size_t>(state.range(0)), above_all,
                [](const Tier *t, std::size_t n, double d, double *out) {
                    qv_ladder_distance(d, t, n, out, n);
                });
}

// Through a ladder handle, which keeps each tier's weight: the tiers are
// validated again, but no pow is taken.
void BM_LadderDistanceOwned(benchmark::State &state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const auto tiers = ladder(n);
    Ladder *handle = nullptr;
    if (qv_ladder_new(tiers.data(), n, &handle) != QV_STATUS_OK) {
        state.SkipWithError("qv_ladder_new failed");
        return;
    }
    double d = above_all(tiers);
    std::vector<double> out(n);
    for (auto _ : state) {
        benchmark::DoNotOptimize(d);
        qv_ladder_distance_owned(handle, d, out.data(), n);
        benchmark::ClobberMemory();
    }
    qv_ladder_free(handle);
}

void BM_LadderDistanceInline(benchmark::State &state) {
    ladder_loop(state, static_cast<std::size_t>(state.range(0)), above_all, inline_ladder);
}

// 64 tiers and a distance that stops the walk at tier range(0): below the
// first epsilon (0), or between the first two epsilons (1). In both cases
// the plain form skips the powers of the unresolved tiers too (epsilon > d),
// so what the adaptive form saves is 63 compare-and-store steps.
constexpr std::size_t kLongLadder = 64;

double stopping_distance(const benchmark::State &state, const std::vector<Tier> &tiers) {
    return tiers[0].epsilon * (state.range(0) == 0 ? 0.5 : 1.2);
}

void BM_LadderDistanceStop(benchmark::State &state) {
    ladder_loop(
        state, kLongLadder, [&](const std::vector<Tier> &t) { return stopping_distance(state, t); },
        [](const Tier *t, std::size_t n, double d, double *out) {
            qv_ladder_distance(d, t, n, out, n);
        });
}

void BM_AdaptiveStop(benchmark::State &state) {
    AdaptiveLadderInfo info{};
    ladder_loop(
        state, kLongLadder, [&](const std::vector<Tier> &t) { return stopping_distance(state, t); },
        [&](const Tier *t, std::size_t n, double d, double *out) {
            qv_adaptive_ladder_distance(d, t, n, out, n, &info);
        });
}

// Validation alone over the 64 tiers, through a handle: the floor both
// ladder forms share, since both check every tier before computing any.
// Counter `per_tier`: the time per tier.
void BM_ValidateLadder64(benchmark::State &state) {
    const auto tiers = ladder(kLongLadder);
    Ladder *handle = nullptr;
    qv_ladder_new(tiers.data(), kLongLadder, &handle);
    for (auto _ : state) benchmark::DoNotOptimize(qv_validate_ladder(handle));
    qv_ladder_free(handle);
    state.counters["per_tier"] = benchmark::Counter(
        kLongLadder, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

const Tier kSmoothTier = {0.5, 1, 1, 1};

// Distance d on the tier above smooths ceil(d) + 1 stairs. Arguments: the
// distance and the sharpness in thousandths. At sharpness 10 only the stairs
// within 6 ticks of d need an exp (the others saturate to exactly 1); at
// sharpness 0.001 every stair does.
double sharpness_arg(const benchmark::State &state) {
    return static_cast<double>(state.range(1)) / 1000.0;
}

void set_stairs(benchmark::State &state, double d) {
    const double stairs = std::ceil(d) + 1;
    state.counters["stairs"] = stairs;
    state.counters["per_stair"] = benchmark::Counter(
        stairs, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_SmoothTickDistance(benchmark::State &state) {
    double d = static_cast<double>(state.range(0));
    const double k = sharpness_arg(state);
    double out = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(d);
        qv_smooth_tick_distance(d, kSmoothTier, k, &out);
        benchmark::DoNotOptimize(out);
    }
    set_stairs(state, d);
}

// Baseline: the same number of clamped logistic terms summed inline.
void BM_SmoothStairsInline(benchmark::State &state) {
    double d = static_cast<double>(state.range(0));
    const double sharpness = sharpness_arg(state);
    for (auto _ : state) {
        benchmark::DoNotOptimize(d);
        const double n = std::ceil(d);
        double sum = 0;
        for (double k = 1; k <= n + 1; ++k) {
            double z = sharpness * (d - k);
            z = z < -60 ? -60 : z;
            sum += z > 60 ? 1.0 : 1.0 / (1.0 + std::exp(-z));
        }
        benchmark::DoNotOptimize(sum);
    }
    set_stairs(state, d);
}

// Baseline: the hard tick distance at the same distance.
void BM_TickDistance(benchmark::State &state) {
    double d = static_cast<double>(state.range(0));
    double out = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(d);
        qv_tick_distance(d, kSmoothTier, &out);
        benchmark::DoNotOptimize(out);
    }
}

}  // namespace

BENCHMARK(BM_LadderDistance)->Arg(1)->Arg(8)->Arg(64);
BENCHMARK(BM_LadderDistanceOwned)->Arg(1)->Arg(8)->Arg(64);
BENCHMARK(BM_LadderDistanceInline)->Arg(1)->Arg(8)->Arg(64);
BENCHMARK(BM_LadderDistanceStop)->Arg(0)->Arg(1);
BENCHMARK(BM_AdaptiveStop)->Arg(0)->Arg(1);
BENCHMARK(BM_ValidateLadder64);
BENCHMARK(BM_SmoothTickDistance)->ArgsProduct({{10, 1000, 4096}, {10000, 1}});
BENCHMARK(BM_SmoothStairsInline)->ArgsProduct({{10, 1000, 4096}, {10000, 1}});
BENCHMARK(BM_TickDistance)->Arg(10)->Arg(1000)->Arg(4096);
