// Promotion counters: one count and one quota per tier. A step advances the
// counts, promotes every tier that has reached its quota (count back to 0,
// one carried into the next tier) and clears the tiers that had an event.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/error.hpp"

namespace qv::core {

inline constexpr const char *kPromotionQuotaRule = "promotion quotas must be > 0";
inline constexpr const char *kPromotionDepthRule = "promotion depth exceeded";
inline constexpr const char *kEventFlagsName = "event flags";

// A step fails once this many passes in a row have promoted a tier. A counter
// whose quotas are all >= 1 never makes more than two passes.
inline constexpr std::size_t kMaxPromotingPasses = 1001;

// A promotion counter. Both arrays have the tier count as their length;
// every quota is >= 1 and, between steps, every count is below its quota.
struct PromotionCounter {
    std::vector<std::uint64_t> quotas;    // never changed after construction
    std::vector<std::uint64_t> counters;  // changed only by a step or a reset
};

// Takes the quotas over: EmptyLadder when there are none, InvalidArgument
// ("promotion quotas must be > 0") when one is 0; the counts start at 0.
Result<PromotionCounter> promotion_counter_from_quotas(std::vector<std::uint64_t> quotas);

// Quotas max(ceil(epsilon), 1), saturating: EmptyLadder when there are no
// epsilons, InvalidTier at the first epsilon that is not finite and > 0.
Result<PromotionCounter> promotion_counter_from_epsilons(std::span<const double> epsilons);

// One step. `flags`, when given, holds one byte per tier (non-zero: the tier
// had an event); `promoted` must hold at least one byte per tier and its
// first n bytes receive 1 for every promoted tier, 0 for the others.
// Failures before anything changes: BufferTooSmall for a short `promoted`,
// ShapeMismatch ("event flags") for flags of the wrong length. Exceeding the
// pass limit fails with InvalidArgument ("promotion depth exceeded") and keeps
// every change made so far; the flagged tiers are then not cleared. Allocates
// nothing.
Result<void> promotion_step(PromotionCounter &counter,
                            std::optional<std::span<const std::uint8_t>> flags,
                            std::span<std::uint8_t> promoted);

// Every count back to 0; the quotas stay.
void promotion_reset(PromotionCounter &counter);

// A counter from the state a snapshot keeps. The caller has checked the
// counter's invariants: as many counts as quotas, at least one, every quota
// >= 1 and every count below its quota.
PromotionCounter restore_promotion_counter(std::vector<std::uint64_t> quotas,
                                           std::vector<std::uint64_t> counters);

}  // namespace qv::core
