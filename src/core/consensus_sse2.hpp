// The consensus sums with SSE2 (every x86-64; the path `sse2`), beside
// their portable twin (consensus_portable.hpp). Elsewhere the path falls
// back to the portable form.
#pragma once

#include <cstddef>
#include <utility>

#include "core/consensus_portable.hpp"
#include "core/numeric.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qv::core::detail {

#if defined(__SSE2__)
// clean() on two lanes. min and max keep negative zero, clamp the
// infinities and turn NaN into -DBL_MAX; the ordered mask then clears the
// NaN lanes to +0.
inline __m128d clean_pair(__m128d x) {
    const __m128d clamped = _mm_max_pd(_mm_min_pd(x, _mm_set1_pd(kMaxFinite)), _mm_set1_pd(-kMaxFinite));
    return _mm_and_pd(clamped, _mm_cmpeq_pd(x, x));
}

inline __m128d weighted_pair(const double *t, __m128d w) {
    return _mm_mul_pd(clean_pair(_mm_loadu_pd(t)), w);
}

// y[k .. k + 4) with the N sources added in turn, with SSE2.
template <std::size_t... Q>
inline void accumulate_four(double *y, std::size_t k, const double *const *t, const __m128d *w,
                            std::index_sequence<Q...>) {
    __m128d lo = _mm_loadu_pd(y + k), hi = _mm_loadu_pd(y + k + 2);
    ((lo = _mm_add_pd(lo, weighted_pair(t[Q] + k, w[Q])),
      hi = _mm_add_pd(hi, weighted_pair(t[Q] + k + 2, w[Q]))),
     ...);
    _mm_storeu_pd(y + k, lo);
    _mm_storeu_pd(y + k + 2, hi);
}
#endif

// y[k] = y[k] + clean(t[q][k]) * w[q] for q = 0 .. N-1 in turn, for every k
// in [0, n). Each element takes the N sources one after the other, so its
// sum is exactly the one that adding the sources one at a time would give;
// taking several per sweep only saves passes over y, and the vector lanes
// only let neighbouring elements share instructions. The folds over Q are
// evaluated left to right, in source order.
template <std::size_t... Q>
void accumulate(double *y, const double *const *rows, const double *weights, std::size_t n,
                std::index_sequence<Q...> sources) {
    const double *const t[] = {rows[Q]...};
    const double w[] = {weights[Q]...};
    std::size_t k = 0;
#if defined(__SSE2__)
    const __m128d wv[] = {_mm_set1_pd(w[Q])...};
    // A line (eight elements) per step while the row goes on, each source's
    // elements asked for ahead as in the AVX2 path.
    for (; k + kPrefetchLine + kPrefetchAhead <= n; k += kPrefetchLine) {
        (_mm_prefetch(reinterpret_cast<const char *>(t[Q] + k + kPrefetchAhead), _MM_HINT_T0), ...);
        accumulate_four(y, k, t, wv, sources);
        accumulate_four(y, k + 4, t, wv, sources);
    }
    for (; k + 4 <= n; k += 4) accumulate_four(y, k, t, wv, sources);
#endif
    accumulate_from(k, y, rows, weights, n, sources);
}

}  // namespace qv::core::detail
