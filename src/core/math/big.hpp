// A small binary floating-point type of N 64-bit limbs for the accurate path
// of exp, pow and tanh. Only what those need: exact conversion from doubles
// and small integers, truncating + - * and division, and the rounding to the
// nearest double with a proof that the rounding is the one of the exact
// value.
//
// Error model. A nonzero value is m 2^(e - 64N) with the top bit of m set,
// so one unit in the last limb is at most 2^(1 - 64N) of the value. Every
// operation below truncates its exact result once (the addition aligns the
// smaller operand on N + 1 limbs first, so its error stays below one unit of
// the larger operand's last limb, plus one of the result's); each therefore
// adds a relative error below 2^(2 - 64N), written w below. Cancellation only
// happens where the callers say so.
#pragma once

#include <array>
#include <cstdint>

#include "core/math/cr_tables.hpp"
#include "core/math/dd.hpp"

namespace qv::core::crmath {

__extension__ typedef unsigned __int128 u128;
__extension__ typedef __int128 i128;

template <int N>
struct Big {
    std::array<std::uint64_t, N> m{};  // least significant limb first
    int e = 0;
    bool neg = false;

    bool is_zero() const { return m[N - 1] == 0; }
};

namespace bigdetail {

inline int clz64(std::uint64_t v) { return v == 0 ? 64 : __builtin_clzll(v); }

// Value L 2^(e - 64W) of W limbs into a normalized Big<N> (W >= N), the low
// W - N limbs truncated after normalization.
template <int N, int W>
Big<N> from_wide(const std::array<std::uint64_t, W> &l, int e, bool neg) {
    int top = W - 1;
    while (top >= 0 && l[top] == 0) --top;
    Big<N> r;
    if (top < 0) return r;
    const int lz = clz64(l[top]);
    // Bit position (from 0) of the leading one in the W-limb integer.
    const int lead = top * 64 + (63 - lz);
    // Shift so that the leading one lands at bit 64N - 1.
    const int shift = (64 * N - 1) - lead;  // may be negative (right shift)
    for (int j = 0; j < N; ++j) {
        // Result bit b comes from source bit b - shift.
        const int src = j * 64 - shift;  // source bit of the limb's bit 0
        std::uint64_t v = 0;
        const int q = src >= 0 ? src / 64 : -((-src + 63) / 64);
        const int s = src - q * 64;  // 0..63
        if (q >= 0 && q < W) v = l[q] >> s;
        if (s != 0 && q + 1 >= 0 && q + 1 < W) v |= l[q + 1] << (64 - s);
        r.m[j] = v;
    }
    // Value: L 2^(e - 64W) = M 2^(-shift) 2^(e - 64W) = M 2^(E - 64N).
    r.e = e - 64 * W + 64 * N - shift;
    r.neg = neg;
    return r;
}

template <int N>
int cmp_mag(const Big<N> &a, const Big<N> &b) {
    if (a.is_zero() || b.is_zero()) return a.is_zero() ? (b.is_zero() ? 0 : -1) : 1;
    if (a.e != b.e) return a.e < b.e ? -1 : 1;
    for (int j = N - 1; j >= 0; --j)
        if (a.m[j] != b.m[j]) return a.m[j] < b.m[j] ? -1 : 1;
    return 0;
}

}  // namespace bigdetail

template <int N>
Big<N> big_from_u64(std::uint64_t v, bool neg = false) {
    std::array<std::uint64_t, 1> l{v};
    return bigdetail::from_wide<N, 1>(l, 64, neg);
}

// Exact for every finite double.
template <int N>
Big<N> big_from_double(double x) {
    const std::uint64_t u = to_bits(x);
    const bool neg = (u >> 63) != 0;
    const int be = static_cast<int>((u >> 52) & 0x7FF);
    std::uint64_t mant = u & ((std::uint64_t{1} << 52) - 1);
    int ex;
    if (be == 0) {
        ex = -1074;  // x = mant 2^-1074
    } else {
        mant |= std::uint64_t{1} << 52;
        ex = be - 1075;  // x = mant 2^(be - 1075)
    }
    std::array<std::uint64_t, 1> l{mant};
    return bigdetail::from_wide<N, 1>(l, ex + 64, neg);
}

template <int N>
Big<N> big_mul(const Big<N> &a, const Big<N> &b) {
    if (a.is_zero() || b.is_zero()) return Big<N>{};
    std::array<std::uint64_t, 2 * N> p{};
    for (int i = 0; i < N; ++i) {
        std::uint64_t carry = 0;
        for (int j = 0; j < N; ++j) {
            const u128 t = static_cast<u128>(a.m[i]) * b.m[j] + p[i + j] + carry;
            p[i + j] = static_cast<std::uint64_t>(t);
            carry = static_cast<std::uint64_t>(t >> 64);
        }
        p[i + N] = carry;
    }
    // a b = P 2^(ea + eb - 128N) = P 2^((ea + eb) - 64 (2N)).
    return bigdetail::from_wide<N, 2 * N>(p, a.e + b.e, a.neg != b.neg);
}

template <int N>
Big<N> big_mul_u64(const Big<N> &a, std::uint64_t v) {
    if (a.is_zero() || v == 0) return Big<N>{};
    std::array<std::uint64_t, N + 1> p{};
    std::uint64_t carry = 0;
    for (int j = 0; j < N; ++j) {
        const u128 t = static_cast<u128>(a.m[j]) * v + carry;
        p[j] = static_cast<std::uint64_t>(t);
        carry = static_cast<std::uint64_t>(t >> 64);
    }
    p[N] = carry;
    return bigdetail::from_wide<N, N + 1>(p, a.e + 64, a.neg);
}

template <int N>
Big<N> big_div_u64(const Big<N> &a, std::uint64_t v) {
    if (a.is_zero()) return Big<N>{};
    std::array<std::uint64_t, N + 1> q{};
    u128 rem = 0;
    for (int j = N - 1; j >= 0; --j) {
        const u128 cur = (rem << 64) | a.m[j];
        q[j + 1] = static_cast<std::uint64_t>(cur / v);
        rem = cur % v;
    }
    q[0] = static_cast<std::uint64_t>((rem << 64) / v);
    // a / v = (Q / 2^64) 2^(ea - 64N) = Q 2^(ea - 64(N + 1)).
    return bigdetail::from_wide<N, N + 1>(q, a.e, a.neg);
}

template <int N>
Big<N> big_add(const Big<N> &x, const Big<N> &y) {
    if (x.is_zero()) return y;
    if (y.is_zero()) return x;
    const int c = bigdetail::cmp_mag(x, y);
    const Big<N> &a = c >= 0 ? x : y;  // larger magnitude
    const Big<N> &b = c >= 0 ? y : x;
    const bool subtract = a.neg != b.neg;
    if (subtract && c == 0) return Big<N>{};
    // Work on N + 1 limbs, a shifted up by one limb (guard limb).
    std::array<std::uint64_t, N + 1> A{}, B{};
    for (int j = 0; j < N; ++j) A[j + 1] = a.m[j];
    const int d = a.e - b.e;  // >= 0
    if (d < 64 * (N + 1)) {
        const int q = d / 64, s = d % 64;
        for (int j = 0; j < N + 1; ++j) {
            // B[j] = (b.m << 64) >> d, limb j.
            const int src = j + q;  // limb of (b.m << 64)
            auto limb = [&](int idx) -> std::uint64_t {
                return (idx >= 1 && idx <= N) ? b.m[idx - 1] : 0;
            };
            std::uint64_t v = limb(src) >> s;
            if (s != 0) v |= limb(src + 1) << (64 - s);
            B[j] = v;
        }
    }
    std::array<std::uint64_t, N + 2> S{};
    if (!subtract) {
        std::uint64_t carry = 0;
        for (int j = 0; j < N + 1; ++j) {
            const u128 t = static_cast<u128>(A[j]) + B[j] + carry;
            S[j] = static_cast<std::uint64_t>(t);
            carry = static_cast<std::uint64_t>(t >> 64);
        }
        S[N + 1] = carry;
    } else {
        std::uint64_t borrow = 0;
        for (int j = 0; j < N + 1; ++j) {
            const u128 t = static_cast<u128>(A[j]) - B[j] - borrow;
            S[j] = static_cast<std::uint64_t>(t);
            borrow = static_cast<std::uint64_t>(t >> 64) != 0 ? 1 : 0;
        }
    }
    // A = a.m 2^64 so a = A 2^(ea - 64(N + 1)); S has one more limb on top.
    return bigdetail::from_wide<N, N + 2>(S, a.e + 64, a.neg);
}

template <int N>
Big<N> big_neg(Big<N> a) {
    if (!a.is_zero()) a.neg = !a.neg;
    return a;
}

template <int N>
Big<N> big_sub(const Big<N> &x, const Big<N> &y) {
    return big_add(x, big_neg(y));
}

template <int N>
Big<N> big_ldexp(Big<N> a, int k) {
    if (!a.is_zero()) a.e += k;
    return a;
}

// Quotient by restoring division, truncated: one unit of the last limb.
template <int N>
Big<N> big_div(const Big<N> &a, const Big<N> &b) {
    if (a.is_zero()) return Big<N>{};
    // Q = floor(A 2^(64N) / B) < 2^(64N + 1); with R < 2B < 2^(64N + 1).
    std::array<std::uint64_t, N + 1> R{}, Bw{}, Q{};
    for (int j = 0; j < N; ++j) {
        R[j] = a.m[j];
        Bw[j] = b.m[j];
    }
    for (int bit = 64 * N; bit >= 0; --bit) {
        // if R >= B: R -= B, set bit.
        bool ge = true;
        for (int j = N; j >= 0; --j) {
            if (R[j] != Bw[j]) {
                ge = R[j] > Bw[j];
                break;
            }
        }
        if (ge) {
            std::uint64_t borrow = 0;
            for (int j = 0; j < N + 1; ++j) {
                const u128 t = static_cast<u128>(R[j]) - Bw[j] - borrow;
                R[j] = static_cast<std::uint64_t>(t);
                borrow = static_cast<std::uint64_t>(t >> 64) != 0 ? 1 : 0;
            }
            Q[bit / 64] |= std::uint64_t{1} << (bit % 64);
        }
        // R <<= 1
        for (int j = N; j > 0; --j) R[j] = (R[j] << 1) | (R[j - 1] >> 63);
        R[0] <<= 1;
    }
    // a / b = (A / B) 2^(ea - eb) = Q 2^(ea - eb - 64N) = Q 2^(E - 64(N + 1))
    // with E = ea - eb + 64.
    return bigdetail::from_wide<N, N + 1>(Q, a.e - b.e + 64, a.neg != b.neg);
}

// log 2 to N limbs, truncated from the table: one unit of the last limb.
template <int N>
Big<N> big_ln2() {
    static_assert(N <= kLn2LimbCount);
    Big<N> r;
    for (int j = 0; j < N; ++j) r.m[j] = kLn2Limbs[kLn2LimbCount - N + j];
    r.e = 0;  // log 2 in [1/2, 1)
    return r;
}

// Leading double of a value (truncated), for the choice of a reduction.
template <int N>
double big_to_double_approx(const Big<N> &a) {
    if (a.is_zero()) return 0.0;
    // The top limb is in [2^63, 2^64): the value is about m[N-1] 2^(e - 64).
    double v = static_cast<double>(a.m[N - 1] >> 11) * 0x1p11;
    int k = a.e - 64;
    while (k > 600) {
        v *= 0x1p600;
        k -= 600;
    }
    while (k < -600) {
        v *= 0x1p-600;
        k += 600;
    }
    v *= pow2i(k);
    return a.neg ? -v : v;
}

// q 2^G for q <= 2^53, where either G = -1074 (results below 2^-1021) or
// q >= 2^52 (normal results; q = 2^53 carries into the next binade, and past
// the largest double gives +inf).
inline double compose(std::uint64_t q, int G) {
    if (G == -1074) return from_bits(q);
    if (q == (std::uint64_t{1} << 53)) {
        q >>= 1;
        ++G;
    }
    const int biased = G + 52 + 1023;
    if (biased >= 2047) return __builtin_inf();
    return from_bits((static_cast<std::uint64_t>(biased) << 52) | (q & ((std::uint64_t{1} << 52) - 1)));
}

// Rounds a nonzero value known to within 2^err_exp of itself to the nearest
// double. Returns false when the rounding of some value in that interval
// differs from another's (a rounding boundary is too close).
//
// The doubles near |v| are the multiples of 2^G, G = max(E - 52, -1074) with
// 2^E <= |v| < 2^(E + 1). Writing |v| = m 2^(e - 64N), the sh = G - e + 64N
// low bits of m are the remainder; the bit below the grid (sh - 1) says
// above or below half. The error, at most 2^(64N + err_exp) units of m,
// cannot cross the half-way point when some bit of the remainder between
// 64N + err_exp + 1 and sh - 2 differs from the negation of bit sh - 1.
// With `force` the check is skipped and v itself is rounded (halfway cases
// of v go up).
template <int N>
bool big_round(const Big<N> &v, int err_exp, double &out, bool force = false) {
    const int E = v.e - 1;
    if (E >= 1024) {
        out = v.neg ? -__builtin_inf() : __builtin_inf();
        return true;
    }
    const int G = E - 52 > -1074 ? E - 52 : -1074;
    const int sh = G - v.e + 64 * N;  // >= 64N - 53
    const int T = 64 * N + err_exp + 1;
    auto bit = [&](int i) -> int {
        return i >= 0 && i < 64 * N ? static_cast<int>((v.m[i / 64] >> (i % 64)) & 1) : 0;
    };
    if (sh - 2 < T && !force) return false;
    if (sh > 64 * N + 1) {  // |v| < 2^(G - 2): rounds to zero
        out = v.neg ? -0.0 : 0.0;
        return true;
    }
    const int above = bit(sh - 1);
    bool decided = false;
    for (int i = sh - 2; i >= T; --i) {
        if (bit(i) != 1 - above) {
            decided = true;
            break;
        }
    }
    // The whole range [T, sh - 2] equal to the negation of bit sh - 1 means
    // the remainder is within 2^T units of one half.
    if (!decided && !force) return false;
    // q = m >> sh, rounded up when above half.
    std::uint64_t q = 0;
    for (int i = 64 * N - 1; i >= sh; --i) q = (q << 1) | static_cast<std::uint64_t>(bit(i));
    q += static_cast<std::uint64_t>(above);
    const double r = compose(q, G);
    out = v.neg ? -r : r;
    return true;
}

// log x for finite x > 0.
// x = 2^k m with m in [1/sqrt2, sqrt2); log m = 2 atanh(s), s = (m - 1)/(m + 1),
// |s| < 0.1716, s^2 < 2^-5.08. m - 1 and m + 1 are exact on N limbs; s costs
// two units (division); each series term s^(2j+1)/(2j+1) carries at most
// (3j + 3) w and the terms shrink by 2^-5 each, so the series is within
// 4 w of its value, stopped when a term falls below 2^-(64N + 4) of the sum
// (the tail is then below 2^-(64N + 3)). The final k log2 + log m: log2 to
// one unit, the product and sum to one each, and |log m| <= 0.35 while
// |k log 2| >= 0.69 when k != 0: at most one bit of cancellation.
// Relative error below 2^(6 - 64N).
template <int N>
Big<N> big_log(double x) {
    std::uint64_t u = to_bits(x);
    int k = 0;
    if (u < (std::uint64_t{1} << 52)) {
        u = to_bits(x * 0x1p64);
        k = -64;
    }
    k += static_cast<int>(u >> 52) - 1023;
    std::uint64_t frac = u & ((std::uint64_t{1} << 52) - 1);
    std::uint64_t mbits = frac | (std::uint64_t{1023} << 52);
    if (frac > 0x6A09E667F3BCCu) {  // m > sqrt 2: use m / 2
        mbits = frac | (std::uint64_t{1022} << 52);
        ++k;
    }
    const Big<N> m = big_from_double<N>(from_bits(mbits));
    const Big<N> one = big_from_u64<N>(1);
    const Big<N> s = big_div(big_sub(m, one), big_add(m, one));
    Big<N> sum = s;
    if (!s.is_zero()) {
        const Big<N> s2 = big_mul(s, s);
        Big<N> power = s;
        for (std::uint64_t j = 3;; j += 2) {
            power = big_mul(power, s2);
            const Big<N> term = big_div_u64(power, j);
            if (term.is_zero() || term.e < sum.e - 64 * N - 4) break;
            sum = big_add(sum, term);
        }
    }
    Big<N> r = big_ldexp(sum, 1);
    if (k != 0) {
        const Big<N> kl = big_mul_u64(big_ln2<N>(), static_cast<std::uint64_t>(k < 0 ? -k : k));
        r = big_add(k < 0 ? big_neg(kl) : kl, r);
    }
    return r;
}

// exp z = 2^k (1 + E), for |z| < 2^11.
// k = nearest integer to z / log 2 (from a double approximation of z),
// r = z - k log2 with |r| < 0.35; the absolute error of r is that of z plus
// |k| 2^(1 - 64N) (log 2 to one unit, |k| < 2^12), and becomes a relative
// error of exp. E0 = expm1(r / 256) by its Taylor series (|r/256| < 2^-9.5;
// terms computed with two operations each, the series stopped when a term
// is below 2^-(64N + 4) of the sum; alternating in sign but dominated by its
// first term, so the cancellation is below 2^-8): within 8 w. Then eight
// times E <- E (E + 2) = (1 + E)^2 - 1; E + 2 > 1 so nothing cancels, and each
// step multiplies the relative error by at most 1 + E/(2 + E) < 1.2 and adds
// 2 w: below 8 * 1.2^8 w + 20 w < 2^6 w. So |(1 + E) - exp(r)| <
// 2^(8 - 64N) and, when k = 0, E is within 2^(8 - 64N) of expm1(z) relatively
// (|z| < 0.35 there).
template <int N>
Big<N> big_expm1_reduced(const Big<N> &z, int &k) {
    const double zd = big_to_double_approx(z);
    const double kd = (zd * 0x1.71547652b82fep0 + 0x1.8p52) - 0x1.8p52;
    k = static_cast<int>(kd);
    Big<N> r = z;
    if (k != 0) {
        const Big<N> kl = big_mul_u64(big_ln2<N>(), static_cast<std::uint64_t>(k < 0 ? -k : k));
        r = big_sub(z, k < 0 ? big_neg(kl) : kl);
    }
    if (r.is_zero()) return r;
    const Big<N> rs = big_ldexp(r, -8);
    Big<N> sum = rs, term = rs;
    for (std::uint64_t j = 2;; ++j) {
        term = big_div_u64(big_mul(term, rs), j);
        if (term.is_zero() || term.e < sum.e - 64 * N - 4) break;
        sum = big_add(sum, term);
    }
    const Big<N> two = big_from_u64<N>(2);
    for (int i = 0; i < 8; ++i) sum = big_mul(sum, big_add(sum, two));
    return sum;
}

}  // namespace qv::core::crmath
