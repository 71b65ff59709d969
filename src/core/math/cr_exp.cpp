/*
 * Portable exp with its out-of-line slow step (double-double, then accurate_exp), and the pointer
 * cr_exp calls, which starts at exp_choose: its first call selects the FMA path when the processor
 * has it.
 */
#include "core/math/accurate.hpp"
#include "core/math/cr_entry.hpp"
#include "core/math/cr_math.hpp"

namespace qv::core {

namespace crmath {

[[gnu::noinline]] double exp_slow(double x) {
    const ExpParts p = exp_dd(x, 0.0);
    double r;
    if (round_scaled(p.h, p.l, p.k, 0x1p-77 * p.h, r)) return r;
    return accurate_exp(x);
}

}  // namespace crmath

double cr_exp_portable(double x) noexcept { return crmath::exp_entry<false>(x); }

namespace cr_path {

namespace {

double exp_choose(double x) noexcept {
    Unary best = cr_exp_portable;
#if QV_HAVE_FMA_KERNELS
    if (cpu::has_fma()) best = cr_exp_fma;
#endif
    exp.store(best, std::memory_order_relaxed);
    // The first call returns the chosen path's result, so its bits match every later call.
    return best(x);
}

}  // namespace

std::atomic<Unary> exp{exp_choose};

}  // namespace cr_path

}  // namespace qv::core
