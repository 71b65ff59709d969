// The evaluations in doubles shared by exp, pow and tanh, and the rounding
// test that either proves the nearest double of an approximation or gives
// up. Each function has two such steps: a fast one (exp_fast, log_fast,
// about 2^-62) that decides all but about one argument in a few hundred,
// then a double-double one (exp_dd, log_dd, about 2^-76) that decides all
// but about one in 2^20; what is left goes to the multi-limb path of
// accurate.hpp.
//
// Error bounds are relative, written eps(f). "u" is 2^-53.
//
// The fast steps come in two flavours of one template, chosen by `kFma`:
// false, the portable one, in plain multiplications and additions; true,
// for processors with FMA (called only from functions compiled for FMA, see
// cr_*_fma.cpp), where some products and the sums after them are fused with
// mul_add. A fused a b + c is rounded once where the portable form rounds
// twice, and every bound below counts the product's rounding and the sum's
// as separate terms, so each bound holds for both flavours; where a fused
// step is not simply the portable one with a rounding fewer, the comment
// gives its own argument. The bounds are measured for both flavours against
// MPFR (tests/math/mpfr_check.cpp). Either flavour passes the same rounding
// test, so a result it proves is the one correctly rounded value: the two
// paths return the same bits.
#pragma once

#include <cstdint>

#include "core/math/cr_tables.hpp"
#include "core/math/dd.hpp"

