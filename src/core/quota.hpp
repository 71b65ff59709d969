// Epsilon to whole-number quota: the carry rule of a tier and the promotion
// quota of a counter built from epsilons.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/error.hpp"

namespace qv::core {

// ceil(epsilon), at least 1, as an unsigned 64-bit count saturating at
// 2^64 - 1; the epsilon must already be finite and > 0.
std::uint64_t quota_from_epsilon(double epsilon);

// In index order: the first epsilon that is not finite and > 0 fails with
// InvalidTier at its index ("epsilon must be finite and > 0"); later ones
// are not examined. An empty sequence gives an empty result.
Result<std::vector<std::uint64_t>> quotas_from_epsilons(std::span<const double> epsilons);

// The carry count of each tier: EmptyLadder for no epsilons, otherwise
// quotas_from_epsilons. A counter built from epsilons gets the same quotas.
Result<std::vector<std::uint64_t>> carry_rules(std::span<const double> epsilons);

}  // namespace qv::core
