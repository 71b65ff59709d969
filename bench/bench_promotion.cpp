// Steps of a promotion counter against the minimal step kernel inline (the
// same semantics, no call, no checks) and a plain loop that increments an
// array of the same size (the advance alone, with no call, checks or carries).
// Argument: the number of tiers. Counter: `items_per_second`, steps per
// second.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "quorvane_ffi.h"

namespace {

// Quotas 2..5 by tier: the finest tier promotes every other step, so carries
// and second passes are part of the measurement.
std::vector<std::uint64_t> mixed_quotas(std::size_t n) {
    std::vector<std::uint64_t> q(n);
    for (std::size_t j = 0; j < n; ++j) q[j] = 2 + j % 4;
    return q;
}

void run_steps(benchmark::State &state, bool with_flags) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const auto quotas = mixed_quotas(n);
    PromotionCounter *counter = nullptr;
    if (qv_promotion_counter_new(quotas.data(), n, &counter) != QV_STATUS_OK) {
        state.SkipWithError("qv_promotion_counter_new failed");
        return;
    }
    std::vector<std::uint8_t> flags(n, 0), promoted(n);
    for (std::size_t j = 0; j < n; j += 7) flags[j] = 1;  // a sparse set of events
    size_t len = 0;
    for (auto _ : state) {
        const Status s = qv_promotion_counter_step(counter, with_flags ? flags.data() : nullptr,
                                                   with_flags ? n : 0, promoted.data(), n, &len);
        benchmark::DoNotOptimize(s);
        benchmark::DoNotOptimize(promoted.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    qv_promotion_counter_free(counter);
}

void BM_PromotionStep(benchmark::State &state) { run_steps(state, false); }
void BM_PromotionStepWithFlags(benchmark::State &state) { run_steps(state, true); }

// The least a step can do, inline with no call and no checks: one upward
// walk that advances each unflagged tier, promotes it at its quota, carries
// one into the next tier and clears the flagged tiers; counts saturate.
inline void minimal_step(std::uint64_t *count, const std::uint64_t *quota, const std::uint8_t *flag,
                         std::uint8_t *promoted, std::size_t n) {
    std::uint64_t carry = 0;
    for (std::size_t j = 0; j < n; ++j) {
        const std::uint64_t step = flag == nullptr ? 1 : flag[j] == 0;
        const std::uint64_t c = count[j] + (step & (count[j] != UINT64_MAX));
        // c + carry >= quota, both comparisons made before the carry is known
        const std::uint64_t due = (c >= quota[j]) | ((c == quota[j] - 1) & carry);
        count[j] = due || step == 0 ? 0 : c + carry;
        carry = due;
        promoted[j] = static_cast<std::uint8_t>(due);
    }
}

void run_minimal(benchmark::State &state, bool with_flags) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const auto quotas = mixed_quotas(n);
    std::vector<std::uint64_t> counts(n, 0);
    std::vector<std::uint8_t> flags(n, 0), promoted(n);
    for (std::size_t j = 0; j < n; j += 7) flags[j] = 1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(counts.data());
        minimal_step(counts.data(), quotas.data(), with_flags ? flags.data() : nullptr, promoted.data(),
                     n);
        benchmark::DoNotOptimize(promoted.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void BM_PromotionMinimalKernel(benchmark::State &state) { run_minimal(state, false); }
void BM_PromotionMinimalKernelWithFlags(benchmark::State &state) { run_minimal(state, true); }

void BM_IncrementArrayBaseline(benchmark::State &state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    std::vector<std::uint64_t> counts(n, 0);
    for (auto _ : state) {
        benchmark::DoNotOptimize(counts.data());
        for (std::size_t j = 0; j < n; ++j) ++counts[j];
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

}  // namespace

BENCHMARK(BM_PromotionStep)->Arg(4)->Arg(64);
BENCHMARK(BM_PromotionStepWithFlags)->Arg(4)->Arg(64);
BENCHMARK(BM_PromotionMinimalKernel)->Arg(4)->Arg(64);
BENCHMARK(BM_PromotionMinimalKernelWithFlags)->Arg(4)->Arg(64);
BENCHMARK(BM_IncrementArrayBaseline)->Arg(4)->Arg(64);
