#include <cstdint>

#include "core/math/dd.hpp"
#include "core/math/fast.hpp"

namespace qv::core::crmath {

// The rounding test of round_scaled outside k in [-1021, 1023].
//  - k >= 1025: V > 2^1025 (1 - 2^-11): +inf. k = 1024: as in round_scaled,
//    the rounding of the unscaled value scaled by 2^1024 in two exact steps
//    (+inf exactly when that rounding is >= 1).
//  - k = -1022 with hn > 1 (so hn + ln > 1): V > 2^-1022 is normal; the test runs on
//    V 2^200 and the result is scaled back exactly.
//  - otherwise V < 2^-1021 (1 + 2^-10), and below 2^-1021 the doubles are the
//    multiples of 2^-1074 (above it the test fails, see below). With
//    (h, l) renormalized to |l| <= ulp(h) / 2, a = h 2^(k+1074) and
//    b = l 2^(k+1074) (exact scalings, a < 2^53), c + a = t + ta exactly with
//    c = 2^52 when a < 2^52, so t - c is the nearest integer to a and
//    |ta| <= 1/2; the nearest integer to a + b is t - c + d with d the
//    nearest integer to ta + b, decided when ta + b is farther than err'
//    from +-1/2 (err' = err 2^(k+1074) plus 2^-52 for the rounding of
//    ta + b). For a >= 2^52 the interval reaches the normal range and the
//    test gives up (only k = -1022, handled above for h + l >= 1).
//  - k < -1076: V < 2^-1076 2 (1 + 2^-10) < 2^-1075: +0.
bool round_scaled_edge(double h, double l, int k, double err, double &out) {
    double hn, ln;
    fast_two_sum(h, l, hn, ln);
    if (k >= 1025) {
        out = __builtin_inf();
        return true;
    }
    if (k == 1024) {
        const double lo = hn + (ln - err);
        const double hi = hn + (ln + err);
        if (lo != hi) return false;
        out = (lo * 2.0) * 0x1p1023;  // exact, or +inf when lo >= 1
        return true;
    }
    if (k == -1022 && hn > 1.0) {
        const double s = 0x1p-822;  // 2^(k + 200)
        const double lo = hn * s + (ln * s - err * s);
        const double hi = hn * s + (ln * s + err * s);
        if (lo != hi) return false;
        out = lo * 0x1p-200;
        return true;
    }
    if (k < -1076) {
        out = 0.0;
        return true;
    }
    const double s = pow2i(k + 1074);
    const double a = hn * s, b = ln * s;
    if (a >= 0x1p52) return false;
    const double e = err * s + 0x1p-52;
    constexpr double kC = 0x1p52;
    double t, ta;
    two_sum(kC, a, t, ta);
    const double rho = ta + b;
    double d;
    if (rho - e > 0.5) {
        d = 1.0;
    } else if (rho + e < -0.5) {
        d = -1.0;
    } else if (rho + e < 0.5 && rho - e > -0.5) {
        d = 0.0;
    } else {
        return false;
    }
    const double n = (t - kC) + d;  // an integer in [0, 2^52 + 1]
    out = from_bits(static_cast<std::uint64_t>(n));
    return true;
}

}  // namespace qv::core::crmath
