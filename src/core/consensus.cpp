#include "core/consensus.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/cpu.hpp"
#if QV_HAVE_AVX2_KERNELS
#include <immintrin.h>
#endif

#include "core/math/cr_math.hpp"
#include "core/numeric.hpp"
#include "quorvane_ffi.h"

namespace qv::core {

namespace {

#if defined(__SSE2__)
// clean() on two lanes. min and max keep negative zero, clamp the
// infinities and turn NaN into -DBL_MAX; the ordered mask then clears the
// NaN lanes to +0.
__m128d clean_pair(__m128d x) {
    const __m128d clamped = _mm_max_pd(_mm_min_pd(x, _mm_set1_pd(kMaxFinite)), _mm_set1_pd(-kMaxFinite));
    return _mm_and_pd(clamped, _mm_cmpeq_pd(x, x));
}

__m128d weighted_pair(const double *t, __m128d w) { return _mm_mul_pd(clean_pair(_mm_loadu_pd(t)), w); }
#endif

// y[k] = y[k] + clean(rows[q][k]) * weights[q] for q = 0 .. N-1 in turn,
// for every k in [from, n), one element at a time.
template <std::size_t... Q>
void accumulate_from(std::size_t from, double *y, const double *const *rows, const double *weights,
                     std::size_t n, std::index_sequence<Q...>) {
    const double *const t[] = {rows[Q]...};
    const double w[] = {weights[Q]...};
    for (std::size_t k = from; k < n; ++k) {
        double sum = y[k];
        ((sum = sum + clean(t[Q][k]) * w[Q]), ...);
        y[k] = sum;
    }
}

// y[k] = y[k] + clean(t[q][k]) * w[q] for q = 0 .. N-1 in turn, for every k
// in [0, n). Each element takes the N sources one after the other, so its
// sum is exactly the one that adding the sources one at a time would give;
// taking several per sweep only saves passes over y, and the vector lanes
// only let neighbouring elements share instructions. The folds over Q are
// evaluated left to right, in source order.
template <std::size_t... Q>
void accumulate(double *y, const double *const *rows, const double *weights, std::size_t n,
                std::index_sequence<Q...>) {
    const double *const t[] = {rows[Q]...};
    const double w[] = {weights[Q]...};
    std::size_t k = 0;
#if defined(__SSE2__)
    const __m128d wv[] = {_mm_set1_pd(w[Q])...};
    for (; k + 4 <= n; k += 4) {
        __m128d lo = _mm_loadu_pd(y + k), hi = _mm_loadu_pd(y + k + 2);
        ((lo = _mm_add_pd(lo, weighted_pair(t[Q] + k, wv[Q])),
          hi = _mm_add_pd(hi, weighted_pair(t[Q] + k + 2, wv[Q]))),
         ...);
        _mm_storeu_pd(y + k, lo);
        _mm_storeu_pd(y + k + 2, hi);
    }
#endif
    accumulate_from(k, y, rows, weights, n, std::index_sequence<Q...>());
}

// The portable form of accumulate: one element at a time, in plain C++.
template <std::size_t... Q>
void accumulate_portable(double *y, const double *const *rows, const double *weights, std::size_t n,
                         std::index_sequence<Q...> sources) {
    accumulate_from(0, y, rows, weights, n, sources);
}

#if QV_HAVE_AVX2_KERNELS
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

// How far ahead of its loads the AVX2 path asks for each source's elements
// (2 KiB). With several rows of a large matrix read side by side, the
// processor's own prefetcher loses each row at every page boundary and the
// loads wait on memory; asked for this far ahead, they rarely do.
constexpr std::size_t kPrefetchAhead = 256;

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
#endif

// Sources queued in index order and added to y[0 .. n) four at a time: a
// sweep reads four rows side by side and the sums once. Eight rows per sweep
// read a large matrix more slowly, half the sweeps notwithstanding: more
// streams than the processor keeps up with.
class SourceQueue {
public:
    SourceQueue(double *y, std::size_t n, ConsensusPath path) : y_(y), n_(n), path_(path) {}

    void push(const double *ticks, double weight) {
        ticks_[count_] = ticks;
        weights_[count_] = weight;
        if (++count_ == kWidth) flush();
    }

    // Adds what is queued; the sums then hold every source pushed so far.
    void flush() {
        switch (count_) {
        case 1: add(std::make_index_sequence<1>()); break;
        case 2: add(std::make_index_sequence<2>()); break;
        case 3: add(std::make_index_sequence<3>()); break;
        case 4: add(std::make_index_sequence<4>()); break;
        default: break;
        }
        count_ = 0;
    }

private:
    template <std::size_t... Q>
    void add(std::index_sequence<Q...> sources) {
        switch (path_) {
#if QV_HAVE_AVX2_KERNELS
        case ConsensusPath::avx2: accumulate_avx2(y_, ticks_, weights_, n_, sources); return;
#endif
        case ConsensusPath::portable: accumulate_portable(y_, ticks_, weights_, n_, sources); return;
        default: accumulate(y_, ticks_, weights_, n_, sources); return;
        }
    }

