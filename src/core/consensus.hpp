// Weighted consensus of several sources' tick vectors, the multiplicative
// weight update, progress efficiency and regime classification.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "core/error.hpp"

namespace qv::core {

inline constexpr Rule kRowsColsRule{"rows and cols must be > 0", Reason::RowsCols};
inline constexpr Rule kRowsColsOverflowRule{"rows * cols overflow", Reason::RowsColsOverflow};
inline constexpr Rule kArrayBytesRule{"array byte length exceeds the largest signed machine-word value", Reason::ArrayBytes};
inline constexpr Rule kConsensusWeightRule{"weights must be finite and >= 0", Reason::ConsensusWeight};
inline constexpr Rule kConsensusTotalRule{"total consensus weight must be > 0", Reason::ConsensusTotal};
inline constexpr Rule kNoWeightRule{"at least one weight is required", Reason::NoWeight};
inline constexpr Rule kLearningRateRule{"learning_rate must be finite and >= 0", Reason::LearningRate};
inline constexpr Rule kFloorRule{"floor must be finite and >= 0", Reason::Floor};
inline constexpr Rule kWeightResidualRule{"weights and residuals must be finite and >= 0", Reason::WeightResidual};
inline constexpr Rule kPathLengthRule{"path_length must be finite and positive", Reason::PathLength};

// The size rules of a consensus matrix, in order: rows or cols 0, rows *
// cols not expressible, rows * cols or the output capacity more doubles
// than an array may hold. Returns rows * cols.
Result<std::size_t> consensus_elements(std::size_t rows, std::size_t cols, std::size_t capacity);

// The instructions the consensus adds the sources with. Every path gives the
// same bits: each element takes the sources one after the other, in index
// order, with separate multiplications and additions; the wider paths only
// let neighbouring elements share instructions. `best` is the widest this
// processor has (AVX2 where there is, chosen at run time); the others are
// there so that tests can hold the paths against each other.
enum class ConsensusPath : std::uint8_t { best, portable, sse2, avx2 };

// Whether weighted_consensus can take `path` on this processor and build.
bool consensus_path_available(ConsensusPath path);

// The weighted mean of `rows` tick vectors of `cols` values each, stored row
// by row in `ticks` (row j starts at j * cols), into out[0 .. cols). The
// shape must have passed consensus_elements, `ticks` must hold rows * cols
// values and `weights` one per row. Fails with BufferTooSmall when out is
// shorter than cols; then out[0 .. cols) is zeroed and the sources are
// accumulated in index order, out[k] += clean(tick) * w, sources of weight
// zero skipped. An invalid weight stops the pass and leaves the partial
// sums of the sources before it in out; all weights zero leaves zeros.
// Elements of out from cols on are never touched.
// A path that is not available is an internal fault (it throws).
Result<void> weighted_consensus(std::span<const double> ticks, std::size_t rows, std::size_t cols,
                                std::span<const double> weights, std::span<double> out,
                                ConsensusPath path = ConsensusPath::best);

// weights[i] = max(weights[i] * exp(residuals[i] * -learning_rate), floor),
// then renormalised to sum 1 (1 / n each when the total is 0). `residuals`
// holds one value per weight. An invalid weight or residual at i leaves
// weights before i updated but not renormalised and the rest unchanged.
Result<void> simple_weight_update(std::span<double> weights, std::span<const double> residuals,
                                  double learning_rate, double floor);

// (count - 1) * step_length / path_length clamped to [0, 1] (NaN stays NaN);
// nothing when path_length is not finite and > 0.
Result<double> progress_efficiency(std::uint64_t count, double step_length, double path_length);

// One of the QV_REGIME_* codes: whether value > 0 (false for NaN) and
// whether any bit of flag is set.
std::uint32_t classify_regime(double value, std::size_t flag);

}  // namespace qv::core
