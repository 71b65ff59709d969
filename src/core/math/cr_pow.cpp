#include <cstdint>

#include "core/math/accurate.hpp"
#include "core/math/cr_entry.hpp"
#include "core/math/cr_math.hpp"

namespace qv::core {

namespace crmath {

namespace {

// 0: not an integer, 1: odd integer, 2: even integer. Finite y.
int integer_kind(double y) {
    const std::uint64_t ay = to_bits(y) & ~kSignBit;
    const int be = static_cast<int>(ay >> 52);
    if (be < 1023) return ay == 0 ? 2 : 0;  // |y| < 1
    if (be >= 1023 + 53) return 2;          // |y| >= 2^53: even
    const int frac_bits = 1075 - be;        // fraction bits below the units bit
    const std::uint64_t m = (ay & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52);
    if ((m & ((std::uint64_t{1} << frac_bits) - 1)) != 0) return 0;
    return ((m >> frac_bits) & 1) != 0 ? 1 : 2;
}

// x^y for finite x > 0, finite y != 0.
//  - |y| < 2^-64: |y log x| < 745 2^-64 < 2^-54, and exp t rounds to 1 for
//    |t| < 2^-54.
//  - |y| >= 2^64 (x != 1): |log x| >= 2^-53.01, so |y log x| > 2^10.9:
//    overflow or underflow by the sign of y log x.
//  - otherwise pow_core.
double pow_positive(double x, double y, double (*core)(double, double)) {
    const std::uint64_t ay = to_bits(y) & ~kSignBit;
    if (x == 1.0 || ay < 0x3BF0000000000000u) return 1.0;  // 2^-64
    if (ay >= 0x43F0000000000000u) {                       // 2^64
        return ((x > 1.0) == (y > 0)) ? __builtin_inf() : 0.0;
    }
    return core(x, y);
}

}  // namespace

// The double-double step and then the accurate path.
//  y log x = ph + pl: log x within eps_log = 2^-75.5 (fast.hpp),
//  ph + pe = y lh exactly (|y| < 2^64, |lh| < 745: no overflow; the products
//  do not underflow as |y| >= 2^-64 and |lh| >= 2^-53), y ll and the sum
//  rounded below 2^-104 |p|. exp(ph + pl) = (h + l) 2^k within
//  eps_exp = 2^-78 plus the error of the exponent, |p| 2^-75.4: the test
//  uses |ph| 2^-75 + 2^-77.
[[gnu::noinline]] double pow_slow(double x, double y) {
    double lh, ll;
    log_dd(x, lh, ll);
    double ph, pe;
    two_prod(y, lh, ph, pe);
    const double pl = pe + y * ll;
    const ExpParts e = exp_dd(ph, pl);
    const double aph = ph < 0 ? -ph : ph;
    const double err = (aph * 0x1p-75 + 0x1p-77) * e.h;
    double r;
    if (round_scaled(e.h, e.l, e.k, err, r)) return r;
    return accurate_pow(x, y);
}

double pow_special(double x, double y, double (*core)(double, double)) {
    if (y == 0.0) return 1.0;  // even for a NaN x
    if (x == 1.0) return 1.0;  // even for a NaN y
    const std::uint64_t ax = to_bits(x) & ~kSignBit;
    const std::uint64_t ay = to_bits(y) & ~kSignBit;
    if (ax > kInfBits || ay > kInfBits) return x + y;  // NaN
    const bool xneg = (to_bits(x) & kSignBit) != 0;
    if (ay == kInfBits) {
        if (x == -1.0) return 1.0;
        const bool below_one = ax < 0x3FF0000000000000u;
        return (below_one == (y < 0)) ? __builtin_inf() : 0.0;
    }
    const int kind = integer_kind(y);
    if (ax == 0) {  // +-0
        if (y < 0) return kind == 1 ? (xneg ? -__builtin_inf() : __builtin_inf()) : __builtin_inf();
        return kind == 1 ? x : 0.0;
    }
    if (ax == kInfBits) {
        const double mag = y < 0 ? 0.0 : __builtin_inf();
        return (xneg && kind == 1) ? -mag : mag;
    }
    if (!xneg) return pow_positive(x, y, core);
    if (kind == 0) return __builtin_nan("");  // negative base, non-integer power
    const double r = pow_positive(-x, y, core);
    return kind == 1 ? -r : r;
}

}  // namespace crmath

namespace {

double pow_core_portable(double x, double y) { return crmath::pow_core<false>(x, y); }

}  // namespace

double cr_pow_portable(double x, double y) noexcept {
    return crmath::pow_entry<false>(x, y, pow_core_portable);
}

namespace cr_path {

namespace {

double pow_choose(double x, double y) noexcept {
    Binary best = cr_pow_portable;
#if QV_HAVE_FMA_KERNELS
    if (cpu::has_fma()) best = cr_pow_fma;
#endif
    pow.store(best, std::memory_order_relaxed);
    return best(x, y);
}

}  // namespace

std::atomic<Binary> pow{pow_choose};

}  // namespace cr_path

}  // namespace qv::core
