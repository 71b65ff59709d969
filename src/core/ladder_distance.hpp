// One distance turned into one value per tier: the per-tier formula and the
// three ladder forms built on it (plain, from two points, adaptive).
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "core/error.hpp"
#include "core/ladder.hpp"
#include "core/numeric.hpp"
#include "quorvane_ffi.h"

namespace qv::core {

inline constexpr Rule kDistanceRule{"distance must be finite and >= 0", Reason::Distance};

// NaN, either infinity and negative non-zero values fail; -0.0 passes.
inline Result<void> check_distance(double d) {
    if (!finite_non_negative(d)) return CoreError::invalid_argument(kDistanceRule);
    return success();
}

// The value of distance `d` on one tier: 0 when the tier's epsilon exceeds
// d, otherwise ceil(d / delta) * pow(epsilon / epsilon_ref, p) with NaN
// folded to 0 and either infinity to DBL_MAX.
//
// These (one with the path of pow given, one with the weight given) are the
// only places the per-tier value is computed: the ladder forms, the
// single-tier tick distance and its unchecked form all call them, so they
// agree bit for bit by construction.
//
// A positive distance covers at least one tick: when d / delta underflows to
// zero for a positive d and a positive finite delta (only possible with a
// subnormal distance), the count is 1, not 0.
inline double tick_count(const Tier &t, double d) {
    const double count = std::ceil(d / t.delta);
    return count == 0.0 && d > 0.0 && finite_positive(t.delta) ? 1.0 : count;
}

inline double tier_tick_distance(const Tier &t, double d, cr_path::Binary pow_path) {
    if (t.epsilon > d) return 0.0;
    return clamp_tick(tick_count(t, d) * tier_weight(t, pow_path));
}

inline double tier_tick_distance(const Tier &t, double d) {
    return tier_tick_distance(t, d, cr_pow_path());
}

// The same value with the tier's weight given: `weight` must be
// tier_weight(t), computed beforehand (a ladder handle keeps them).
inline double tier_tick_distance(const Tier &t, double weight, double d) {
    if (t.epsilon > d) return 0.0;
    return clamp_tick(tick_count(t, d) * weight);
}

// Validates the ladder, then the distance, then the capacity; on success
// writes out[0 .. tiers.size()) and nothing else. No failure writes to out.
Result<void> ladder_distances(std::span<const Tier> tiers, double d, std::span<double> out);

// A ladder with the weight of each of its tiers at hand: weights[i] is
// tier_weight(tiers[i]), computed once (see tier_weights).
struct WeightedTiers {
    std::span<const Tier> tiers;
    std::span<const double> weights;
};

// A ladder's own tiers and weights.
inline WeightedTiers weighted(const Ladder &ladder) { return {ladder.tiers(), ladder.weights()}; }

// ladder_distances of many distances: row k of `out` (out[k * n ..
// (k + 1) * n), n tiers) receives the values of distances[k]. All or
// nothing: with at least one distance the ladder is validated, then every
// distance in order, and the first failure (the one ladder_distances would
// report for that distance alone) is returned before anything is written.
// `out` must hold distances.size() * n values. The weights are the ladder's
// own.
Result<void> ladder_distance_rows(WeightedTiers ladder, std::span<const double> distances,
                                  std::span<double> out);

// ladder_distances over a ladder whose weights are known: the same checks in
// the same order, the same values, no pow.
Result<void> ladder_distances(WeightedTiers ladder, double d, std::span<double> out);

// The ladder distance of the distance between two points. The metric must
// already be accepted by check_metric and the points must hold a.size()
// coordinates each (a single one for the absolute metric). The distance is
// taken before anything is written, so out may overlap the points.
Result<void> ladder_pair_distances(std::uint32_t metric_id, std::span<const double> a,
                                   std::span<const double> b, WeightedTiers ladder,
                                   std::span<double> out);

// Where the adaptive walk stopped.
struct AdaptiveStop {
    std::size_t evaluated = 0;              // tiers examined, the stopping tier included
    std::optional<std::size_t> stop_index;  // first tier whose epsilon exceeds d
    bool stopped_early = false;
};

// Same checks and the same values as ladder_distances, but the walk stops at
// the first tier whose epsilon exceeds d and clears the rest in one fill.
Result<AdaptiveStop> adaptive_ladder_distances(std::span<const Tier> tiers, double d,
                                               std::span<double> out);

}  // namespace qv::core
