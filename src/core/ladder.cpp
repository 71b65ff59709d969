#include "core/ladder.hpp"

#include <cmath>

#include "core/numeric.hpp"

namespace qv::core {

const char *first_broken_tier_rule(const Tier &t) {
    if (!finite_positive(t.epsilon)) return kEpsilonRule;
    if (!finite_positive(t.delta)) return kDeltaRule;
    if (!(t.epsilon < t.delta)) return kEpsilonBelowDeltaRule;
    if (!std::isfinite(t.p)) return kPRule;
    if (!finite_positive(t.epsilon_ref)) return kEpsilonRefRule;
    return nullptr;
}

Result<void> check_tier(const Tier &tier) {
    if (const char *reason = first_broken_tier_rule(tier)) return CoreError::invalid_tier(0, reason);
    return success();
}

Result<void> validate_ladder(std::span<const Tier> tiers) {
    if (tiers.empty()) return CoreError::empty_ladder();
    for (std::size_t i = 0; i < tiers.size(); ++i) {
        if (const char *reason = first_broken_tier_rule(tiers[i]))
            return CoreError::invalid_tier(i, reason);
        if (i == 0) continue;
        if (!(tiers[i].epsilon > tiers[i - 1].epsilon))
            return CoreError::invalid_tier(i, kEpsilonIncreasingRule);
        if (!(tiers[i].delta > tiers[i - 1].delta))
            return CoreError::invalid_tier(i, kDeltaIncreasingRule);
    }
    return success();
}

Result<std::vector<Tier>> geometric_ladder(double epsilon0, double delta0, double ratio,
                                           std::size_t tier_count, double p, double epsilon_ref) {
    if (tier_count == 0) return CoreError::empty_ladder();
    if (!(std::isfinite(ratio) && ratio > 1.0)) return CoreError::invalid_argument(kRatioRule);
    std::vector<Tier> tiers(tier_count);
    for (std::size_t i = 0; i < tier_count; ++i) {
        const double f = cr_pow(ratio, static_cast<double>(i));
        tiers[i] = Tier{epsilon0 * f, f * delta0, p, epsilon_ref};
        if (const char *reason = first_broken_tier_rule(tiers[i]))
            return CoreError::invalid_tier(i, reason);
    }
    if (auto valid = validate_ladder(tiers); !valid) return valid.error();
    return tiers;
}

}  // namespace qv::core
