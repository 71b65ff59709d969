/*
 * Computes tanh with correct rounding, on |x| with the sign put back afterwards, as tanh is odd.
 * For small arguments, tanh_small first evaluates the odd series in double-double and applies a
 * rounding test. When that test fails, tanh_exp (only from 2^-5) and then accurate_tanh decide the
 * result. The dispatch pointer starts at a chooser that stores the FMA or portable entry on its
 * first call.
 */
#include <cstdint>

#include "core/math/accurate.hpp"
#include "core/math/cr_entry.hpp"
#include "core/math/cr_math.hpp"

namespace qv::core {

namespace crmath {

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
    out = h + l;  // between the two ends below, so equal to both when they agree
    // The two ends lie 2^-70 h apart; equal roundings prove every value between them rounds alike.
    return h + (l - err) == h + (l + err);
}

namespace {

// 2^-27 <= a < 19.1.
double tanh_slow(double a) {
    double r;
    if (a >= 0x1p-5 && tanh_exp<0>(a, r)) return r;
    return accurate_tanh(a);
}

double with_sign_of(double x, double r) { return to_bits(x) >> 63 != 0 ? -r : r; }

}  // namespace

[[gnu::noinline]] double tanh_slow_signed(double x) {
    return with_sign_of(x, tanh_slow(from_bits(to_bits(x) & ~kSignBit)));
}

[[gnu::noinline]] double tanh_small_signed(double x) {
    const double a = from_bits(to_bits(x) & ~kSignBit);
    double r;
    if (!tanh_small(a, r)) r = tanh_slow(a);
    return with_sign_of(x, r);
}

}  // namespace crmath

double cr_tanh_portable(double x) noexcept { return crmath::tanh_entry<false>(x); }

namespace cr_path {

namespace {

double tanh_choose(double x) noexcept {
    Unary best = cr_tanh_portable;
#if QV_HAVE_FMA_KERNELS
    if (cpu::has_fma()) best = cr_tanh_fma;
#endif
    // Later calls through tanh go straight to the chosen entry; concurrent first calls each store
    // the same choice.
    tanh.store(best, std::memory_order_relaxed);
    return best(x);
}

}  // namespace

std::atomic<Unary> tanh{tanh_choose};

}  // namespace cr_path

}  // namespace qv::core
