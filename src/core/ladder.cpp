/*
 * Validates ladders of tiers and builds them. validate_ladder first runs the branch-free
 * all_tiers_valid pass, whose SSE2 or portable form is chosen at build time. Only when that pass
 * fails does it walk the rules one by one, to name the first broken rule and the tier it was found
 * at. Ladder::make and geometric_ladder both end in validate_ladder: make copies the tiers,
 * validates the copy, then weighs it with tier_weights, while geometric_ladder checks each
 * generated tier as it is made and then the whole sequence.
 */
#include "core/ladder.hpp"

#include <cmath>

#include "core/ladder_sse2.hpp"
#include "core/numeric.hpp"

namespace qv::core {


namespace detail {

bool all_tiers_valid_portable(std::span<const Tier> tiers) {
    // finite and > 0 is 0 < x <= DBL_MAX, finite is |x| <= DBL_MAX: NaN fails
    // every comparison. The first tier is compared with -infinity, which
    // every finite epsilon and delta exceeds. One accumulator per rule keeps
    // the tiers independent of each other.
    double previous_epsilon = -INFINITY, previous_delta = -INFINITY;
    bool epsilon_ok = true, delta_ok = true, below_ok = true, p_ok = true, ref_ok = true,
         order_ok = true;
    for (const Tier &t : tiers) {
        epsilon_ok &= (t.epsilon > 0.0) & (t.epsilon <= kMaxFinite);
        delta_ok &= (t.delta > 0.0) & (t.delta <= kMaxFinite);
        below_ok &= t.epsilon < t.delta;
        p_ok &= std::fabs(t.p) <= kMaxFinite;
        ref_ok &= (t.epsilon_ref > 0.0) & (t.epsilon_ref <= kMaxFinite);
        order_ok &= (t.epsilon > previous_epsilon) & (t.delta > previous_delta);
        previous_epsilon = t.epsilon;
        previous_delta = t.delta;
    }
    // An empty span gives true, since every accumulator starts true; validate_ladder rejects an
    // empty ladder before calling this.
    return epsilon_ok & delta_ok & below_ok & p_ok & ref_ok & order_ok;
}

}  // namespace detail

bool all_tiers_valid(std::span<const Tier> tiers) {
#if defined(__SSE2__)
    return detail::all_tiers_valid_sse2(tiers);
#else
    return detail::all_tiers_valid_portable(tiers);
#endif
}

std::vector<double> tier_weights(std::span<const Tier> tiers) {
    std::vector<double> weights(tiers.size());
    // The pow path is resolved once for the whole loop instead of once per tier.
    const cr_path::Binary pow_path = cr_pow_path();
    for (std::size_t i = 0; i < tiers.size(); ++i) weights[i] = tier_weight(tiers[i], pow_path);
    return weights;
}

Result<void> validate_ladder(std::span<const Tier> tiers) {
    if (tiers.empty()) return CoreError::empty_ladder();
    if (all_tiers_valid(tiers)) return success();
    // Each tier's field rules run before its ordering against the previous tier, so a NaN epsilon
    // is reported as a field error, not as an ordering error.
    for (std::size_t i = 0; i < tiers.size(); ++i) {
        if (auto fields = check_tier_at(tiers[i], i); !fields) return fields;
        if (i == 0) continue;
        // Example: epsilons 1 then 1 fail here at index 1 with the increasing rule, because equal
        // values are not strictly increasing.
        if (!(tiers[i].epsilon > tiers[i - 1].epsilon))
            return CoreError::invalid_tier(i, kEpsilonIncreasingRule);
        if (!(tiers[i].delta > tiers[i - 1].delta))
            return CoreError::invalid_tier(i, kDeltaIncreasingRule);
    }
    return success();
}

Result<Ladder> Ladder::make(std::span<const Tier> tiers) {
    std::vector<Tier> copy(tiers.begin(), tiers.end());
    // The copy is what gets validated and kept, so the ladder holds exactly the tiers that passed.
    if (auto valid = validate_ladder(copy); !valid) return valid.error();
    std::vector<double> weights = tier_weights(copy);
    return Ladder(std::move(copy), std::move(weights));
}

Result<std::vector<Tier>> geometric_ladder(double epsilon0, double delta0, double ratio,
                                           std::size_t tier_count, double p, double epsilon_ref) {
    if (tier_count == 0) return CoreError::empty_ladder();
    // Written as a negation so that NaN fails along with infinities and ratios of 1 or less.
    if (!(std::isfinite(ratio) && ratio > 1.0)) return CoreError::invalid_argument(kRatioRule);
    std::vector<Tier> tiers(tier_count);
    const cr_path::Binary pow_path = cr_pow_path();
    for (std::size_t i = 0; i < tier_count; ++i) {
        // Tier i is scaled by ratio^i. Example: epsilon0 = 1, delta0 = 2, ratio = 10 gives tier 2
        // epsilon 100 and delta 200.
        const double f = pow_path(ratio, static_cast<double>(i));
        tiers[i] = Tier{epsilon0 * f, f * delta0, p, epsilon_ref};
        // Checking each tier as it is made reports the first index where, for example, a product
        // overflows to infinity.
        if (auto fields = check_tier_at(tiers[i], i); !fields) return fields.error();
    }
    // This second pass adds the ordering rules across tiers, which the per-tier check does not
    // cover.
    if (auto valid = validate_ladder(tiers); !valid) return valid.error();
    return tiers;
}

}  // namespace qv::core
