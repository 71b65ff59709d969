// The Euclidean cover test that stops as soon as the running sum shows the
// member cannot cover, and the bound it stops at.
//
// Why stopping early is exact. The distance is sqrt(S), S the sum
// s_0 = -0.0, s_{i+1} = fl(s_i + fl(d_i * d_i)), d_i = fl(r[i] - s[i]), taken
// in index order. Let both states be free of NaN and the observed one
// finite. Then every d_i is a number or an infinity (an infinite difference
// needs an infinite member coordinate against a finite one, never two
// infinities), every term t_i = fl(d_i * d_i) is +0, a positive number or
// +infinity, and no sum is NaN (a sum of non-negative terms never meets
// inf - inf). Rounding is monotone and s_i + t_i >= s_i exactly, so
// s_{i+1} = fl(s_i + t_i) >= fl(s_i) = s_i: the partial sums never decrease,
// and S is at least every partial sum. Likewise s_{i+1} >= fl(t_i) = t_i
// (s_i >= 0 after the first term; the first sum is -0.0 + t_0 = t_0): S is at
// least every single term.
//
// The bound B of an epsilon e is the least double with fl(sqrt(B)) >= e,
// found from fl(e * e) by stepping down while the double below still has
// it, or up until it holds (covering_bound). The square root is correctly
// rounded, hence monotone, so every S >= B has fl(sqrt(S)) >= fl(sqrt(B)) >=
// e: the member does not cover. A partial sum (or a single term) at or above
// B therefore decides "not covering" exactly as the whole distance would.
// And since B is the least such double, a whole sum S below B has
// fl(sqrt(S)) < e: for a whole sum, S >= B is exactly the documented
// comparison, NaN included (a NaN sum is a NaN distance, and neither
// comparison holds). B needs no margin argument: it is checked with the
// same square root the distance uses, also where e * e underflows or
// overflows (B is then a subnormal, or +infinity, which only an infinite sum
// reaches).
#pragma once

#include <cmath>
#include <cstddef>
#include <limits>
#include <span>

#include "core/numeric.hpp"

namespace qv::core {

// The least sum whose square root is at least `epsilon` (finite and > 0):
// a sum at or above it decides that the distance is at least `epsilon`, a
// whole sum below it that the distance is below. A few steps at most: fl(e
// * e) is within an ulp or two of it, and where it is subnormal each step
// moves the root by far more than an ulp of e.
inline double covering_bound(double epsilon) {
    double bound = epsilon * epsilon;
    if (std::sqrt(bound) >= epsilon) {
        // The root of +0 is below every epsilon: the loop stops above it.
        for (double below = std::nextafter(bound, -1.0); std::sqrt(below) >= epsilon;
             below = std::nextafter(bound, -1.0))
            bound = below;
    } else {
        while (!(std::sqrt(bound) >= epsilon))
            bound = std::nextafter(bound, std::numeric_limits<double>::infinity());
    }
    return bound;
}

// Whether member r covers state s (n coordinates each) at `epsilon`, whose
// covering_bound is `bound`: exactly !(euclidean_distance(r, s, n) >=
// epsilon) when r holds no NaN and s is finite. The sum is checked against
// the bound after every four terms.
inline bool bounded_covers(const double *r, const double *s, std::size_t n, double epsilon,
                           double bound) {
    double sum = -0.0;
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const double d0 = r[i] - s[i];
        sum = sum + d0 * d0;
        const double d1 = r[i + 1] - s[i + 1];
        sum = sum + d1 * d1;
        const double d2 = r[i + 2] - s[i + 2];
        sum = sum + d2 * d2;
        const double d3 = r[i + 3] - s[i + 3];
        sum = sum + d3 * d3;
        if (sum >= bound) return false;
    }
    for (; i < n; ++i) {
        const double d = r[i] - s[i];
        sum = sum + d * d;
    }
    return !(std::sqrt(sum) >= epsilon);
}

}  // namespace qv::core
