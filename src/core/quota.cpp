/*
 * Turns tier epsilons into whole-number quotas by rounding each one up to at least 1, saturating
 * at 2^64 - 1. Every epsilon is checked before any quota is built, and carry_rules adds the
 * empty-sequence check.
 */
#include "core/quota.hpp"

#include <cmath>

#include "core/ladder.hpp"
#include "core/numeric.hpp"

namespace qv::core {

std::uint64_t quota_from_epsilon(double epsilon) {
    const double c = std::ceil(epsilon);
    // An epsilon of 0.3 rounds up to 1 and returns 1 here; an epsilon of 2.5 rounds up to 3.
    if (c <= 1.0) return 1;
    return saturating_count(c);
}

Result<std::vector<std::uint64_t>> quotas_from_epsilons(std::span<const double> epsilons) {
    for (std::size_t i = 0; i < epsilons.size(); ++i)
        if (!finite_positive(epsilons[i])) return CoreError::invalid_tier(i, kEpsilonRule);
    std::vector<std::uint64_t> quotas(epsilons.size());
    for (std::size_t i = 0; i < epsilons.size(); ++i) quotas[i] = quota_from_epsilon(epsilons[i]);
    return quotas;
}

Result<std::vector<std::uint64_t>> carry_rules(std::span<const double> epsilons) {
    if (epsilons.empty()) return CoreError::empty_ladder();
    return quotas_from_epsilons(epsilons);
}

}  // namespace qv::core
