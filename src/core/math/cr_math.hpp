// The library's own exp, pow and tanh: the double nearest to the exact value
// (ties cannot occur except for pow, where they go to even) for every
// argument, so the results are the same bits on every platform and with
// every compiler and C runtime. Special values follow C99 Annex F.
//
// Each has two paths that return the same bits: the portable one and, where
// the processor has FMA, one whose fast steps use it (cr_*_fma.cpp), chosen
// at run time. The paths are declared for the tests and benchmarks, which
// hold each against MPFR; the _fma ones exist when QV_HAVE_FMA_KERNELS and
// may only be called when cpu::has_fma().
#pragma once

#include "core/cpu.hpp"

namespace qv::core {

double cr_exp_portable(double x) noexcept;
double cr_pow_portable(double x, double y) noexcept;
double cr_tanh_portable(double x) noexcept;

#if QV_HAVE_FMA_KERNELS
QV_TARGET_FMA double cr_exp_fma(double x) noexcept;
QV_TARGET_FMA double cr_pow_fma(double x, double y) noexcept;
QV_TARGET_FMA double cr_tanh_fma(double x) noexcept;
#endif

// The choice is made here, inline, so that a caller pays one call.
inline double cr_exp(double x) noexcept {
#if QV_HAVE_FMA_KERNELS
    if (cpu::has_fma()) return cr_exp_fma(x);
#endif
    return cr_exp_portable(x);
}

inline double cr_pow(double x, double y) noexcept {
#if QV_HAVE_FMA_KERNELS
    if (cpu::has_fma()) return cr_pow_fma(x, y);
#endif
    return cr_pow_portable(x, y);
}

inline double cr_tanh(double x) noexcept {
#if QV_HAVE_FMA_KERNELS
    if (cpu::has_fma()) return cr_tanh_fma(x);
#endif
    return cr_tanh_portable(x);
}

}  // namespace qv::core