namespace qv::core::crmath {

// a b + c: fused (one rounding) when kFma, else rounded twice.
template <bool kFma>
[[gnu::always_inline]] inline double mul_add(double a, double b, double c) {
    if constexpr (kFma) {
        return __builtin_fma(a, b, c);
    } else {
        return a * b + c;
    }
}

// exp of something as (h + l) 2^k.
struct ExpParts {
    double h;
    double l;
    int k;
};

// ---------------------------------------------------------------------------
// exp(xh + xl) ~= (h + l) 2^k, the fast step, for |xh| <= 746 and
// |xl| <= 2^-10 |xh| (xh + xl need not be renormalized). Callers with a
// single double pass xl = -0.0, which the compiler drops (x + -0 = x).
//
// kk = nearest integer to fl(xh + xl) 1024 / log 2 (|kk| < 2^21), C = log(2)
// / 1024 = C1 + C2 + tail with C1 of 29 bits (kk C1 exact), C2 a double,
// |tail| < 2^-99. r1 = fl(xh - kk C1) is within 2^-53 0.51 C of the exact
// difference (|xh - kk C1| <= |xl| + 0.5 C + 2^-31, and it is exact in
// most cases by Sterbenz); r = fl(fl(r1 + xl) - fl(kk C2)): r1 + xl is
// within C/2 + |kk C2| < 2^-11.4 and rounded by 2^-64.4, |kk C2| < 2^-22.4
// rounded by 2^-75.4, the last difference by 2^-53 |r| with
// |r| < 2^-11.47, and the tail costs 2^21 2^-99: |r~ - r| < 2^-62.6.
// exp(r) - 1 = r + r^2 Q(r), Q(t) = 1/2 + t/6 + t^2/24: the tail is below
// |r|^5/120 (1.01) < 2^-64.3; Q in doubles, in Estrin's form for a shorter
// dependency chain (|r^2 Q| < 2^-23.9), within 2^-51 of itself, 2^-74.9.
// T = 2^(i/1024) from the table as th + tl (2^-106). T (1 + r + r^2 Q) =
// th + ((tl + th r) + (th r^2) Q) + tl (r + r^2 Q): th r rounded by
// 2^-64.5 th, its sum with tl by 2^-64.5 th, th r^2 (as a factor of r^2 Q)
// and its product with Q by 2^-76.9 th each, the last sum (below
// 2^-11.45 th) by 2^-64.5 th, and the dropped tl (r + r^2 Q) is below
// 2^-53 2^-11.45 th. Relative to the result (>= th (1 - 2^-11.4)): below
// 2^-62.6 + 2^-64.3 + 4 2^-64.5 + 2^-74.1 < 2^-61.3,
// stated as eps = 2^-61.3. The result is h = th in [1, 2) and
// |l| < 2^-11.4 h (not renormalized).
//
// Fused (kFma): t is the rounding of the exact (xh + xl) / C + 2^52, so kk
// is within 1/2 + 2^-31 of the exact quotient and the same bounds on r hold;
// xh - kk C1 is exact either way, and r is then rounded as in the portable
// step: kk C2 is taken beside r1 rather than fused after it, so r waits for
// one addition after r1, not for a second fused step.
// ---------------------------------------------------------------------------
template <bool kFma = false>
[[gnu::always_inline]] inline ExpParts exp_fast(double xh, double xl) {
    constexpr double kInvC = 0x1.71547652b82fep+10;  // 1024 / log 2
    constexpr double kC1 = 0x1.62e42ff000000p-11;
    constexpr double kC2 = -0x1.718432a1b0e26p-45;
    constexpr double kShift = 0x1.8p52;
    // The nearest integer kk to (xh + xl) 1024 / log 2 sits in the low bits
    // of t (2^52 <= t < 2^53, ulp 1).
    const double t = mul_add<kFma>(xh + xl, kInvC, kShift);
    const double kd = t - kShift;
    const auto kk = static_cast<std::int64_t>(to_bits(t) - to_bits(kShift));
    const double r = (mul_add<kFma>(-kd, kC1, xh) + xl) - kd * kC2;
    const double r2 = r * r;
    const double q =
        mul_add<kFma>(r2, 0x1.5555555555555p-5, mul_add<kFma>(r, 0x1.5555555555555p-3, 0.5));
    // T (1 + r + r^2 Q) as (tl + th r) + (th r^2) Q: the two products by th
    // start as soon as r is known, so q is followed by one step, not two.
    const DoubleDouble &e = kExp2Table[kk & 1023];
    const double a = mul_add<kFma>(e.hi, r, e.lo);
    const double b = e.hi * r2;
    return {e.hi, mul_add<kFma>(b, q, a), static_cast<int>(kk >> 10)};
}

inline constexpr double kEpsExpFast = 0x1.ap-62;  // 1.625 2^-62, above 2^-61.3

// ---------------------------------------------------------------------------
// exp(x) ~= (h + l) 2^k for a single double |x| <= 746, the fast step of the
// FMA path when there is no low part: the same table and polynomial as
// exp_fast, with a reduction that leaves the polynomial one step sooner.
//
// kk = nearest integer to x 1024 / log 2 (t as in exp_fast, one rounding:
// within 1/2 of x I with I = fl(1024 / log 2), |I - 1024 / log 2| <
// 2^-45.4, |x I| < 2^20.1), so r = x - kk C, C = log(2) / 1024, has
// |r| < C/2 (1 + 2^-35) < 2^-11.52. C = Ch + Cl + tail, Ch the nearest
// double (53 bits, ulp 2^-63), |Cl| < 2^-65.2, |tail| < 2^-118.
//  - r1 = fl(x - kk Ch) in one fused step is exact: kk = 0 gives x; else
//    |x| >= 2^-12, so x and kk Ch are multiples of 2^-64, and so is their
//    difference, which is below |r| + 2^20.1 2^-65.2 < 2^-11.
//  - c = fl(-kk Cl), |c| < 2^-45.1, within 2^-97 of r - r1 with the tail.
// exp(r) = exp(r1) exp(c) and exp(c) = 1 + c within 2^-90, so
// exp(r) = 1 + (r1 + c + r1 c) + r1^2 Q(r1) + r1^2 Q(r1) c + tail(r1),
// Q as in exp_fast: the product term is below 2^-69.1, the Taylor tail
// below |r1|^5/120 (1.01) < 2^-64.4.
//  - The first-order part r' = fl(r1 (1 + c)~ + c) in one fused step, with
//    (1 + c)~ = fl(1 - kk Cl) (one fused step, within 2^-53 of 1 + c):
//    2^-64.5 for (1 + c)~ and 2^-65 for the rounding of r' (|r'| < 2^-11).
//  - r1^2 and Q(r1) as in exp_fast but from r1, which is ready before r':
//    2^-75.9 and below.
// T = th + tl as in exp_fast; T (1 + r' + r1^2 Q) = th + ((tl + th r') +
// (th r1^2) Q) + tl (r' + r1^2 Q): the sum with tl by 2^-64.5 th (one fused
// step), the last sum by 2^-64.5 th, the dropped tl (...) below 2^-64.5 th,
// th r1^2 and its product with Q below 2^-76 th.
// Relative to the result (>= th (1 - 2^-11.5)), in units of 2^-64: 0.76
// (tail) + 0.03 + 0.71 + 0.5 + 3 0.71 + 0.01 < 4.15, that is below
// 2^-61.94, stated as eps = 17 2^-66 (2^-61.9). The result is h = th in
// [1, 2) and |l| < 2^-11.5 h (not renormalized), as from exp_fast.
// Fused operations only: called from functions compiled for FMA.
// ---------------------------------------------------------------------------
[[gnu::always_inline]] inline ExpParts exp_fast_single(double x) {
    constexpr double kInvC = 0x1.71547652b82fep+10;  // 1024 / log 2
    constexpr double kCh = 0x1.62e42fefa39efp-11;
    constexpr double kCl = 0x1.abc9e3b39803fp-66;
    constexpr double kShift = 0x1.8p52;
    const double t = __builtin_fma(x, kInvC, kShift);
    const double kd = t - kShift;
    const auto kk = static_cast<std::int64_t>(to_bits(t) - to_bits(kShift));
    const double r1 = __builtin_fma(-kd, kCh, x);  // exact
    const double c = kd * -kCl;
    const double r = __builtin_fma(r1, __builtin_fma(kd, -kCl, 1.0), c);
    const double r2 = r1 * r1;
    const double q = __builtin_fma(r2, 0x1.5555555555555p-5, __builtin_fma(r1, 0x1.5555555555555p-3, 0.5));
    const DoubleDouble &e = kExp2Table[kk & 1023];
    const double a = __builtin_fma(e.hi, r, e.lo);
    const double b = e.hi * r2;
    return {e.hi, __builtin_fma(b, q, a), static_cast<int>(kk >> 10)};
}

inline constexpr double kEpsExpFastSingle = 0x1.1p-62;  // 17 2^-66

// ---------------------------------------------------------------------------
// The reduction of log x shared by log_fast and log_dd, for finite x > 0
// (subnormals included): log x = e log2 - log r + log1p(z), z exact.
//
// x = 2^e m, m in [1, 2) looked up by its top 12 fraction bits i; from
// i = kLogHalfFrom on the reduction uses m/2 and e + 1, so the reduced m lies
// in [0.707, 1.415). The table's r (13 significant bits, r = 1 for the two
// intervals touching 1) gives z = m r - 1 with |z| < 2^-12 (checked for every
// interval by the generator); z is a multiple of 2^-65 below 2^-12, hence a
// double, and is computed exactly as (mh r - 1) + ml r where m = mh + ml
// splits m into 26 + 27 bits (both products exact, the first difference
// exact by Sterbenz, the sum exact because its value is representable).
// log x = e log2 - log r + log1p(z). The table's high part of -log r is a
// multiple of 2^-42 like LN2H (42 fraction bits), so a = e LN2H + that is
// exact (|a| < 2^11). a is 0, or |a| >= 0.34 (e != 0), or (e = 0) has an
// exponent no smaller than that of any z of its interval (checked for every
// entry by the generator), so a + z is an exact fast_two_sum.
// ---------------------------------------------------------------------------
inline constexpr double kLn2LogHi = 0x1.62e42fefa3800p-1;  // LN2H, 42 fraction bits
inline constexpr double kLn2LogLo = 0x1.ef35793c76730p-45;

struct LogReduction {
    double z;
    double e;
    const LogEntry *t;
};

// Fused (kFma): z = fl(m r - 1) in one fused step, exact for the same
// reason (its value is a double), with no split of m.
template <bool kFma = false>
[[gnu::always_inline]] inline LogReduction log_reduce(double x) {
    std::uint64_t u = to_bits(x);
    int e = 0;
    if (u < (std::uint64_t{1} << 52)) {  // subnormal: scale into the normal range
        u = to_bits(x * 0x1p64);
        e = -64;
    }
    e += static_cast<int>(u >> 52) - 1023;
    const std::uint64_t frac = u & ((std::uint64_t{1} << 52) - 1);
    const auto i = static_cast<unsigned>(frac >> 40);
    // half = (i >= kLogHalfFrom) as the carry out of the fraction, with no
    // branch: the arguments of pow fall on both sides at random.
    const std::uint64_t half = (frac + (std::uint64_t{4096 - kLogHalfFrom} << 40)) >> 52;
    e += static_cast<int>(half);
    const std::uint64_t mbits = frac | ((1023 - half) << 52);
    const double m = from_bits(mbits);
    const LogEntry &t = kLogTable[i];
    if constexpr (kFma) {
        return {__builtin_fma(m, t.r, -1.0), static_cast<double>(e), &t};
    } else {
        const double mh = from_bits(mbits & ~((std::uint64_t{1} << 27) - 1));
        const double ml = m - mh;
        return {(mh * t.r - 1.0) + ml * t.r, static_cast<double>(e), &t};
    }
}

// ---------------------------------------------------------------------------
// log x ~= b + low, the fast step, for finite x > 0: the reduction above
// (z exact, |z| < 2^-12), with log1p(z) - z = -z^2/2 + z^3/3 - z^4/4 +
// z^5/5 summed in doubles instead of separated exactly. The error is then
// the terms of log_dd's budget that do not depend on z (below 2^-82 |log x|:
// e LN2L, the table's low part, the roundings of the low-order sum but its
// last addition) plus the evaluation of log1p(z) - z (z^2 rounded, the
// polynomial and the last addition: below 2^-52 z^2) and the series' tail
// (below |z|^6/5.99 < 2^-50.5 z^2; z^2 and the rest are absolute):
// |b + low - log x| < 2^-82 |log x| + 2^-50 z^2. `zz` returns z^2
// (rounded) for the caller's error bound. Fused (kFma): a is exact either
// way, the rest has one rounding fewer per fused step.
// ---------------------------------------------------------------------------
template <bool kFma = false>
[[gnu::always_inline]] inline void log_fast(double x, double &b, double &low, double &zz) {
    const LogReduction d = log_reduce<kFma>(x);
    const double z = d.z, ed = d.e;
    const LogEntry &t = *d.t;
    zz = z * z;
    const double pz = mul_add<kFma>(zz, mul_add<kFma>(z, 0x1.999999999999ap-3, -0.25),
                                    mul_add<kFma>(z, 0x1.5555555555555p-2, -0.5));
    const double a = mul_add<kFma>(ed, kLn2LogHi, t.minus_log_hi);  // exact
    double be;
    fast_two_sum(a, z, b, be);
    low = mul_add<kFma>(zz, pz, be + mul_add<kFma>(ed, kLn2LogLo, t.minus_log_lo));
}

// ---------------------------------------------------------------------------
// exp(xh + xl) ~= (h + l) 2^k, the double-double step, for |xh| <= 746 and
// |xl| <= 2^-40.
//
// Reduction: kk = nearest integer to xh * 4096 / log 2 (|kk| < 2^23),
// r = xh + xl - kk * C with C = log(2) / 4096 = C1 + C2 + C3, where C1 and C2
// have at most 30 significant bits (kk * C1 and kk * C2 are exact) and
// |C - C1 - C2 - C3| < 2^-131.
//  - r1 = xh - kk * C1 is exact: |xh - kk C1| <= 0.51 C <= |kk C1| / 2 when
//    kk != 0 (Sterbenz), and r1 = xh when kk = 0.
//  - r1 - kk C2 + xl is carried as rh + rl by two error-free sums; the only
//    rounding is fl(e1 + e2 - kk C3), below 2^-53 * 2^-52 |rh| + 2^-105, and
//    the neglected C tail adds at most 2^23 * 2^-131. So |r - rh - rl| <
//    2^-100 while |rh| <= 2^-13.49 (|r| <= C/2 + rounding of kk).
// exp(r) = 1 + s, s = rh + rl (1 + rh) + q(rh), q(t) = t^2/2 + t^3/6 + t^4/24
// + t^5/120: the Taylor tail is below |r|^6/720 * 1.01 < 2^-90.4; dropping
// rl^2/2 and rl rh^2/2 costs < 2^-98 (|rl| <= 2^-55); q is evaluated in
// doubles, |q| < 2^-27.9, with at most 4 roundings of relative size u each
// (Horner, positive-dominated) plus the coefficient roundings: < 2^-78.7.
// s = sh + sl by two_sum, exact apart from fl(rl (1 + rh) + q): 2^-53 * 2^-27.8.
// 2^(kk/4096) = 2^(kk >> 12) * T, T = T1[i] * T2[j] from two tables of
// double-doubles (relative error 2^-106 each); th + tl = T with one exact
// product and two rounded cross terms: relative error < 2^-103.
// T (1 + s) = th + ph + (tl + pl): ph + pe = th * sh exactly, the remaining
// cross terms th sl + tl sh + tl sl are each < 2^-66 |T| and rounded once:
// < 2^-117. The last two additions round quantities below 2^-52 |T|: < 2^-103.
// Total: |h + l - exp(x) 2^-k| < 2^-78.3 |h + l|, stated as eps_exp = 2^-78.
// The result satisfies 1 - 2^-13 < h < 2 + 2^-12.
// ---------------------------------------------------------------------------
inline ExpParts exp_dd(double xh, double xl) {
    constexpr double kInvC = 0x1.71547652b82fep+12;  // 4096 / log 2
    constexpr double kC1 = 0x1.62e42ff000000p-13;
    constexpr double kC2 = -0x1.718432a000000p-47;
    constexpr double kC3 = -0x1.b0e2633fe0685p-79;
    constexpr double kShift = 0x1.8p52;
    const double kd = (xh * kInvC + kShift) - kShift;
    const auto kk = static_cast<std::int64_t>(kd);
    const double r1 = xh - kd * kC1;
    double s1, e1, rh, e2;
    two_sum(r1, -(kd * kC2), s1, e1);
    two_sum(s1, xl, rh, e2);
    const double rl = (e1 + e2) - kd * kC3;
    const double q =
        rh * rh *
        (0.5 + rh * (0x1.5555555555555p-3 + rh * (0x1.5555555555555p-5 + rh * 0x1.1111111111111p-7)));
    double sh, sl;
    two_sum(rh, rl * (1.0 + rh) + q, sh, sl);

    const DoubleDouble &a = kExp2Coarse[(kk >> 6) & 63];
    const DoubleDouble &b = kExp2Fine[kk & 63];
    double th, tl;
    two_prod(a.hi, b.hi, th, tl);
    tl += a.hi * b.lo + a.lo * b.hi;
    double ph, pe;
    two_prod(th, sh, ph, pe);
    const double low = tl + (pe + (th * sl + tl * sh));
    double h, e;
    fast_two_sum(th, ph, h, e);
    return {h, e + low, static_cast<int>(kk >> 12)};
}

inline constexpr double kEpsExp = 0x1p-78;

// ---------------------------------------------------------------------------
// log x ~= h + l, the double-double step, for finite x > 0 (subnormals
// included), from the reduction above.
//
// log1p(z) = z - z^2/2 + z^3 P(z), P(z) = 1/3 - z/4 + z^2/5 - z^3/6 + z^4/7:
// the tail is below |z|^8/8 < 2^-87 |z|. z^2 = zz + zze exactly (Dekker).
// Error budget, relative to |log x| (which is >= 0.34 when e != 0 and
// >= |z| / 1.0002 when e = 0 and i in {0, 4095}, >= 2^-12.5 otherwise):
//  - p = zz (z P(z)) in doubles: at most 5 roundings of u, i.e. 2^-50.6 |p|,
//    |p| < |z|^3 / 2.99: below 2^-50.6 * 2^-25.6 = 2^-76.2 of |z|; when the
//    reduction is not around 1, |z| <= 2^-12.9 and |log x| >= 2^-12.5, so
//    < 2^-79;
//  - e log2: LN2H has 42 bits (e LN2H exact, |e| <= 1075), e LN2L is rounded
//    once: < 2^-85 absolute, and |log x| >= 0.34 there;
//  - the table's -log r: its low part (below 2^-43) rounded once, 2^-96
//    absolute, where |log x| >= 2^-12.5: < 2^-83 of log x;
//  - the low-order sum: quantities below 4 ulp(c) + |p|, each addition
//    rounding by u: < 2^-75.5 * ... of which the p part is the single final
//    addition (2^-53 |p| < 2^-78.6 |log x|) and the rest is < 2^-100.
// Total: |h + l - log x| < 2^-75.6 |log x|, stated as eps_log = 2^-75.5.
// ---------------------------------------------------------------------------
inline void log_dd(double x, double &h, double &l) {
    const LogReduction d = log_reduce<false>(x);
    const double z = d.z, ed = d.e;
    const LogEntry &t = *d.t;

    double zz, zze;
    two_prod(z, z, zz, zze);
    const double pz = z * (0x1.5555555555555p-2 +
                           z * (-0.25 + z * (0x1.999999999999ap-3 +
                                             z * (-0x1.5555555555555p-3 + z * 0x1.2492492492492p-3))));
    const double p = zz * pz;

    const double a = ed * kLn2LogHi + t.minus_log_hi;  // exact
    double b, be, c, ce;
    fast_two_sum(a, z, b, be);
    two_sum(b, -0.5 * zz, c, ce);
    const double low = ((be + ce) + (ed * kLn2LogLo + t.minus_log_lo - 0.5 * zze)) + p;
    fast_two_sum(c, low, h, l);
}

inline constexpr double kEpsLog = 0x1.6a09e667f3bcdp-76;  // 2^-75.5

// ---------------------------------------------------------------------------
// y log x ~= ph + pl, the fast step of pow, for finite x > 0 and
// 2^-64 <= |y| < 2^64, with the absolute error bound that the rounding test
// of x^y = exp(ph + pl) uses.
//
// log x = b + low from log_fast, within 2^-82 |log x| + 2^-50 z^2. y and b
// are cut into halves by clearing the low 27 bits of their significands
// (yh, bh of 26 bits; no overflow or underflow: |b| is 0 or in
// [2^-53, 745]); ph = yh bh is exact, pl = yl bh + y (b - bh + low), where
// |yl bh| < 2^-25 |p| and |b - bh| < 2^-25 |b| (b - bh exact): the three
// roundings are below 2^-77.4 |p| + 2^-52.4 |y low|, and |y low| <
// |y| (z^2/2 + 2^-52 |b|): below 2^-77 |p| + 2^-52.9 |y| z^2 in all, and
// |pl| < 2^-10 |ph| (|low| < 2^-11.9 |b|), as exp_fast needs.
// exp_fast gives (h + l) 2^k within 2^-61.3 plus the error of the exponent,
// |y| z^2 (2^-50 + 2^-52.9) + 2^-76.9 |p|, and the test's own roundings add
// 2^-64.4: relative to the result, below 2^-61.1 + |y| z^2 2^-49.8 +
// |ph| 2^-76.8. As the result is below 2 (1 + 2^-11.4) in units of 2^k, the
// absolute bound is 2^-60 + |y| z^2 2^-48 + |ph| 2^-75.
//
// Fused (kFma): ph = fl(y b) and pe = y b - ph exactly (one fused step; no
// underflow, |y b| >= 2^-117), pl = fl(y low + pe) with one rounding:
// |pe| <= 2^-53 |ph| and |y low| < 2^-11.9 |y b|, so the only error is below
// 2^-53 (|y low| + 2^-53 |p|) (1.01) < 2^-52.9 |y low| + 2^-105 |p|, within
// the portable step's 2^-77.4 |p| + 2^-52.4 |y low|; |pl| < 2^-10 |ph| still.
// The same err serves both.
// ---------------------------------------------------------------------------
struct PowExponent {
    double ph;
    double pl;
    double err;  // for round_scaled, once exp(ph + pl) = (h + l) 2^k
};

template <bool kFma = false>
[[gnu::always_inline]] inline PowExponent pow_exponent(double x, double y) {
    double b, low, zz;
    log_fast<kFma>(x, b, low, zz);
    double ph, pl;
    if constexpr (kFma) {
        ph = y * b;
        pl = __builtin_fma(y, low, __builtin_fma(y, b, -ph));
    } else {
        constexpr std::uint64_t kMask = ~((std::uint64_t{1} << 27) - 1);
        const double yh = from_bits(to_bits(y) & kMask), yl = y - yh;
        const double bh = from_bits(to_bits(b) & kMask), bl = (b - bh) + low;
        ph = yh * bh;
        pl = yl * bh + y * bl;
    }
    const double ay = y < 0 ? -y : y, aph = ph < 0 ? -ph : ph;
    return {ph, pl, mul_add<kFma>(aph, 0x1p-75, mul_add<kFma>(ay * zz, 0x1p-48, 0x1p-60))};
}

// ---------------------------------------------------------------------------
// The nearest double (ties to even) of V = (h + l) 2^k, known to within
// err (absolute, before scaling by 2^k), where 1 - 2^-11 < h < 2 (1 + 2^-11),
// |l| < 2^-11 h and err < 2^-60 h. Returns false when the interval
// [V - err 2^k, V + err 2^k] may hold a rounding boundary; `out` is then
// unspecified.
//  - k in [-1021, 1023]: every value in the interval is a normal number or
//    overflows, and scaling by 2^k is exact, so the rounding is that of the
//    unscaled h + l. The two ends h + (l -/+ err) are each computed with
//    one rounding of l -/+ err, by at most 2^-53 (|l| + err) < 2^-64 h,
//    which every caller's err leaves as slack beyond its error bound.
//    Rounding is monotone: equal roundings of both ends are the rounding
//    of every value between them, fl(h + l) among them, which is what is
//    returned: the result waits for one addition, the test runs beside it.
//    fl(h + l) 2^k is exact, or +inf exactly when it is 2 and k = 1023,
//    where V >= 2^1024 (1 - 2^-54) rounds to +inf.
//    Fused (kFma): out = fl(l 2^k + h 2^k), h 2^k exact and ready before l,
//    so the result waits for one step after l instead of two. It is the
//    same double: the exact (h + l) 2^k is at least 2^-1021 (1 - 2^-11),
//    where rounding commutes with scaling by a power of two, and at k = 1023
//    it overflows exactly when fl(h + l) = 2.
//  - otherwise see round_scaled_edge.
// ---------------------------------------------------------------------------
bool round_scaled_edge(double h, double l, int k, double err, double &out);

template <bool kFma = false>
[[gnu::always_inline]] inline bool round_scaled(double h, double l, int k, double err, double &out) {
    if (k >= -1021 && k <= 1023) [[likely]] {
        const double scale = pow2i(k);
        if constexpr (kFma) {
            out = __builtin_fma(l, scale, h * scale);
        } else {
            out = (h + l) * scale;
        }
        return h + (l - err) == h + (l + err);
    }
    // Through a local of its own, so that the caller's result is not made to
    // live in memory on the common path.
    double edge = 0.0;
    const bool ok = round_scaled_edge(h, l, k, err, edge);
    out = edge;
    return ok;
}

}  // namespace qv::core::crmath
