// Ticks on a single tier: the checked and the unchecked tick distance, the
// smooth (logistic) form, and the normalisation of tick vectors.
#pragma once

#include <cstdint>
#include <span>

#include "core/error.hpp"
#include "quorvane_ffi.h"

namespace qv::core {

inline constexpr Rule kGateSharpnessRule{"gate_sharpness must be finite and > 0", Reason::GateSharpness};
inline constexpr Rule kUnknownNormalization{"unknown normalization id", Reason::UnknownNormalization};

inline constexpr std::uint32_t kNormalizationNone = 0;
inline constexpr std::uint32_t kNormalizationMaxAbs = 1;
inline constexpr std::uint32_t kNormalizationTanh = 2;

// Tier rules (reported at index 0), then the distance, then the per-tier
// value of the ladder distance.
Result<double> tick_distance(double d, const Tier &tier);

// Checks nothing and never fails: a NaN or negative distance counts as 0,
// +infinity as DBL_MAX, and every parameter enters the arithmetic as it is.
// Equal to tick_distance wherever that one succeeds.
double tick_distance_raw(double distance, double epsilon, double delta, double p, double epsilon_ref);

// Largest tick count the smooth tick distance smooths; larger counts use
// the plain ceiling.
inline constexpr std::uint64_t kSmoothMaxStairs = 4096;

// 1 / (1 + exp(-z)) with z clamped below at -60, and exactly 1 above 60.
double clamped_logistic(double z);

// The sharpness (one for the gate and the stairs; not finite and > 0 fails
// with the gate rule), then the tier rules, then the distance; then
// weight * gate * stairs with the stairs summed in increasing order, NaN
// folded to 0 and infinities to DBL_MAX.
Result<double> smooth_tick_distance(double x, const Tier &tier, double sharpness);

// Ids 0 (copy), 1 (scale by the largest finite magnitude) and 2 (tanh).
Result<void> check_normalization(std::uint32_t normalization);

// Writes out[0 .. in.size()); out may be the same array as in (each element
// is read before it is written), but must not overlap it otherwise.
Result<void> normalize_ticks(std::span<const double> in, std::uint32_t normalization,
                             std::span<double> out);

}  // namespace qv::core
