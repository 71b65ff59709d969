// Each batch export side by side with the C loop of single calls it
// replaces, on the same items in the same run: <Name>Loop makes one call per
// item, <Name>Batch one call for all of them. Both start from the same
// handle state every iteration (a fresh log or meter, a counter reset), so
// the two numbers differ only by the calls.
//
// Counters: `ns/item` is the time per item (CPU time); the ratio a batch
// is judged by is its ns/item over the loop's. Items per iteration: 4096
// events, steps and distances, 10^4 coverage states (a 2-D Gaussian walk
// with steps of 0.01 into a meter with epsilons {0.01, 0.1, 1}).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "quorvane_ffi.h"

namespace {

constexpr size_t kItems = 4096;

void per_item(benchmark::State &state, size_t items) {
    state.counters["ns/item"] =
        benchmark::Counter(static_cast<double>(items) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void expect_ok(Status s) {
    if (s != QV_STATUS_OK) std::abort();
}

std::uint64_t lcg(std::uint64_t &seed) {
    seed = seed * 6364136223846793005u + 1442695040888963407u;
    return seed >> 11;
}

// Event log: 4096 events of 4 ticks, about half of them above zero.
struct Events {
    static constexpr size_t kTiers = 4;
    std::vector<std::uint64_t> payloads;
    std::vector<double> ticks;
    Events() : payloads(kItems), ticks(kItems * kTiers) {
        std::uint64_t seed = 3;
        for (auto &p : payloads) p = lcg(seed);
        for (double &t : ticks) t = static_cast<double>(lcg(seed) % 5) - 2.0;
    }
};

void BM_AppendLoop(benchmark::State &state) {
    const Events ev;
    for (auto _ : state) {
        EventLog *log = qv_event_log_new(Events::kTiers);
        size_t index = 0;
        for (size_t k = 0; k < kItems; ++k)
            expect_ok(qv_event_log_append(log, ev.payloads[k], &ev.ticks[k * Events::kTiers],
                                          Events::kTiers, &index));
        benchmark::DoNotOptimize(index);
        qv_event_log_free(log);
    }
    per_item(state, kItems);
}

void BM_AppendBatch(benchmark::State &state) {
    const Events ev;
    for (auto _ : state) {
        EventLog *log = qv_event_log_new(Events::kTiers);
        size_t first = 0, done = 0;
        expect_ok(qv_event_log_append_many(log, ev.payloads.data(), ev.ticks.data(), kItems,
                                           Events::kTiers, &first, &done));
        benchmark::DoNotOptimize(done);
        qv_event_log_free(log);
    }
    per_item(state, kItems);
}

// Promotion counter: 4096 steps of 6 tiers (quotas 2..7), one tier in
// eight flagged.
struct Steps {
    static constexpr size_t kTiers = 6;
    PromotionCounter *counter = nullptr;
    std::vector<std::uint8_t> flags;
    std::vector<std::uint8_t> promoted;
    Steps() : flags(kItems * kTiers), promoted(kItems * kTiers) {
        const std::uint64_t quotas[kTiers] = {2, 3, 4, 5, 6, 7};
        expect_ok(qv_promotion_counter_new(quotas, kTiers, &counter));
        std::uint64_t seed = 5;
        for (auto &f : flags) f = lcg(seed) % 8 == 0;
    }
    ~Steps() { qv_promotion_counter_free(counter); }
};

void BM_StepLoop(benchmark::State &state) {
    Steps s;
    for (auto _ : state) {
        expect_ok(qv_promotion_counter_reset(s.counter));
        size_t len = 0;
        for (size_t k = 0; k < kItems; ++k)
            expect_ok(qv_promotion_counter_step(s.counter, &s.flags[k * Steps::kTiers], Steps::kTiers,
                                                &s.promoted[k * Steps::kTiers], Steps::kTiers, &len));
        benchmark::DoNotOptimize(s.promoted.data());
    }
    per_item(state, kItems);
}

void BM_StepBatch(benchmark::State &state) {
    Steps s;
    for (auto _ : state) {
        expect_ok(qv_promotion_counter_reset(s.counter));
        size_t len = 0, done = 0;
        expect_ok(qv_promotion_counter_step_many(s.counter, s.flags.data(), kItems, Steps::kTiers,
                                                 s.promoted.data(), s.promoted.size(), &len, &done));
        benchmark::DoNotOptimize(s.promoted.data());
    }
    per_item(state, kItems);
}

// Ladder distances: 4096 distances over a ladder of 5 tiers (epsilon 0.01
// growing tenfold), spread so that each tier sees some of them.
struct Distances {
    static constexpr size_t kTiers = 5;
    Ladder *ladder = nullptr;
    std::vector<double> distances;
    std::vector<double> out;
    Distances() : distances(kItems), out(kItems * kTiers) {
        Tier tiers[kTiers];
        expect_ok(qv_geometric_ladder(0.01, 0.1, 10.0, kTiers, 1.0, 1.0, tiers, kTiers));
        expect_ok(qv_ladder_new(tiers, kTiers, &ladder));
        std::uint64_t seed = 9;
        for (double &d : distances)
            d = std::ldexp(static_cast<double>(lcg(seed) % 1000), -static_cast<int>(lcg(seed) % 12));
    }
    ~Distances() { qv_ladder_free(ladder); }
};

void BM_DistanceLoop(benchmark::State &state) {
    Distances d;
    for (auto _ : state) {
        for (size_t k = 0; k < kItems; ++k)
            expect_ok(qv_ladder_distance_owned(d.ladder, d.distances[k], &d.out[k * Distances::kTiers],
                                               Distances::kTiers));
        benchmark::DoNotOptimize(d.out.data());
    }
    per_item(state, kItems);
}

void BM_DistanceBatch(benchmark::State &state) {
    Distances d;
    for (auto _ : state) {
        size_t len = 0;
        expect_ok(qv_ladder_distance_many(d.ladder, d.distances.data(), kItems, d.out.data(),
                                          d.out.size(), &len));
        benchmark::DoNotOptimize(d.out.data());
    }
    per_item(state, kItems);
}

// Coverage: 10^4 states of a 2-D Gaussian walk (Box-Muller over the LCG),
// observed by a fresh meter every iteration.
struct States {
    static constexpr size_t kCount = 10000;
    static constexpr size_t kTiers = 3;
    std::vector<double> states;
    std::vector<std::uint8_t> admitted;
    States() : states(2 * kCount), admitted(kCount * kTiers) {
        std::uint64_t seed = 7;
        auto uniform = [&] { return (static_cast<double>(lcg(seed)) + 0.5) / 9007199254740992.0; };
        double at[2] = {0.0, 0.0};
        for (size_t k = 0; k < kCount; ++k) {
            const double r = 0.01 * std::sqrt(-2.0 * std::log(uniform()));
            const double t = 6.283185307179586 * uniform();
            at[0] += r * std::cos(t);
            at[1] += r * std::sin(t);
            states[2 * k] = at[0];
            states[2 * k + 1] = at[1];
        }
    }
    static CoverageMeter *meter() {
        static const double eps[kTiers] = {0.01, 0.1, 1.0};
        CoverageMeter *m = nullptr;
        expect_ok(qv_coverage_meter_new(eps, kTiers, 2, QV_METRIC_EUCLIDEAN, &m));
        return m;
    }
};

void BM_ObserveLoop(benchmark::State &state) {
    States s;
    for (auto _ : state) {
        CoverageMeter *m = States::meter();
        size_t len = 0;
        for (size_t k = 0; k < States::kCount; ++k)
            expect_ok(qv_coverage_meter_observe(m, &s.states[2 * k], 2, &s.admitted[k * States::kTiers],
                                                States::kTiers, &len));
        benchmark::DoNotOptimize(s.admitted.data());
        qv_coverage_meter_free(m);
    }
    per_item(state, States::kCount);
}

void BM_ObserveBatch(benchmark::State &state) {
    States s;
    for (auto _ : state) {
        CoverageMeter *m = States::meter();
        size_t len = 0, done = 0;
        expect_ok(qv_coverage_meter_observe_many(m, s.states.data(), States::kCount, 2,
                                                 s.admitted.data(), s.admitted.size(), &len, &done));
        benchmark::DoNotOptimize(s.admitted.data());
        qv_coverage_meter_free(m);
    }
    per_item(state, States::kCount);
}

}  // namespace

BENCHMARK(BM_ObserveLoop);
BENCHMARK(BM_ObserveBatch);
BENCHMARK(BM_AppendLoop);
BENCHMARK(BM_AppendBatch);
BENCHMARK(BM_StepLoop);
BENCHMARK(BM_StepBatch);
BENCHMARK(BM_DistanceLoop);
BENCHMARK(BM_DistanceBatch);
