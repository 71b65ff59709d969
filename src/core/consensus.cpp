#include "core/consensus.hpp"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/numeric.hpp"
#include "quorvane_ffi.h"

namespace qv::core {

namespace {

#if defined(__SSE2__)
// clean() on two lanes. min and max keep negative zero, clamp the
// infinities and turn NaN into -DBL_MAX; the ordered mask then clears the
// NaN lanes to +0.
__m128d clean_pair(__m128d x) {
    const __m128d clamped =
        _mm_max_pd(_mm_min_pd(x, _mm_set1_pd(kMaxFinite)), _mm_set1_pd(-kMaxFinite));
    return _mm_and_pd(clamped, _mm_cmpeq_pd(x, x));
}

void accumulate_pair(double *y, const double *t, __m128d w) {
    _mm_storeu_pd(y, _mm_add_pd(_mm_loadu_pd(y), _mm_mul_pd(clean_pair(_mm_loadu_pd(t)), w)));
}
#endif

// y[k] = y[k] + clean(t[k]) * w for k in [0, n). Every element is updated on
// its own, so the order of the sources per element is the caller's; the
// vector lanes only let neighbouring elements share instructions.
void accumulate_row(double *y, const double *t, double w, std::size_t n) {
    std::size_t k = 0;
#if defined(__SSE2__)
    const __m128d wv = _mm_set1_pd(w);
    for (; k + 8 <= n; k += 8) {
        accumulate_pair(y + k, t + k, wv);
        accumulate_pair(y + k + 2, t + k + 2, wv);
        accumulate_pair(y + k + 4, t + k + 4, wv);
        accumulate_pair(y + k + 6, t + k + 6, wv);
    }
    for (; k + 2 <= n; k += 2) accumulate_pair(y + k, t + k, wv);
#endif
    for (; k < n; ++k) y[k] = y[k] + clean(t[k]) * w;
}

// The means of the elements whose sum overflowed, from the cleaned ticks and
// the weights' shares of the total. The shares are at most 1, so no product
// overflows and no partial sum passes the largest finite value by more than
// rounding. An infinite total (weights adding up past the largest finite
// value) makes every element's sum wrong, so all are redone, with the weights
// scaled down by 2^-64 (fewer than 2^60 sources keep the scaled total finite).
void recompute_overflowed(std::span<const double> ticks, std::size_t rows, std::size_t cols,
                          std::span<const double> weights, double total, double *y) {
    const bool all = !std::isfinite(total);
    const double scale = all ? 0x1p-64 : 1.0;
    if (all) {
        total = 0;
        for (double w : weights) total = total + w * scale;
        std::fill(y, y + cols, 0.0);
        for (std::size_t j = 0; j < rows; ++j)
            if (weights[j] != 0)
                accumulate_row(y, ticks.data() + j * cols, (weights[j] * scale) / total, cols);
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

Result<ConsensusSummary> weighted_consensus(std::span<const double> ticks, std::size_t rows,
                                            std::size_t cols, std::span<const double> weights,
                                            std::span<double> out) {
    if (rows == 0) return CoreError::invalid_argument(kNoSourceRule);
    if (weights.size() != rows) return CoreError::shape_mismatch("source weights", rows, weights.size());
    if (cols == 0) return CoreError::empty_ladder();
    if (out.size() < cols) return CoreError::buffer_too_small(cols, out.size());
    // Rows before ticks.size() / cols are whole; the first row that is not
    // is either the one the span ends in (too short) or the last (too long).
    if (const std::size_t whole = ticks.size() / cols; whole < rows) {
        return CoreError::shape_mismatch("tick vector", cols, ticks.size() - whole * cols);
    } else if (ticks.size() != rows * cols) {
        return CoreError::shape_mismatch("tick vector", cols, ticks.size() - (rows - 1) * cols);
    }

    double *y = out.data();
    std::fill(y, y + cols, 0.0);
    double total = 0;
    for (std::size_t j = 0; j < rows; ++j) {
        const double w = weights[j];
        if (!finite_non_negative(w)) return CoreError::invalid_argument(kConsensusWeightRule);
        if (w == 0) continue;
        total = total + w;
        accumulate_row(y, ticks.data() + j * cols, w, cols);
    }
    if (total <= 0) return CoreError::invalid_argument(kConsensusTotalRule);
    bool overflowed = !std::isfinite(total);
    for (std::size_t k = 0; k < cols; ++k) {
        y[k] = y[k] / total;
        overflowed |= !std::isfinite(y[k]);
    }
    if (overflowed) recompute_overflowed(ticks, rows, cols, weights, total, y);
    return ConsensusSummary{rows, cols, total};
}

Result<void> simple_weight_update(std::span<double> weights, std::span<const double> residuals,
                                  double learning_rate, double floor) {
    if (residuals.size() != weights.size())
        return CoreError::shape_mismatch("weight residuals", weights.size(), residuals.size());
    if (weights.empty()) return CoreError::invalid_argument(kNoWeightRule);
    if (!finite_non_negative(learning_rate)) return CoreError::invalid_argument(kLearningRateRule);
    if (!finite_non_negative(floor)) return CoreError::invalid_argument(kFloorRule);

    double total = 0;
    for (std::size_t i = 0; i < weights.size(); ++i) {
        if (!finite_non_negative(weights[i]) || !finite_non_negative(residuals[i]))
            return CoreError::invalid_argument(kWeightResidualRule);
        const double v = weights[i] * std::exp(residuals[i] * -learning_rate);
        weights[i] = v > floor ? v : floor;
        total = total + weights[i];
    }
    if (total <= 0) {
        std::fill(weights.begin(), weights.end(), 1.0 / static_cast<double>(weights.size()));
    } else {
        for (double &w : weights) w = w / total;
    }
    return success();
}

std::optional<double> progress_efficiency(std::uint64_t count, double step_length,
                                          double path_length) {
    if (!finite_positive(path_length)) return std::nullopt;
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
