// Value predicates and folds shared by every numeric module.
#pragma once

#include <cfloat>
#include <cmath>

namespace qv::core {

inline constexpr double kMaxFinite = DBL_MAX;

// Not NaN, not infinite, strictly positive (subnormals pass, both zeros fail).
inline bool finite_positive(double x) { return std::isfinite(x) && x > 0.0; }

// Not NaN, not infinite, not below zero (negative zero passes).
inline bool finite_non_negative(double x) { return std::isfinite(x) && x >= 0.0; }

// NaN to 0, +inf to DBL_MAX, -inf to -DBL_MAX, everything else unchanged.
inline double clean(double x) {
    if (std::isnan(x)) return 0.0;
    if (std::isinf(x)) return x > 0 ? kMaxFinite : -kMaxFinite;
    return x;
}

// Tick values never leave the library as NaN or infinity.
inline double clamp_tick(double v) {
    if (std::isnan(v)) return 0.0;
    if (std::isinf(v)) return kMaxFinite;
    return v;
}

}  // namespace qv::core
