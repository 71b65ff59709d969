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

// 2^k for -1022 <= k <= 1023.
inline double pow2i(int k) { return from_bits(static_cast<std::uint64_t>(k + 1023) << 52); }

}  // namespace qv::core::crmath
