#include "core/consensus.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <utility>

#include "core/consensus_avx2.hpp"
#include "core/consensus_portable.hpp"
#include "core/consensus_sse2.hpp"
#include "core/cpu.hpp"
#include "core/math/cr_math.hpp"
#include "core/numeric.hpp"
#include "quorvane_ffi.h"

namespace qv::core {

namespace {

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
        case ConsensusPath::avx2: detail::accumulate_avx2(y_, ticks_, weights_, n_, sources); return;
#endif
        case ConsensusPath::portable:
            detail::accumulate_portable(y_, ticks_, weights_, n_, sources);
            return;
        default: detail::accumulate(y_, ticks_, weights_, n_, sources); return;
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

Result<void> weighted_consensus(std::span<const double> ticks, std::size_t rows, std::size_t cols,
                                std::span<const double> weights, std::span<double> out,
                                ConsensusPath path) {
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
    return success();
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
