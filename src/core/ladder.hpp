// Tier rules, ladder validation and geometric ladder generation.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "core/error.hpp"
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

// Checks one tier (reported at index 0) and returns it unchanged.
Result<Tier> make_tier(double epsilon, double delta, double p, double epsilon_ref);

// Field rules of every tier, each tier's before its ordering against the
// previous one; EmptyLadder for an empty sequence.
Result<void> validate_ladder(std::span<const Tier> tiers);

// tier_count tiers grown by pow(ratio, i); see the header for the order of
// the checks.
Result<std::vector<Tier>> geometric_ladder(double epsilon0, double delta0, double ratio,
                                           std::size_t tier_count, double p, double epsilon_ref);

}  // namespace qv::core
