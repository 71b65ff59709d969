#include <cstdint>

#include "core/math/accurate.hpp"
#include "core/math/cr_math.hpp"
#include "core/math/dd.hpp"
#include "core/math/fast.hpp"

namespace qv::core {

using namespace crmath;

namespace {

// tanh a for 2^-27 <= a < 2^-5: a (1 + u), u = a^2 Q(a^2) with
// Q(z) = -1/3 + z R(z), R(z) = 2/15 - 17/315 z + 62/2835 z^2 - 1382/155925 z^3
// + 21844/6081075 z^4 (Taylor; the tail is below 2^-61 z^6). With z < 2^-10,
// |u| < 2^-11.5: z = zh + zl exactly, -1/3 as a double-double, z R in
// doubles (relative error 2^-51, below 2^-64 of Q), the products rounded
// below 2^-105: |u - u~| < 2^-75.5, and a (1 + u~) as h + l within 2^-104.
// eps = 2^-75; the test uses 2^-71.
bool tanh_small(double a, double &out) {
    double zh, zl;
    two_prod(a, a, zh, zl);
    const double r =
        0x1.1111111111111p-3 +
        zh * (-0x1.ba1ba1ba1ba1cp-5 +
              zh * (0x1.664f4882c10fap-6 + zh * (-0x1.226e355e6c23dp-7 + zh * 0x1.d6d3d0e157de0p-9)));
    double qh, ql;
    fast_two_sum(-0x1.5555555555555p-2, -0x1.5555555555555p-56 + zh * r, qh, ql);
    double uh, ue;
    two_prod(zh, qh, uh, ue);
    const double ul = ue + (zh * ql + zl * qh);
    double vh, ve;
    two_prod(a, uh, vh, ve);
    const double vl = ve + a * ul;
    double h, e;
    fast_two_sum(a, vh, h, e);
    const double l = e + vl;
    const double err = 0x1p-71 * h;
    const double lo = h + (l - err), hi = h + (l + err);
    if (lo != hi) return false;
    out = lo;
    return true;
}

// tanh a = E / D, E = exp(2a) - 1, D = exp(2a) + 1, for 2^-5 <= a < 19.1,
// both scaled by 2^-k where exp(2a) = (h + l) 2^k (exact scaling, so the
// relative errors below are those of E and D):
//  - E = eh + El, D = Dh + Dl from exact fast_two_sums of h with -2^-k and
//    2^-k (exact for h >= 2^-k, and for h in (1 - 2^-13, 1) with k = 0 by
//    Sterbenz), El and D's low part rounded once (2^-53 |l|), D renormalized
//    so that 1 / Dh is 1 / D within 2^-52.
//  - q1 = eh / Dh rounded to a multiple of 2^-27 (q1 in [2^-5, 1): 22 bits
//    or more), so q1 times the 26-bit high half of Dh is exact and the
//    difference with eh exact (Sterbenz, within 2^-21 of each other);
//    q1 times Dh's 27-bit low half is rounded by 2^-80 |E|. The remainder
//    rem = E - q1 D (|rem| < 2^-21 |E|) has its other roundings below
//    2^-74 |E|, and q2 = rem / Dh within 2^-51.9 of rem / D: q1 + q2 is
//    E / D within 2^-72.5.
// The relative error of E is that of exp(2a) times exp(2a) / E < 1 + 1/(2a)
// (e^t / (e^t - 1) < 1 + 1/t), that of D smaller. exp_dd (2^-78): below
// 2^-73.8 (1 + 1/(2a)) + 2^-72.5 < 2^-68.7 for a >= 2^-5; the test uses
// 2^-67. exp_fast (2^-61.5, l not renormalized): the roundings of the low
// parts add 2^-64.4 exp(2a) each, so below (2^-61.5 + 2^-63.4)
// (1 + 1/(2a)) + 2^-72.5 + 2^-64.4 (the test's roundings); the test uses
// 2^-61 (1 + 2^(-ea - 1)) + 2^-62 for a >= 2^ea.
template <bool kFast>
bool tanh_exp(double a, double &out) {
    const ExpParts p = kFast ? exp_fast(2.0 * a, -0.0) : exp_dd(2.0 * a, 0.0);
    const double u = pow2i(-p.k);  // k in [0, 56]
    double eh, ee, dh, de, Dh, Dl;
    fast_two_sum(p.h, -u, eh, ee);
    fast_two_sum(p.h, u, dh, de);
    fast_two_sum(dh, de + p.l, Dh, Dl);
    const double El = ee + p.l;
    const double inv = 1.0 / Dh;
    constexpr double kRound27 = 0x1.8p25;  // ulp 2^-27
    const double q1 = (eh * inv + kRound27) - kRound27;
    constexpr std::uint64_t kMask = ~((std::uint64_t{1} << 27) - 1);
    const double dhi = from_bits(to_bits(Dh) & kMask), dlo = Dh - dhi;
    const double rem = (((eh - q1 * dhi) - q1 * dlo) + El) - q1 * Dl;
    const double q2 = rem * inv;
    // exp(2a) / E < 1 + 1 / (2a) <= 1 + 2^(-ea - 1) for a in [2^ea, 2^(ea + 1)).
    const int ea = static_cast<int>(to_bits(a) >> 52) - 1023;
    const double amp = 1.0 + pow2i(-ea - 1);
    const double err = (kFast ? 0x1p-61 * amp + 0x1p-62 : 0x1p-67) * q1;
    const double lo = q1 + (q2 - err), hi = q1 + (q2 + err);
    if (lo != hi) return false;
    out = lo;
    return true;
}

// tanh a = 1 - 2w / (1 + w), w = exp(-2a) < 2^-14.4, for 5 <= a < 19.1.
// w from exp_fast: (h + l) 2^k within 2^-61.5, fl(h + l) 2^k within
// 2^-52.9 (the scaling is exact: w > 2^-56); c = 2w (1 - w + w^2 - w^3)
// with the tail below 2 w^5 < 2^-71 c... relative to c: below 2^-57, the
// evaluation (four roundings, positive-dominated) within 2^-50.9 of c.
// So |c~ - c| < 2^-50.4 c < 2^-63.8, and tanh a = 1 - c~ is tested with
// err = 2^-49 c~ (> 2^-63.4 plus the roundings of the test, 2^-106).
bool tanh_near_one(double a, double &out) {
    const ExpParts p = exp_fast(-2.0 * a, -0.0);
    const double w = (p.h + p.l) * pow2i(p.k);
    const double c = 2.0 * w * (1.0 - w * (1.0 - w * (1.0 - w)));
    const double err = 0x1p-49 * c;
    const double lo = 1.0 - (c + err), hi = 1.0 - (c - err);
    if (lo != hi) return false;
    out = lo;
    return true;
}

[[gnu::noinline]] double tanh_slow(double a) {
    double r;
    if (a >= 0x1p-5 && tanh_exp<false>(a, r)) return r;
    return accurate_tanh(a);
}

}  // namespace

// |x| < 2^-27: tanh x = x (1 - x^2/3 + ...) with x^2/3 < 2^-55.5, within half
// an ulp of x even for a power of two, so x (and the sign of zero) is the
// nearest double. |x| >= 19.1: 1 - tanh|x| < 2 exp(-38.2) < 2^-54, so +-1.
double cr_tanh(double x) noexcept {
    const std::uint64_t ux = to_bits(x);
    const std::uint64_t ax = ux & ~(std::uint64_t{1} << 63);
    const std::uint64_t sign = ux ^ ax;  // applied with bit operations: random signs cost no branch
    if (ax >= 0x403319999999999Au) {     // 19.1
        if (ax > 0x7FF0000000000000u) return x + x;
        return from_bits(to_bits(1.0) | sign);
    }
    if (ax < 0x3E40000000000000u) return x;  // 2^-27
    const double a = from_bits(ax);
    double r;
    const bool ok = ax >= 0x4014000000000000u   ? tanh_near_one(a, r)   // 5
                    : ax >= 0x3FA0000000000000u ? tanh_exp<true>(a, r)  // 2^-5
                                                : tanh_small(a, r);
    if (!ok) r = tanh_slow(a);
    return sign != 0 ? -r : r;
}

}  // namespace qv::core
