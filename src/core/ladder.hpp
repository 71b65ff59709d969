// Tier rules, ladder validation and geometric ladder generation.
#pragma once

#include <cmath>
#include <cstddef>
#include <span>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/math/cr_math.hpp"
#include "quorvane_ffi.h"

namespace qv::core {

inline constexpr const char *kEpsilonRule = "epsilon must be finite and > 0";
inline constexpr const char *kDeltaRule = "delta must be finite and > 0";
inline constexpr const char *kEpsilonBelowDeltaRule = "epsilon must be < delta";
inline constexpr const char *kPRule = "p must be finite";
inline constexpr const char *kEpsilonRefRule = "epsilon_ref must be finite and > 0";
inline constexpr const char *kEpsilonIncreasingRule = "epsilon values must be strictly increasing";
inline constexpr const char *kDeltaIncreasingRule = "delta values must be strictly increasing";
inline constexpr const char *kRatioRule = "ratio must be finite and > 1";

// The reason of the first broken field rule of a tier, or nullptr.
const char *first_broken_tier_rule(const Tier &tier);

// The field rules of a tier on its own, reported at index 0.
Result<void> check_tier(const Tier &tier);

// The factor (epsilon / epsilon_ref)^p every value on the tier is weighted
// by. Every form of the tick distance takes it from here, so they agree bit
// for bit.
inline double tier_weight(const Tier &t) { return cr_pow(t.epsilon / t.epsilon_ref, t.p); }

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