    static constexpr std::size_t kWidth = 4;
    double *y_;
    std::size_t n_;
    ConsensusPath path_;
    const double *ticks_[kWidth] = {};
    double weights_[kWidth] = {};
    std::size_t count_ = 0;
};

// Weights scaled by this add up to a finite total however large each is, as
// long as there are fewer than 2^60 of them.
constexpr double kShareScale = 0x1p-64;

double scaled_total(std::span<const double> weights) {
    double total = 0;
    for (double w : weights) total = total + w * kShareScale;
    return total;
}

// The means of the elements whose sum overflowed, from the cleaned ticks and
// the weights' shares of the total. The shares are at most 1, so no product
// overflows and no partial sum passes the largest finite value by more than
// rounding. An infinite total (weights adding up past the largest finite
// value) makes every element's sum wrong, so all are redone, with the weights
// scaled down by 2^-64 (fewer than 2^60 sources keep the scaled total finite).
void recompute_overflowed(std::span<const double> ticks, std::size_t rows, std::size_t cols,
                          std::span<const double> weights, double total, double *y, ConsensusPath path) {
    const bool all = !std::isfinite(total);
    const double scale = all ? kShareScale : 1.0;
    if (all) {
        total = scaled_total(weights);
        std::fill(y, y + cols, 0.0);
        SourceQueue queue(y, cols, path);
        for (std::size_t j = 0; j < rows; ++j)
            if (weights[j] != 0) queue.push(ticks.data() + j * cols, (weights[j] * scale) / total);
        queue.flush();
        for (std::size_t k = 0; k < cols; ++k) y[k] = clean(y[k]);
        return;
    }
    for (std::size_t k = 0; k < cols; ++k) {
        if (std::isfinite(y[k])) continue;
        double sum = 0;
        for (std::size_t j = 0; j < rows; ++j)
            if (weights[j] != 0) sum = sum + clean(ticks[j * cols + k]) * (weights[j] / total);
        y[k] = clean(sum);
    }
}

}  // namespace

Result<std::size_t> consensus_elements(std::size_t rows, std::size_t cols, std::size_t capacity) {
    if (rows == 0 || cols == 0) return CoreError::invalid_argument(kRowsColsRule);
    if (cols > SIZE_MAX / rows) return CoreError::invalid_argument(kRowsColsOverflowRule);
    const std::size_t elements = rows * cols;
    if (elements > max_elements<double>() || capacity > max_elements<double>())
        return CoreError::invalid_argument(kArrayBytesRule);
    return elements;
}

bool consensus_path_available(ConsensusPath path) {
    switch (path) {
    case ConsensusPath::best:
    case ConsensusPath::portable: return true;
#if defined(__SSE2__)
    case ConsensusPath::sse2: return true;
#endif
    case ConsensusPath::avx2: return cpu::has_avx2();
    default: return false;
    }
}

Result<ConsensusSummary> weighted_consensus(std::span<const double> ticks, std::size_t rows,
                                            std::size_t cols, std::span<const double> weights,
                                            std::span<double> out, ConsensusPath path) {
    if (out.size() < cols) return CoreError::buffer_too_small(cols, out.size());
    if (path == ConsensusPath::best) path = cpu::has_avx2() ? ConsensusPath::avx2 : ConsensusPath::sse2;
    if (!consensus_path_available(path)) throw std::logic_error("consensus path not available");

    double *y = out.data();
    std::fill(y, y + cols, 0.0);
    double total = 0;
    SourceQueue queue(y, cols, path);
    for (std::size_t j = 0; j < rows; ++j) {
        const double w = weights[j];
        if (!finite_non_negative(w)) {
            queue.flush();  // the sums of the sources before j stay in the output
            return CoreError::invalid_argument(kConsensusWeightRule);
        }
        if (w == 0) continue;
        total = total + w;
        queue.push(ticks.data() + j * cols, w);
    }
    queue.flush();
    if (total <= 0) return CoreError::invalid_argument(kConsensusTotalRule);
    bool overflowed = !std::isfinite(total);
    for (std::size_t k = 0; k < cols; ++k) {
        y[k] = y[k] / total;
        overflowed |= !std::isfinite(y[k]);
    }
    if (overflowed) recompute_overflowed(ticks, rows, cols, weights, total, y, path);
    return ConsensusSummary{rows, cols, total};
}

Result<void> simple_weight_update(std::span<double> weights, std::span<const double> residuals,
                                  double learning_rate, double floor) {
    if (weights.empty()) return CoreError::invalid_argument(kNoWeightRule);
    if (!finite_non_negative(learning_rate)) return CoreError::invalid_argument(kLearningRateRule);
    if (!finite_non_negative(floor)) return CoreError::invalid_argument(kFloorRule);

    double total = 0;
    for (std::size_t i = 0; i < weights.size(); ++i) {
        if (!finite_non_negative(weights[i]) || !finite_non_negative(residuals[i]))
            return CoreError::invalid_argument(kWeightResidualRule);
        const double v = weights[i] * cr_exp(residuals[i] * -learning_rate);
        weights[i] = v > floor ? v : floor;
        total = total + weights[i];
    }
    if (total <= 0) {
        std::fill(weights.begin(), weights.end(), 1.0 / static_cast<double>(weights.size()));
    } else if (std::isinf(total)) {
        // The weights add up past the largest finite value: dividing by the
        // infinite total would leave them all 0. Their shares are taken from
        // the weights scaled down by 2^-64 instead (fewer than 2^60 weights
        // keep that total finite).
        total = scaled_total(weights);
        for (double &w : weights) w = (w * kShareScale) / total;
    } else {
        for (double &w : weights) w = w / total;
    }
    return success();
}

Result<double> progress_efficiency(std::uint64_t count, double step_length, double path_length) {
    if (!finite_positive(path_length)) return CoreError::stand_alone(kPathLengthRule);
    const std::uint64_t steps = count == 0 ? 0 : count - 1;
    const double ratio = (step_length * static_cast<double>(steps)) / path_length;
    if (ratio < 0) return 0.0;
    if (ratio > 1) return 1.0;
    return ratio;
}

std::uint32_t classify_regime(double value, std::size_t flag) {
    if (value > 0) return flag != 0 ? QV_REGIME_POSITIVE_FLAGGED : QV_REGIME_POSITIVE;
    return flag != 0 ? QV_REGIME_FLAGGED : QV_REGIME_NONE;
}

}  // namespace qv::core
