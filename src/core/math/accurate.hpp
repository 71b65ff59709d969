// The accurate path of exp, pow and tanh: exact cases of pow, then the
// multi-limb evaluation at increasing precision until the rounding is proven.
#pragma once

namespace qv::core::crmath {

// x^y exactly, rounded to nearest, when it is a dyadic number with an odd
// part below 2^64 (this covers every case where x^y is a double or lies
// half-way between two); false otherwise. x > 0 finite, y finite, y != 0,
// |y| < 2^64.
bool pow_exact(double x, double y, double &out);

// Correctly rounded results by the multi-limb path alone.
double accurate_exp(double x);  // |x| <= 746
double accurate_pow(double x,
                    double y);   // x > 0 finite, y finite, 2^-64 <= |y| < 2^64, |y log x| <= 746
double accurate_tanh(double a);  // 2^-27 <= a <= 19.1

}  // namespace qv::core::crmath
