/*
 * Turns one distance, or a batch of them, into one value per tier. Every entry point checks the
 * ladder, then the distance or distances, then the output size, and writes nothing until all
 * checks pass. The distance is passed through positive_zero only after the checks. Per-tier values
 * always come from tier_tick_distance: the plain and adaptive forms resolve pow on each call,
 * while the WeightedTiers forms reuse weights computed earlier. The pair form first measures the
 * distance between two points and then hands it to the weighted form.
 */
#include "core/ladder_distance.hpp"

#include <algorithm>
#include <stdexcept>

#include "core/metric.hpp"

namespace qv::core {
namespace {

// The checks shared by the plain and the adaptive form, in their order:
// ladder, distance, capacity.
Result<void> check_ladder_call(std::span<const Tier> tiers, double d, std::size_t capacity) {
    if (auto valid = validate_ladder(tiers); !valid) return valid;
    if (auto distance = check_distance(d); !distance) return distance;
    // A larger capacity is accepted; only the first tiers.size() slots are written.
    if (capacity < tiers.size()) return CoreError::buffer_too_small(tiers.size(), capacity);
    return success();
}

}  // namespace

Result<void> ladder_distances(std::span<const Tier> tiers, double d, std::span<double> out) {
    if (auto checked = check_ladder_call(tiers, d, out.size()); !checked) return checked;
    // This happens after the checks, so an error concerns d as the caller gave it.
    d = positive_zero(d);
    const cr_path::Binary pow_path = cr_pow_path();
    for (std::size_t i = 0; i < tiers.size(); ++i) out[i] = tier_tick_distance(tiers[i], d, pow_path);
    return success();
}

Result<void> ladder_distance_rows(WeightedTiers ladder, std::span<const double> distances,
                                  std::span<double> out) {
    const auto tiers = ladder.tiers;
    // An empty batch succeeds without validating the ladder, so even an invalid or empty ladder
    // passes here.
    if (distances.empty()) return success();
    if (auto valid = validate_ladder(tiers); !valid) return valid;
    for (const double d : distances)
        if (auto distance = check_distance(d); !distance) return distance;
    const std::size_t n = tiers.size();
    // A short output is a caller error and is thrown, not returned as a Result. This still happens
    // before any write.
    if (out.size() < distances.size() * n)
        throw std::logic_error("ladder distance rows: output too short");
    // Tier by tier: each value is the one tier_tick_distance gives.
    for (std::size_t i = 0; i < n; ++i) {
        const Tier &t = tiers[i];
        const double weight = ladder.weights[i];
        // Rows are laid out with stride n: tier i of distance k goes to out[k * n + i]. Example:
        // with n = 3 and two distances, tier 1 writes out[1], then out[4].
        double *cell = out.data() + i;
        for (const double d : distances) {
            *cell = tier_tick_distance(t, weight, positive_zero(d));
            cell += n;
        }
    }
    return success();
}

Result<void> ladder_distances(WeightedTiers ladder, double d, std::span<double> out) {
    const auto tiers = ladder.tiers;
    if (auto checked = check_ladder_call(tiers, d, out.size()); !checked) return checked;
    d = positive_zero(d);
    for (std::size_t i = 0; i < tiers.size(); ++i)
        out[i] = tier_tick_distance(tiers[i], ladder.weights[i], d);
    return success();
}

Result<void> ladder_pair_distances(std::uint32_t metric_id, std::span<const double> a,
                                   std::span<const double> b, WeightedTiers ladder,
                                   std::span<double> out) {
    const double d = point_distance(metric_id, a.data(), b.data(), a.size());
    // Ladder and distance checks run inside this call, so a non-finite or negative point distance
    // comes back as the distance error.
    return ladder_distances(ladder, d, out);
}

Result<AdaptiveStop> adaptive_ladder_distances(std::span<const Tier> tiers, double d,
                                               std::span<double> out) {
    // The Result<void> error is rewrapped as the error of the AdaptiveStop result.
    if (auto checked = check_ladder_call(tiers, d, out.size()); !checked) return checked.error();
    d = positive_zero(d);
    const std::size_t n = tiers.size();
    const cr_path::Binary pow_path = cr_pow_path();
    for (std::size_t i = 0; i < n; ++i) {
        // Example: epsilons 1, 2, 4 with d = 3. Tiers 0 and 1 are computed, tier 2 stops the walk,
        // out[2] is set to 0, and the result is {3, 2, true}.
        if (tiers[i].epsilon > d) {
            // Epsilons strictly increase: no later tier sees d either.
            std::fill(out.begin() + static_cast<std::ptrdiff_t>(i),
                      out.begin() + static_cast<std::ptrdiff_t>(n), 0.0);
            return AdaptiveStop{i + 1, i, true};
        }
        out[i] = tier_tick_distance(tiers[i], d, pow_path);
    }
    // No tier's epsilon exceeded d: all n tiers were evaluated and there is no stop index.
    return AdaptiveStop{n, std::nullopt, false};
}

}  // namespace qv::core
