// The accurate path. Every evaluation below is within 2^(24 - 64N) of the
// exact value (the budgets are in big.hpp: log 2^(6 - 64N), exp 2^(8 - 64N)
// plus the reduction, |y log x| <= 2^10 turning the log's relative error
// into an absolute one of the exponent), so a decided rounding is the
// rounding of the exact value.
//
// The precisions 192, 384 and 768 bits are tried in turn. exp x and tanh x
// (x != 0) are transcendental, and x^y is either covered by pow_exact or is
// not a rounding boundary (a boundary is a dyadic number with an odd part
// below 2^54), so each undecided case needs only more precision: the known
// hardest cases of exp need about 2^-113 and no case of pow is known to need
// anywhere near 2^-170, so the first level decides all but a handful of
// inputs and the last one is there by construction of the strategy.
#include "core/math/accurate.hpp"

#include <cmath>
#include <cstdint>

#include "core/math/big.hpp"
#include "core/math/dd.hpp"

namespace qv::core::crmath {
namespace {

struct Split {
    std::uint64_t odd;  // odd part, >= 1
    int exp;            // value = odd 2^exp
};

Split split_odd(double v) {  // v > 0 finite
    const std::uint64_t u = to_bits(v);
    const int be = static_cast<int>(u >> 52);
    std::uint64_t m = u & ((std::uint64_t{1} << 52) - 1);
    int e;
    if (be == 0) {
        e = -1074;
    } else {
        m |= std::uint64_t{1} << 52;
        e = be - 1075;
    }
    const int tz = __builtin_ctzll(m);
    return {m >> tz, e + tz};
}

// q 2^t, rounded to nearest (ties to even); q >= 1.
double round_dyadic(u128 q, int t) {
    int nb = 0;
    for (u128 c = q; c != 0; c >>= 1) ++nb;
    const int E = nb - 1 + t;
    if (E >= 1024) return __builtin_inf();
    const int G = E - 52 > -1074 ? E - 52 : -1074;
    const int sh = G - t;
    if (sh <= 0) return compose(static_cast<std::uint64_t>(q << -sh), G);
    if (sh >= 127) return 0.0;
    const u128 half = static_cast<u128>(1) << (sh - 1);
    const u128 rem = q & ((half << 1) - 1);
    std::uint64_t r = static_cast<std::uint64_t>(q >> sh);
    if (rem > half || (rem == half && (r & 1) != 0)) ++r;
    return compose(r, G);
}

std::uint64_t isqrt_exact(std::uint64_t v, bool &ok) {  // v < 2^53
    auto s = static_cast<std::uint64_t>(std::sqrt(static_cast<double>(v)));
    while (s * s > v) --s;
    while ((s + 1) * (s + 1) <= v) ++s;
    ok = s * s == v;
    return s;
}

template <int N>
bool exp_at(double x, double &out, bool force) {
    int k = 0;
    const Big<N> e = big_expm1_reduced(big_from_double<N>(x), k);
    const Big<N> v = big_ldexp(big_add(big_from_u64<N>(1), e), k);
    return big_round(v, 24 - 64 * N, out, force);
}

template <int N>
bool pow_at(double x, double y, double &out, bool force) {
    const Big<N> z = big_mul(big_from_double<N>(y), big_log<N>(x));
    int k = 0;
    const Big<N> e = big_expm1_reduced(z, k);
    const Big<N> v = big_ldexp(big_add(big_from_u64<N>(1), e), k);
    return big_round(v, 24 - 64 * N, out, force);
}

template <int N>
bool tanh_at(double a, double &out, bool force) {
    int k = 0;
    const Big<N> one = big_from_u64<N>(1);
    const Big<N> e = big_expm1_reduced(big_from_double<N>(2.0 * a), k);
    // V = exp(2a) - 1: E itself when k = 0, else 2^k (1 + E) - 1 with
    // exp(2a) > 1.41, so V > 0.41 exp(2a): under 2 bits lost.
    const Big<N> v = k == 0 ? e : big_sub(big_ldexp(big_add(one, e), k), one);
    const Big<N> t = big_div(v, big_add(v, big_from_u64<N>(2)));
    return big_round(t, 24 - 64 * N, out, force);
}

}  // namespace

bool pow_exact(double x, double y, double &out) {
    const Split sx = split_odd(x);
    const bool yneg = y < 0;
    const Split sy = split_odd(yneg ? -y : y);
    if (sx.odd == 1) {
        // x = 2^ex: x^y = 2^(ex y), a power of two when ex y is an integer.
        const i128 ex = sx.exp;
        i128 t;
        if (sy.exp >= 0) {
            if (sy.exp > 40) {  // |ex y| >= 2^40 (ex != 0 since x != 1)
                out = ((ex > 0) != yneg) ? __builtin_inf() : 0.0;
                return true;
            }
            t = ex * static_cast<i128>(sy.odd) * (static_cast<i128>(1) << sy.exp);
        } else {
            const int k = -sy.exp;
            if (k > 11) return false;  // |ex| <= 1074 < 2^11
            const i128 d = static_cast<i128>(1) << k;
            if (ex % d != 0) return false;
            t = (ex / d) * static_cast<i128>(sy.odd);
        }
        if (yneg) t = -t;
        if (t > 1023) {
            out = __builtin_inf();
        } else if (t >= -1074) {
            out = round_dyadic(1, static_cast<int>(t));
        } else {
            out = 0.0;  // 2^-1075 is half-way to 2^-1074 and goes to the even 0
        }
        return true;
    }
    // An odd part >= 3 raised to a negative power is not dyadic.
    if (yneg) return false;
    std::uint64_t base = sx.odd;
    int bexp = sx.exp;
    std::uint64_t n;
    if (sy.exp >= 0) {
        if (sy.exp > 6) return false;  // y >= 128: 3^128 > 2^64
        n = sy.odd << sy.exp;
    } else {
        // y = n / 2^k: base must be a 2^k-th power (3^64 > 2^53 bounds k by 5)
        // and 2^k must divide the exponent.
        const int k = -sy.exp;
        if (k > 5 || bexp % (1 << k) != 0) return false;
        for (int j = 0; j < k; ++j) {
            bool ok = false;
            base = isqrt_exact(base, ok);
            if (!ok) return false;
        }
        bexp /= 1 << k;
        n = sy.odd;
    }
    if (n > 64) return false;
    u128 p = 1;
    for (std::uint64_t j = 0; j < n; ++j) {
        p *= base;
        if (p >> 64 != 0) return false;  // odd part >= 2^64: not a boundary
    }
    out = round_dyadic(p, bexp * static_cast<int>(n));
    return true;
}

double accurate_exp(double x) {
    double r;
    if (exp_at<3>(x, r, false) || exp_at<6>(x, r, false)) return r;
    exp_at<12>(x, r, true);
    return r;
}

double accurate_pow(double x, double y) {
    double r;
    if (pow_exact(x, y, r)) return r;
    if (pow_at<3>(x, y, r, false) || pow_at<6>(x, y, r, false)) return r;
    pow_at<12>(x, y, r, true);
    return r;
}

double accurate_tanh(double a) {
    double r;
    if (tanh_at<3>(a, r, false) || tanh_at<6>(a, r, false)) return r;
    tanh_at<12>(a, r, true);
    return r;
}

}  // namespace qv::core::crmath
