// all_tiers_valid with SSE2 (every x86-64), the twin of
// detail::all_tiers_valid_portable in ladder.cpp; test_ladder_core holds the
// two equal. Inline: a ladder distance over a caller's tiers validates them
// on every call.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>

#include <cmath>
#include <span>

#include "core/numeric.hpp"
#include "quorvane_ffi.h"

namespace qv::core::detail {

inline bool all_tiers_valid_sse2(std::span<const Tier> tiers) {
    // Two lanes per load: (epsilon, delta) and (p, epsilon_ref). Every rule
    // is a lane-wise comparison that is all ones where it holds (NaN fails
    // them all); the masks of all tiers are and-ed together.
    const __m128d zero = _mm_setzero_pd();
    const __m128d largest = _mm_set1_pd(kMaxFinite);
    const __m128d infinity = _mm_set1_pd(INFINITY);
    // |p| and epsilon_ref as they are; |p| > -1 holds for every number.
    const __m128d abs_p = _mm_castsi128_pd(_mm_set_epi64x(-1, 0x7fffffffffffffff));
    const __m128d p_ref_floor = _mm_set_pd(0.0, -1.0);
    __m128d previous = _mm_set1_pd(-INFINITY);
    __m128d all = _mm_castsi128_pd(_mm_set1_epi32(-1));
    for (const Tier &t : tiers) {
        const __m128d eps_delta = _mm_loadu_pd(&t.epsilon);
        const __m128d p_ref = _mm_and_pd(_mm_loadu_pd(&t.p), abs_p);
        // (epsilon < delta, delta < infinity): the second lane repeats what
        // delta <= DBL_MAX already says.
        const __m128d below = _mm_cmplt_pd(eps_delta, _mm_unpackhi_pd(eps_delta, infinity));
        const __m128d fields =
            _mm_and_pd(_mm_and_pd(_mm_cmplt_pd(zero, eps_delta), _mm_cmple_pd(eps_delta, largest)),
                       _mm_and_pd(_mm_cmplt_pd(p_ref_floor, p_ref), _mm_cmple_pd(p_ref, largest)));
        const __m128d order = _mm_and_pd(below, _mm_cmplt_pd(previous, eps_delta));
        all = _mm_and_pd(all, _mm_and_pd(fields, order));
        previous = eps_delta;
    }
    return _mm_movemask_pd(all) == 3;
}

}  // namespace qv::core::detail
#endif
