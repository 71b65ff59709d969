// The consensus sums with AVX2 (the path `avx2`, chosen at run time with
// cpu::has_avx2()), beside their portable twin (consensus_portable.hpp).
#pragma once

#include <cstddef>
#include <utility>

#include "core/consensus_portable.hpp"
#include "core/cpu.hpp"
#include "core/numeric.hpp"

#if QV_HAVE_AVX2_KERNELS
#include <immintrin.h>

namespace qv::core::detail {

// clean_pair on four lanes (the same min, max and mask).
QV_TARGET_AVX2 inline __m256d clean_quad(__m256d x) {
    const __m256d clamped =
        _mm256_max_pd(_mm256_min_pd(x, _mm256_set1_pd(kMaxFinite)), _mm256_set1_pd(-kMaxFinite));
    return _mm256_and_pd(clamped, _mm256_cmp_pd(x, x, _CMP_EQ_OQ));
}

QV_TARGET_AVX2 inline __m256d weighted_quad(const double *t, __m256d w) {
    return _mm256_mul_pd(clean_quad(_mm256_loadu_pd(t)), w);
}

// y[k .. k + 8) with the N sources added in turn, with AVX2.
// Multiplications and additions stay separate (no fused multiply-add), so
// every element gets the bits of the portable form.
template <std::size_t... Q>
QV_TARGET_AVX2 inline void accumulate_eight(double *y, std::size_t k, const double *const *t,
                                            const __m256d *w, std::index_sequence<Q...>) {
    __m256d lo = _mm256_loadu_pd(y + k), hi = _mm256_loadu_pd(y + k + 4);
    ((lo = _mm256_add_pd(lo, weighted_quad(t[Q] + k, w[Q])),
      hi = _mm256_add_pd(hi, weighted_quad(t[Q] + k + 4, w[Q]))),
     ...);
    _mm256_storeu_pd(y + k, lo);
    _mm256_storeu_pd(y + k + 4, hi);
}

// accumulate with AVX2: eight elements per step, the sources in the same
// order, each source's elements asked for ahead while the row goes on.
template <std::size_t... Q>
QV_TARGET_AVX2 void accumulate_avx2(double *y, const double *const *rows, const double *weights,
                                    std::size_t n, std::index_sequence<Q...> sources) {
    const double *const t[] = {rows[Q]...};
    const __m256d w[] = {_mm256_set1_pd(weights[Q])...};
    std::size_t k = 0;
    for (; k + 8 + kPrefetchAhead <= n; k += 8) {
        (_mm_prefetch(reinterpret_cast<const char *>(t[Q] + k + kPrefetchAhead), _MM_HINT_T0), ...);
        accumulate_eight(y, k, t, w, sources);
    }
    for (; k + 8 <= n; k += 8) accumulate_eight(y, k, t, w, sources);
    accumulate_from(k, y, rows, weights, n, sources);
}

}  // namespace qv::core::detail
#endif
