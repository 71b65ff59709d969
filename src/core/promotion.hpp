// Promotion counters: one count and one quota per tier. A step advances the
// counts, promotes every tier that has reached its quota (count back to 0,
// one carried into the next tier) and clears the tiers that had an event.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace qv::core {

inline constexpr Rule kPromotionQuotaRule{"promotion quotas must be > 0", Reason::PromotionQuota};
inline constexpr Rule kPromotionDepthRule{"promotion depth exceeded", Reason::PromotionDepth};
// The quota rule, for a new counter and a loaded one alike.
inline bool quota_accepted(std::uint64_t quota) { return quota > 0; }
inline constexpr Rule kEventFlagsName{"event flags", Reason::ShapeEventFlags};

// A step fails once this many passes in a row have promoted a tier. A counter
// whose quotas are all >= 1 never makes more than two passes.
inline constexpr std::size_t kMaxPromotingPasses = 1001;

class PromotionCounter;
namespace detail {
Result<void> promotion_passes(PromotionCounter &counter, const std::uint8_t *flag, std::uint8_t *mark);
}
[[gnu::always_inline]] inline Result<void> promotion_step(PromotionCounter &counter,
                                                          std::optional<std::span<const std::uint8_t>> flags,
                                                          std::span<std::uint8_t> promoted);

// A promotion counter: one quota and one count per tier, at least one tier.
// Every quota is >= 1 and, between steps, every count is below its quota;
// only the functions below make or change one, so that holds for every
// counter a caller can hold. (Tests reach states no caller can, a quota of
// 0 among them, through PromotionCounterTestSeam, which only tests define.)
class PromotionCounter {
public:
    std::size_t tier_count() const { return counters_.size(); }
    std::span<const std::uint64_t> quotas() const { return quotas_; }
    std::span<const std::uint64_t> counters() const { return counters_; }

private:
    PromotionCounter(std::vector<std::uint64_t> quotas, std::vector<std::uint64_t> counters)
        : quotas_(std::move(quotas)), counters_(std::move(counters)) {}

    std::vector<std::uint64_t> quotas_;    // never changed after construction
    std::vector<std::uint64_t> counters_;  // changed only by a step or a reset
    // Whether no quota is 0 (true for every counter the functions below
    // make): a step is then always one pass.
    bool quotas_positive_ = std::find(quotas_.begin(), quotas_.end(), std::uint64_t{0}) == quotas_.end();

    friend Result<PromotionCounter> promotion_counter_from_quotas(std::vector<std::uint64_t> quotas);
    friend Result<void> detail::promotion_passes(PromotionCounter &counter, const std::uint8_t *flag,
                                                 std::uint8_t *mark);
    friend Result<void> promotion_step(PromotionCounter &counter,
                                       std::optional<std::span<const std::uint8_t>> flags,
                                       std::span<std::uint8_t> promoted);
    friend void promotion_reset(PromotionCounter &counter);
    friend PromotionCounter restore_promotion_counter(std::vector<std::uint64_t> quotas,
                                                      std::vector<std::uint64_t> counters);
    friend struct PromotionCounterTestSeam;
};

// Takes the quotas over: EmptyLadder when there are none, InvalidArgument
// ("promotion quotas must be > 0") when one is 0; the counts start at 0.
Result<PromotionCounter> promotion_counter_from_quotas(std::vector<std::uint64_t> quotas);

// Quotas max(ceil(epsilon), 1), saturating: EmptyLadder when there are no
// epsilons, InvalidTier at the first epsilon that is not finite and > 0.
Result<PromotionCounter> promotion_counter_from_epsilons(std::span<const double> epsilons);

