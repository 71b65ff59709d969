// The library's own exp, pow and tanh: the double nearest to the exact value
// (ties cannot occur except for pow, where they go to even) for every
// argument, so the results are the same bits on every platform and with
// every compiler and C runtime. Special values follow C99 Annex F.
#pragma once

namespace qv::core {

double cr_exp(double x) noexcept;
double cr_pow(double x, double y) noexcept;
double cr_tanh(double x) noexcept;

}  // namespace qv::core
