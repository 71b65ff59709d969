// Value predicates, folds and limits shared by every numeric module.
#pragma once

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>

namespace qv::core {

inline constexpr double kMaxFinite = DBL_MAX;

// Not NaN, not infinite, strictly positive (subnormals pass, both zeros fail).
inline bool finite_positive(double x) { return std::isfinite(x) && x > 0.0; }

// Not NaN, not infinite, not below zero (negative zero passes).
inline bool finite_non_negative(double x) { return std::isfinite(x) && x >= 0.0; }

// -0.0 as +0.0, everything else unchanged.
inline double positive_zero(double x) { return x == 0.0 ? 0.0 : x; }

// Whether every value is finite (no NaN, no infinity).
inline bool all_finite(std::span<const double> values) {
    for (double x : values)
        if (!std::isfinite(x)) return false;
    return true;
}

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

// A whole, non-negative double (infinity included, NaN not) as an unsigned
// 64-bit count: 2^64 and above saturate at 2^64 - 1 instead of converting
// an out-of-range value.
inline std::uint64_t saturating_count(double whole) {
    return whole >= 0x1p64 ? UINT64_MAX : static_cast<std::uint64_t>(whole);
}

// count + step for a step of 0 or 1, stopping at 2^64 - 1 instead of
// wrapping. Free of branches.
constexpr std::uint64_t saturating_add(std::uint64_t count, std::uint64_t step) {
    return count + (step & static_cast<std::uint64_t>(count != UINT64_MAX));
}

// The number of bits set in x. std::popcount is a library call on an x86-64
// without the POPCNT instruction (the baseline this library is built for);
// this is a dozen instructions inline.
constexpr unsigned bit_count(std::uint64_t x) {
    x = x - ((x >> 1) & 0x5555555555555555u);
    x = (x & 0x3333333333333333u) + ((x >> 2) & 0x3333333333333333u);
    x = (x + (x >> 4)) & 0x0f0f0f0f0f0f0f0fu;
    return static_cast<unsigned>((x * 0x0101010101010101u) >> 56);
}

// The largest number of T one array may hold: no array may take more bytes
// than the largest signed machine word can count (2^60 - 1 doubles on
// 64-bit targets).
template <class T>
constexpr std::size_t max_elements() {
    return static_cast<std::size_t>(PTRDIFF_MAX) / sizeof(T);
}

}  // namespace qv::core
