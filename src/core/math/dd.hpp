// Error-free transformations on doubles. Everything here uses only correctly
// rounded + - * of binary64 (no fused multiply-add, which is not available on
// every x86-64 and would have to give the same bits anyway), so the results
// are the same on every IEEE 754 platform that does not use x87.
#pragma once

#include <bit>
#include <cstdint>

namespace qv::core::crmath {

inline std::uint64_t to_bits(double x) { return std::bit_cast<std::uint64_t>(x); }
inline double from_bits(std::uint64_t u) { return std::bit_cast<double>(u); }

// s + e == a + b exactly, s = fl(a + b).
inline void two_sum(double a, double b, double &s, double &e) {
    s = a + b;
    const double bb = s - a;
    e = (a - (s - bb)) + (b - bb);
}

// Same when a == 0 or exponent(a) >= exponent(b).
inline void fast_two_sum(double a, double b, double &s, double &e) {
    s = a + b;
    e = b - (s - a);
}

// Veltkamp: a == hi + lo, hi with at most 26 significant bits, lo with at
// most 26 (|a| < 2^995 so that the scaling cannot overflow).
inline void split(double a, double &hi, double &lo) {
    const double c = 134217729.0 * a;  // 2^27 + 1
    hi = c - (c - a);
    lo = a - hi;
}

// Dekker: p + e == a * b exactly, p = fl(a * b), when no intermediate
// overflows and a * b does not underflow (|a|, |b| < 2^995 and |a * b| well
// above 2^-969 or zero).
inline void two_prod(double a, double b, double &p, double &e) {
    double ah, al, bh, bl;
    split(a, ah, al);
    split(b, bh, bl);
    p = a * b;
    e = ((ah * bh - p) + ah * bl + al * bh) + al * bl;
}

// p + e within 2^-104 |a b| of a b, p = fl(a b), for the same ranges as
// two_prod. The halves come from clearing the low 27 bits of the
// significands (cheaper than Veltkamp's split): the high halves have 26
// bits and the low ones at most 27, so every partial product is exact but
// al * bl (54 bits, rounded by 2^-54 of a quantity below 2^-52 |a b|), and
// the sums of Dekker's scheme are exact as the partial products are
// multiples of ulp(ah bh) 2^-54 below 2^-25 |a b|... in any case the
// rounding of the last two additions is below 2^-53 2^-50 |a b|.
inline void mul_approx(double a, double b, double &p, double &e) {
    constexpr std::uint64_t kMask = ~((std::uint64_t{1} << 27) - 1);
    const double ah = from_bits(to_bits(a) & kMask), al = a - ah;
    const double bh = from_bits(to_bits(b) & kMask), bl = b - bh;
    p = a * b;
    e = ((ah * bh - p) + ah * bl + al * bh) + al * bl;
}

// 2^k for -1022 <= k <= 1023.
inline double pow2i(int k) {
    return from_bits(static_cast<std::uint64_t>(k + 1023) << 52);
}

}  // namespace qv::core::crmath