namespace detail {

[[noreturn]] void throw_mismatched_arrays();

// One upward carry walk over tiers [from, n); `advance(j)` (0 or 1) is added
// to tier j's count, saturating, before the tier is examined. With the
// advanced count c, tier j is promoted when c has reached the quota on its
// own, or is one short and a carry arrives; a tier that is not promoted keeps
// c + carry_in, below its quota, so the sum cannot wrap. Both comparisons are
// made before the carry is known: only an and and an or link one tier to the
// next.
//
// kWholeStep: the walk is the whole step, for a counter whose quotas are all
// >= 1. One walk is then enough: every tier is examined after the carry into
// it, and a tier left behind is below its quota (promoted to 0, or c + carry
// below the quota), so no second walk could promote anything, and a flagged
// tier (advance 0) can be cleared as soon as its carry out is known; `mark`
// receives the promotions. Otherwise the walk is one pass of several: the
// promotions are added to `mark`, flagged tiers are kept, and the result
// tells whether any tier was promoted.
template <bool kWholeStep, class Advance>
inline bool carry_walk(std::uint64_t *count, const std::uint64_t *quota, std::uint8_t *mark,
                       std::size_t from, std::size_t n, Advance advance) {
    std::uint64_t carry = 0, promoted_any = 0;
    for (std::size_t j = from; j < n; ++j) {
        const std::uint64_t step = advance(j);
        const std::uint64_t sum = count[j] + step;
        const std::uint64_t c = sum - static_cast<std::uint64_t>(sum < step);  // saturating
        const std::uint64_t due = c >= quota[j];
        const std::uint64_t one_short = c == quota[j] - 1;
        const std::uint64_t carry_in = carry;
        carry = due | (one_short & carry_in);
        if constexpr (kWholeStep) {
            // The count with its carry, or 0 when promoted or flagged (step 0).
            const std::uint64_t keep = step & (carry ^ 1);
            count[j] = (c + carry_in) & (0 - keep);
            mark[j] = static_cast<std::uint8_t>(carry);
        } else {
            count[j] = (c + carry_in) & (carry - 1);  // 0 when promoted
            mark[j] = static_cast<std::uint8_t>(mark[j] | carry);
            promoted_any |= carry;
        }
    }
    return promoted_any != 0;
}

// promotion_passes (declared above): the step of a counter with a quota of
// 0, pass after pass up to the limit.

}  // namespace detail

// One step. `flags`, when given, holds one byte per tier (non-zero: the tier
// had an event); `promoted` must hold at least one byte per tier and its
// first n bytes receive 1 for every promoted tier, 0 for the others.
// Failures before anything changes: BufferTooSmall for a short `promoted`,
// ShapeMismatch ("event flags") for flags of the wrong length. Exceeding the
// pass limit (only a quota of 0 can) fails with InvalidArgument ("promotion
// depth exceeded") and keeps every change made so far; the flagged tiers are
// then not cleared. Allocates nothing. Always inline: a step is often a few
// nanoseconds of work, and its caller sees the result without a trip through
// memory and drops the checks it has already made.
[[gnu::always_inline]] inline Result<void> promotion_step(
    PromotionCounter &counter, std::optional<std::span<const std::uint8_t>> flags,
    std::span<std::uint8_t> promoted) {
    const std::size_t n = counter.counters_.size();
    if (counter.quotas_.size() != n) detail::throw_mismatched_arrays();
    if (promoted.size() < n) return CoreError::buffer_too_small(n, promoted.size());
    if (flags && flags->size() != n) return CoreError::shape_mismatch(kEventFlagsName, n, flags->size());
    const std::uint8_t *const flag = flags ? flags->data() : nullptr;
    if (!counter.quotas_positive_) return detail::promotion_passes(counter, flag, promoted.data());
    if (flag == nullptr)
        detail::carry_walk<true>(counter.counters_.data(), counter.quotas_.data(), promoted.data(), 0, n,
                                 [](std::size_t) { return std::uint64_t{1}; });
    else
        detail::carry_walk<true>(
            counter.counters_.data(), counter.quotas_.data(), promoted.data(), 0, n,
            [flag](std::size_t j) { return static_cast<std::uint64_t>(flag[j] == 0); });
    return success();
}

// Every count back to 0; the quotas stay.
void promotion_reset(PromotionCounter &counter);

// A counter from the state a snapshot keeps. The caller has checked the
// counter's invariants: as many counts as quotas, at least one, every quota
// >= 1 and every count below its quota.
PromotionCounter restore_promotion_counter(std::vector<std::uint64_t> quotas,
                                           std::vector<std::uint64_t> counters);

}  // namespace qv::core
