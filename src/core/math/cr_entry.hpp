// The bodies of exp, pow and tanh, one template for both paths: kFma false
// is the portable path (cr_exp.cpp, cr_pow.cpp, cr_tanh.cpp), true the path
// for processors with FMA (cr_exp_fma.cpp, cr_pow_fma.cpp, cr_tanh_fma.cpp),
// which instantiates them inside functions compiled for FMA. Only the fast
// steps differ (fast.hpp); special values, the rounding tests and the slow
// steps are the same code, so both paths return the same bits.
#pragma once

#include <cstdint>

#include "core/math/dd.hpp"
#include "core/math/fast.hpp"

namespace qv::core::crmath {

// The slow steps, shared by both paths (portable code, rarely reached): the
// double-double step and then the multi-limb path.
double exp_slow(double x);
double pow_slow(double x, double y);  // the domain of pow_core
// tanh x for 2^-27 <= |x| < 19.1 by the double-double step and then the
// multi-limb path, and for 2^-27 <= |x| < 2^-5 by tanh_small first: taken
// with x's sign, so that the fast path keeps nothing across a call.
double tanh_slow_signed(double x);
double tanh_small_signed(double x);

// ---------------------------------------------------------------------------
// exp
// ---------------------------------------------------------------------------

// exp(x) rounds to +inf from x > 709.79 and to +0 below -745.14; in between
// the fast step (exp_fast, 2^-61.3, or on the FMA path exp_fast_single,
// 2^-61.9; tested with 2^-61 to cover the endpoint roundings of the test,
// 2^-64.4) decides all but about one argument in 200, the
// double-double step (2^-78, tested with 2^-77) all but about one in 2^24,
// and the multi-limb path the rest.
template <bool kFma>
[[gnu::always_inline]] inline double exp_entry(double x) {
    const std::uint64_t ax = to_bits(x) & ~(std::uint64_t{1} << 63);
    if (ax > 0x4087500000000000u) [[unlikely]] {  // |x| > 746, infinities, NaN
        if (ax > 0x7FF0000000000000u) return x + x;
        return x > 0 ? __builtin_inf() : 0.0;
    }
    ExpParts f;
    if constexpr (kFma) {
        f = exp_fast_single(x);
    } else {
        f = exp_fast<false>(x, -0.0);
    }
    double r;
    if (round_scaled<kFma>(f.h, f.l, f.k, 0x1p-61 * f.h, r)) [[likely]] return r;
    return exp_slow(x);
}

// ---------------------------------------------------------------------------
// pow
// ---------------------------------------------------------------------------

inline constexpr std::uint64_t kSignBit = std::uint64_t{1} << 63;
inline constexpr std::uint64_t kInfBits = 0x7FF0000000000000u;

// x^y for finite x > 0, finite y with 2^-64 <= |y| < 2^64 (x = 1 needs no
// case of its own: log_fast gives exactly 0, and exp_fast(0) exactly 1).
// y log x = ph + pl from pow_exponent (fast.hpp, with the error bound of the
// test). |ph| > 710 overflows (exp 710 > 2^1024); |ph| < -746 underflows
// (exp(-746) < 2^-1075).
template <bool kFma>
[[gnu::always_inline]] inline double pow_core(double x, double y) {
    const PowExponent p = pow_exponent<kFma>(x, y);
    if (p.ph > 710.0) [[unlikely]] return __builtin_inf();
    if (p.ph < -746.0) [[unlikely]] return 0.0;
    const ExpParts f = exp_fast<kFma>(p.ph, p.pl);
    double r;
    if (round_scaled<kFma>(f.h, f.l, f.k, p.err, r)) [[likely]] return r;
    return pow_slow(x, y);
}

// Everything but a finite positive x with 2^-64 <= |y| < 2^64, in the order
// of C99 Annex F (F.9.4.4); pow_core_positive computes the ordinary x^y.
double pow_special(double x, double y, double (*pow_core_positive)(double, double));

// The ordinary case inline, the rest out of line.
template <bool kFma>
[[gnu::always_inline]] inline double pow_entry(double x, double y, double (*core)(double, double)) {
    const std::uint64_t ux = to_bits(x);
    const std::uint64_t ay = to_bits(y) & ~kSignBit;
    // x positive finite nonzero, 2^-64 <= |y| < 2^64 (y finite nonzero).
    if (ux - 1 < kInfBits - 1 && ay - 0x3BF0000000000000u < 0x43F0000000000000u - 0x3BF0000000000000u)
        [[likely]] {
        return pow_core<kFma>(x, y);
    }
    return pow_special(x, y, core);
}

// ---------------------------------------------------------------------------
// tanh
// ---------------------------------------------------------------------------

// tanh a for 2^-27 <= a < 2^-5: a (1 + u), u = a^2 Q(a^2) with
// Q(z) = -1/3 + z R(z), R(z) = 2/15 - 17/315 z + 62/2835 z^2 - 1382/155925 z^3
// + 21844/6081075 z^4 (Taylor; the tail is below 2^-61 z^6). With z < 2^-10,
// |u| < 2^-11.5: z = zh + zl exactly, -1/3 as a double-double, z R in
// doubles (relative error 2^-51, below 2^-64 of Q), the products rounded
// below 2^-105: |u - u~| < 2^-75.5, and a (1 + u~) as h + l within 2^-104.
// eps = 2^-75; the test uses 2^-71. Both paths run this step portably.
bool tanh_small(double a, double &out);  // (cr_tanh.cpp, through tanh_small_signed)

// tanh a = E / D, E = exp(2a) - 1, D = exp(2a) + 1, for 2^-5 <= a < 19.1,
// both scaled by 2^-k where exp(2a) = (h + l) 2^k (exact scaling, so the
// relative errors below are those of E and D). rho = exp(2a) / E <
// 1 + 1/(2a) (e^t / (e^t - 1) < 1 + 1/t) is the factor by which an error
// relative to exp(2a) grows relative to E.
//  - E = eh + ee + l, D = Dh + Dl: eh + ee and dh + de are exact
//    fast_two_sums of h with -2^-k and 2^-k (exact for h >= 2^-k, and for h
//    in (1 - 2^-13, 1) with k = 0 by Sterbenz); D is renormalized after one
//    rounding of de + l (2^-53 |l| < 2^-64.5 of D), so that 1 / Dh is
//    1 / D within 2^-52.
//  - q1 ~= eh / Dh and rem = E - q1 D: q2 = rem / D and q1 + q2 = E / D.
//    rem is about l (|l| < 2^-11.5 h from the fast steps; about 2^-53 h
//    from exp_dd), so each rounding of a sum the size of l costs
//    2^-53 2^-11.5 rho = 2^-64.5 rho relative to E / D, and q2 = rem inv
//    (inv = fl(1 / Dh), rounded again, and 1 / Dh within 2^-53 of 1 / D)
//    is within 3 2^-53 of rem / D, 2^-62.9 rho.
//  - Portable and double-double (kStep 0, 1): q1 is eh inv rounded to a
//    multiple of 2^-27 (22 bits or more), so q1 times the 26-bit high half
//    of Dh is exact and its difference with eh exact (Sterbenz); every
//    other rounding of the small terms is below 2^-75 of E. rem =
//    (((eh - q1 dhi) - q1 dlo) + El) - q1 Dl with El = ee + l: three
//    roundings the size of l.
//  - Fused (kStep 2): q1 = fl(eh inv), within 2^-51.9 of eh / Dh. The terms
//    below 2^-51 E are gathered first, (eh - q1 Dh) and (ee - q1 Dl) in one
//    fused step each (roundings below 2^-103 of E), and l is added last:
//    one rounding the size of l.
// The relative error of E is rho times that of exp(2a); D's is smaller, and
// as the error of exp(2a) enters E and D alike, E / D moves by at most rho
// times it. The test's own roundings (q2 -/+ err) add 2^-64.5 rho.
//  - exp_dd (2^-78), |l| about 2^-53 h: below 2^-73.8 rho + 2^-72.5 <
//    2^-68.7 for a >= 2^-5; the test uses 2^-67.
//  - exp_fast (eps 1.625 2^-62), kStep 1: below 2^-61 rho (0.813 +
//    4 0.089 + 0.265) + 2^-64.5 < 1.44 2^-61 rho + 2^-64.5; the test uses
//    1.5 2^-61 (1 + 2^(-ea - 1)) + 2^-62 for a >= 2^ea.
//  - exp_fast_single (eps 17 2^-66), kStep 2: below 2^-61 rho (0.532 +
//    2 0.089 + 0.265) + 2^-64.5 < 0.98 2^-61 rho + 2^-64.5; the test uses
//    2^-61 (1 + 2^(-ea - 1)) + 2^-62.
// The fast steps' bounds for ea = -5 .. 2 (a in [2^-5, 5)), looked up by
// the exponent of a: each an exact sum of a few powers of two.
struct TanhFastErr {
    double e[8];
};
constexpr TanhFastErr tanh_fast_errs(double factor) {
    TanhFastErr t{};
    double g = 0x1p4;  // 2^(-ea - 1), from ea = -5
    for (double &e : t.e) {
        e = factor * (1.0 + g) + 0x1p-62;
        g *= 0.5;
    }
    return t;
}
inline constexpr TanhFastErr kTanhFastErrPortable = tanh_fast_errs(0x1.8p-61);
inline constexpr TanhFastErr kTanhFastErrFused = tanh_fast_errs(0x1p-61);

template <int kStep>
[[gnu::always_inline]] inline bool tanh_exp(double a, double &out) {
    ExpParts p;
    if constexpr (kStep == 0) {
        p = exp_dd(2.0 * a, 0.0);
    } else if constexpr (kStep == 1) {
        p = exp_fast<false>(2.0 * a, -0.0);
    } else {
        p = exp_fast_single(2.0 * a);
    }
    const double u = pow2i(-p.k);  // k in [0, 56]
    double eh, ee, dh, de, Dh, Dl;
    fast_two_sum(p.h, -u, eh, ee);
    fast_two_sum(p.h, u, dh, de);
    fast_two_sum(dh, de + p.l, Dh, Dl);
    const double inv = 1.0 / Dh;
    double q1, rem;
    if constexpr (kStep == 2) {
        q1 = eh * inv;
        rem = (__builtin_fma(-q1, Dh, eh) + __builtin_fma(-q1, Dl, ee)) + p.l;
    } else {
        constexpr double kRound27 = 0x1.8p25;  // ulp 2^-27
        q1 = (eh * inv + kRound27) - kRound27;
        constexpr std::uint64_t kMask = ~((std::uint64_t{1} << 27) - 1);
        const double dhi = from_bits(to_bits(Dh) & kMask), dlo = Dh - dhi;
        rem = (((eh - q1 * dhi) - q1 * dlo) + (ee + p.l)) - q1 * Dl;
    }
    const double q2 = rem * inv;
    // rho < 1 + 1 / (2a) <= 1 + 2^(-ea - 1) for a in [2^ea, 2^(ea + 1)).
    double err;
    if constexpr (kStep != 0) {
        const TanhFastErr &t = kStep == 2 ? kTanhFastErrFused : kTanhFastErrPortable;
        err = t.e[(to_bits(a) >> 52) - (1023 - 5)] * q1;
    } else {
        err = 0x1p-67 * q1;
    }
    out = q1 + q2;  // between the two ends below, so equal to both when they agree
    return q1 + (q2 - err) == q1 + (q2 + err);
}

// tanh a = 1 - 2w / (1 + w), w = exp(-2a) < 2^-14.4, for 5 <= a < 19.1.
// w from exp_fast (or exp_fast_single): (h + l) 2^k within 2^-61.3,
// fl(h + l) 2^k within 2^-52.9 (the scaling is exact: w > 2^-56);
// c = 2w (1 - w + w^2 - w^3) with the tail below 2 w^5 < 2^-71 c... relative to c: below 2^-57, the
// evaluation (four roundings, positive-dominated) within 2^-50.9 of c.
// So |c~ - c| < 2^-50.4 c < 2^-63.8, and tanh a = 1 - c~ is tested with
// err = 2^-49 c~ (> 2^-63.4 plus the roundings of the test, 2^-106).
template <bool kFma>
[[gnu::always_inline]] inline bool tanh_near_one(double a, double &out) {
    ExpParts p;
    if constexpr (kFma) {
        p = exp_fast_single(-2.0 * a);
    } else {
        p = exp_fast<false>(-2.0 * a, -0.0);
    }
    const double w = (p.h + p.l) * pow2i(p.k);
    const double c = 2.0 * w * (1.0 - w * (1.0 - w * (1.0 - w)));
    const double err = 0x1p-49 * c;
    out = 1.0 - c;  // between the two ends below, so equal to both when they agree
    return 1.0 - (c + err) == 1.0 - (c - err);
}

// |x| < 2^-27: tanh x = x (1 - x^2/3 + ...) with x^2/3 < 2^-55.5, within half
// an ulp of x even for a power of two, so x (and the sign of zero) is the
// nearest double. |x| >= 19.1: 1 - tanh|x| < 2 exp(-38.2) < 2^-54, so +-1.
template <bool kFma>
[[gnu::always_inline]] inline double tanh_entry(double x) {
    const std::uint64_t ux = to_bits(x);
    const std::uint64_t ax = ux & ~(std::uint64_t{1} << 63);
    const std::uint64_t sign = ux ^ ax;  // applied with bit operations: random signs cost no branch
    if (ax >= 0x403319999999999Au) {     // 19.1
        if (ax > 0x7FF0000000000000u) return x + x;
        return from_bits(to_bits(1.0) | sign);
    }
    if (ax < 0x3E40000000000000u) return x;                    // 2^-27
    if (ax < 0x3FA0000000000000u) return tanh_small_signed(x);  // 2^-5
    const double a = from_bits(ax);
    double r;
    const bool ok = ax >= 0x4014000000000000u ? tanh_near_one<kFma>(a, r)  // 5
                                              : tanh_exp<kFma ? 2 : 1>(a, r);
    if (!ok) [[unlikely]] return tanh_slow_signed(x);
    return from_bits(to_bits(r) | sign);  // r > 0
}

}  // namespace qv::core::crmath
