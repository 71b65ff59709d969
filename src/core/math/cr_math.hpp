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

#include <atomic>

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

// The path is chosen once, by the first call, and kept in a pointer: from
// then on a call is one load and one indirect call, with no test of the
// processor. Each pointer starts at a function that makes the choice,
// stores it and calls it (constant-initialized, so a call from any static
// initializer finds it ready; racing first calls store the same value).
namespace cr_path {

using Unary = double (*)(double) noexcept;
using Binary = double (*)(double, double) noexcept;

extern std::atomic<Unary> exp;
extern std::atomic<Binary> pow;
extern std::atomic<Unary> tanh;

}  // namespace cr_path

inline double cr_exp(double x) noexcept { return cr_path::exp.load(std::memory_order_relaxed)(x); }

// The path of pow itself, for a caller that takes many powers in a row (the
// tiers of a ladder): one load for all of them rather than one per call.
inline cr_path::Binary cr_pow_path() noexcept { return cr_path::pow.load(std::memory_order_relaxed); }

inline double cr_pow(double x, double y) noexcept { return cr_pow_path()(x, y); }

inline double cr_tanh(double x) noexcept { return cr_path::tanh.load(std::memory_order_relaxed)(x); }

}  // namespace qv::core
