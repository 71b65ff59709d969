#include <cstdint>

#include "core/math/accurate.hpp"
#include "core/math/cr_math.hpp"
#include "core/math/dd.hpp"
#include "core/math/fast.hpp"

namespace qv::core {

using namespace crmath;

namespace {

[[gnu::noinline]] double exp_slow(double x) {
    const ExpParts p = exp_dd(x, 0.0);
    double r;
    if (round_scaled(p.h, p.l, p.k, 0x1p-77 * p.h, r)) return r;
    return accurate_exp(x);
}

}  // namespace

// exp(x) rounds to +inf from x > 709.79 and to +0 below -745.14; in between
// the fast step (2^-61.5, tested with 2^-61 to cover the endpoint roundings
// of the test, 2^-64.4) decides all but about one argument in 200, the double-double
// step (2^-78, tested with 2^-77) all but about one in 2^24, and the
// multi-limb path the rest.
double cr_exp(double x) noexcept {
    const std::uint64_t ax = to_bits(x) & ~(std::uint64_t{1} << 63);
    if (ax > 0x4087500000000000u) {  // |x| > 746, infinities, NaN
        if (ax > 0x7FF0000000000000u) return x + x;
        return x > 0 ? __builtin_inf() : 0.0;
    }
    const ExpParts f = exp_fast(x, -0.0);
    double r;
    if (round_scaled(f.h, f.l, f.k, 0x1p-61 * f.h, r)) return r;
    return exp_slow(x);
}

}  // namespace qv::core
