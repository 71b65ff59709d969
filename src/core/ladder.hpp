// Tier rules, ladder validation and geometric ladder generation.
#pragma once

#include <cmath>
#include <cstddef>
#include <span>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/math/cr_math.hpp"
#include "core/numeric.hpp"
#include "quorvane_ffi.h"

namespace qv::core {

inline constexpr Rule kEpsilonRule{"epsilon must be finite and > 0", Reason::TierEpsilon};
inline constexpr Rule kDeltaRule{"delta must be finite and > 0", Reason::TierDelta};
inline constexpr Rule kEpsilonBelowDeltaRule{"epsilon must be < delta", Reason::TierEpsilonBelowDelta};
inline constexpr Rule kPRule{"p must be finite", Reason::TierP};
inline constexpr Rule kEpsilonRefRule{"epsilon_ref must be finite and > 0", Reason::TierEpsilonRef};
inline constexpr Rule kEpsilonIncreasingRule{"epsilon values must be strictly increasing", Reason::TierEpsilonIncreasing};
inline constexpr Rule kDeltaIncreasingRule{"delta values must be strictly increasing", Reason::TierDeltaIncreasing};
inline constexpr Rule kRatioRule{"ratio must be finite and > 1", Reason::Ratio};

// The first field rule the tier at `index` breaks, reported at that index.
// Inline: a single tier's check is on the path of every tick distance.
inline Result<void> check_tier_at(const Tier &t, std::size_t index) {
    if (!finite_positive(t.epsilon)) return CoreError::invalid_tier(index, kEpsilonRule);
    if (!finite_positive(t.delta)) return CoreError::invalid_tier(index, kDeltaRule);
    if (!(t.epsilon < t.delta)) return CoreError::invalid_tier(index, kEpsilonBelowDeltaRule);
    if (!std::isfinite(t.p)) return CoreError::invalid_tier(index, kPRule);
    if (!finite_positive(t.epsilon_ref)) return CoreError::invalid_tier(index, kEpsilonRefRule);
    return success();
}

// The field rules of a tier on its own, reported at index 0.
inline Result<void> check_tier(const Tier &tier) { return check_tier_at(tier, 0); }

// The factor (epsilon / epsilon_ref)^p every value on the tier is weighted
// by. Every form of the tick distance takes it from here, so they agree bit
// for bit. A loop over tiers passes the path of pow it resolved once
// (cr_pow_path).
inline double tier_weight(const Tier &t, cr_path::Binary pow_path) {
    return pow_path(t.epsilon / t.epsilon_ref, t.p);
}
inline double tier_weight(const Tier &t) { return tier_weight(t, cr_pow_path()); }

// Field rules of every tier, each tier's before its ordering against the
// previous one; EmptyLadder for an empty sequence.
Result<void> validate_ladder(std::span<const Tier> tiers);

// Whether every tier passes every rule: one pass with no early exit and no
// branch per rule. validate_ladder runs it first and walks the rules in
// order only when something failed, to name the first failure.
bool all_tiers_valid(std::span<const Tier> tiers);

namespace detail {
// The two forms all_tiers_valid chooses from when it is built: four rules at
// a time with SSE2 (every x86-64; all_tiers_valid_sse2, ladder_sse2.hpp),
// one at a time elsewhere.
bool all_tiers_valid_portable(std::span<const Tier> tiers);
}  // namespace detail

// tier_weight of every tier, in order (for a ladder that keeps them).
std::vector<double> tier_weights(std::span<const Tier> tiers);

// A ladder that passed every rule: its own copy of the tiers, with the weight
// of each tier (tier_weights) computed once.
class Ladder {
public:
    // Copies the tiers, then validates the copy (validate_ladder's error when
    // a rule is broken), then weighs them.
    static Result<Ladder> make(std::span<const Tier> tiers);

    std::span<const Tier> tiers() const noexcept { return tiers_; }
    std::span<const double> weights() const noexcept { return weights_; }
    std::size_t size() const noexcept { return tiers_.size(); }

private:
    Ladder(std::vector<Tier> tiers, std::vector<double> weights)
        : tiers_(std::move(tiers)), weights_(std::move(weights)) {}

    std::vector<Tier> tiers_;
    std::vector<double> weights_;
};

// tier_count tiers grown by pow(ratio, i); see the header for the order of
// the checks.
Result<std::vector<Tier>> geometric_ladder(double epsilon0, double delta0, double ratio,
                                           std::size_t tier_count, double p, double epsilon_ref);

}  // namespace qv::core
