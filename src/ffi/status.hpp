// Everything the library knows about its status codes, in one place: the
// fixed text of each code and the code each kind of core error is reported
// with.
//
// The kind-to-code map lives here rather than in core: a status code is a
// word of the C interface, and core describes its failures by kind only, so
// a second interface (a batch call, another binding) could report them its
// own way without core changing.
#pragma once

#include "core/error.hpp"
#include "quorvane_ffi.h"

namespace qv::ffi {

// The fixed text of a status code (qv_error_message, and the text a failed
// call stores when it has none of its own); nullptr for a code the
// interface does not define.
constexpr const char *status_text(Status status) noexcept {
    switch (status) {
    case QV_STATUS_OK: return "ok";
    case QV_STATUS_NULL_POINTER: return "null pointer";
    case QV_STATUS_INVALID_ARGUMENT: return "invalid argument";
    case QV_STATUS_BUFFER_TOO_SMALL: return "buffer too small";
    case QV_STATUS_PANIC: return "panic";
    default: return nullptr;
    }
}

// The status a core error is reported with.
constexpr Status status_of(core::ErrorKind kind) noexcept {
    switch (kind) {
    case core::ErrorKind::BufferTooSmall: return QV_STATUS_BUFFER_TOO_SMALL;
    case core::ErrorKind::EmptyLadder:
    case core::ErrorKind::InvalidTier:
    case core::ErrorKind::ShapeMismatch:
    case core::ErrorKind::InvalidArgument:
    case core::ErrorKind::StandAlone:
    case core::ErrorKind::SnapshotRefusal: return QV_STATUS_INVALID_ARGUMENT;
    }
    return QV_STATUS_INVALID_ARGUMENT;
}

// No kind of core error is reported as a success: report_core_error
// (frame.hpp) tells the optimiser so.
static_assert([] {
    for (core::ErrorKind kind :
         {core::ErrorKind::EmptyLadder, core::ErrorKind::InvalidTier, core::ErrorKind::BufferTooSmall,
          core::ErrorKind::ShapeMismatch, core::ErrorKind::InvalidArgument, core::ErrorKind::StandAlone,
          core::ErrorKind::SnapshotRefusal})
        if (status_of(kind) == QV_STATUS_OK) return false;
    return true;
}());

// Core's reasons are the interface's: every QV_REASON_ constant, checked.
static_assert(static_cast<std::uint32_t>(core::Reason::None) == QV_REASON_NONE);
static_assert(static_cast<std::uint32_t>(core::Reason::NullPointer) == QV_REASON_NULL_POINTER);
static_assert(static_cast<std::uint32_t>(core::Reason::BufferTooSmall) == QV_REASON_BUFFER_TOO_SMALL);
static_assert(static_cast<std::uint32_t>(core::Reason::Panic) == QV_REASON_PANIC);
static_assert(static_cast<std::uint32_t>(core::Reason::EmptyLadder) == QV_REASON_EMPTY_LADDER);
static_assert(static_cast<std::uint32_t>(core::Reason::ShapeTickVector) == QV_REASON_SHAPE_TICK_VECTOR);
static_assert(static_cast<std::uint32_t>(core::Reason::ShapeEventFlags) == QV_REASON_SHAPE_EVENT_FLAGS);
static_assert(static_cast<std::uint32_t>(core::Reason::ShapeCoverageState) == QV_REASON_SHAPE_COVERAGE_STATE);
static_assert(static_cast<std::uint32_t>(core::Reason::ShapeCoverageAdmitted) == QV_REASON_SHAPE_COVERAGE_ADMITTED);
static_assert(static_cast<std::uint32_t>(core::Reason::TierEpsilon) == QV_REASON_TIER_EPSILON);
static_assert(static_cast<std::uint32_t>(core::Reason::TierDelta) == QV_REASON_TIER_DELTA);
static_assert(static_cast<std::uint32_t>(core::Reason::TierEpsilonBelowDelta) == QV_REASON_TIER_EPSILON_BELOW_DELTA);
static_assert(static_cast<std::uint32_t>(core::Reason::TierP) == QV_REASON_TIER_P);
static_assert(static_cast<std::uint32_t>(core::Reason::TierEpsilonRef) == QV_REASON_TIER_EPSILON_REF);
static_assert(static_cast<std::uint32_t>(core::Reason::TierEpsilonIncreasing) == QV_REASON_TIER_EPSILON_INCREASING);
static_assert(static_cast<std::uint32_t>(core::Reason::TierDeltaIncreasing) == QV_REASON_TIER_DELTA_INCREASING);
static_assert(static_cast<std::uint32_t>(core::Reason::AbsoluteLen) == QV_REASON_ABSOLUTE_LEN);
static_assert(static_cast<std::uint32_t>(core::Reason::UnknownMetric) == QV_REASON_UNKNOWN_METRIC);
static_assert(static_cast<std::uint32_t>(core::Reason::Distance) == QV_REASON_DISTANCE);
static_assert(static_cast<std::uint32_t>(core::Reason::Ratio) == QV_REASON_RATIO);
static_assert(static_cast<std::uint32_t>(core::Reason::GateSharpness) == QV_REASON_GATE_SHARPNESS);
static_assert(static_cast<std::uint32_t>(core::Reason::UnknownNormalization) == QV_REASON_UNKNOWN_NORMALIZATION);
static_assert(static_cast<std::uint32_t>(core::Reason::CoverageEpsilon) == QV_REASON_COVERAGE_EPSILON);
static_assert(static_cast<std::uint32_t>(core::Reason::EventIndex) == QV_REASON_EVENT_INDEX);
static_assert(static_cast<std::uint32_t>(core::Reason::EventTier) == QV_REASON_EVENT_TIER);
static_assert(static_cast<std::uint32_t>(core::Reason::EventIndexOrTier) == QV_REASON_EVENT_INDEX_OR_TIER);
static_assert(static_cast<std::uint32_t>(core::Reason::PromotionQuota) == QV_REASON_PROMOTION_QUOTA);
static_assert(static_cast<std::uint32_t>(core::Reason::PromotionDepth) == QV_REASON_PROMOTION_DEPTH);
static_assert(static_cast<std::uint32_t>(core::Reason::RowsCols) == QV_REASON_ROWS_COLS);
static_assert(static_cast<std::uint32_t>(core::Reason::RowsColsOverflow) == QV_REASON_ROWS_COLS_OVERFLOW);
static_assert(static_cast<std::uint32_t>(core::Reason::ArrayBytes) == QV_REASON_ARRAY_BYTES);
static_assert(static_cast<std::uint32_t>(core::Reason::ConsensusWeight) == QV_REASON_CONSENSUS_WEIGHT);
static_assert(static_cast<std::uint32_t>(core::Reason::ConsensusTotal) == QV_REASON_CONSENSUS_TOTAL);
static_assert(static_cast<std::uint32_t>(core::Reason::NoWeight) == QV_REASON_NO_WEIGHT);
static_assert(static_cast<std::uint32_t>(core::Reason::LearningRate) == QV_REASON_LEARNING_RATE);
static_assert(static_cast<std::uint32_t>(core::Reason::Floor) == QV_REASON_FLOOR);
static_assert(static_cast<std::uint32_t>(core::Reason::WeightResidual) == QV_REASON_WEIGHT_RESIDUAL);
static_assert(static_cast<std::uint32_t>(core::Reason::BatchSize) == QV_REASON_BATCH_SIZE);
static_assert(static_cast<std::uint32_t>(core::Reason::BatchOverlap) == QV_REASON_BATCH_OVERLAP);
static_assert(static_cast<std::uint32_t>(core::Reason::SummaryOverlap) == QV_REASON_SUMMARY_OVERLAP);
static_assert(static_cast<std::uint32_t>(core::Reason::CoverageDimension) == QV_REASON_COVERAGE_DIMENSION);
static_assert(static_cast<std::uint32_t>(core::Reason::CoverageAbsoluteDimension) == QV_REASON_COVERAGE_ABSOLUTE_DIMENSION);
static_assert(static_cast<std::uint32_t>(core::Reason::CoverageUnknownMetric) == QV_REASON_COVERAGE_UNKNOWN_METRIC);
static_assert(static_cast<std::uint32_t>(core::Reason::PathLength) == QV_REASON_PATH_LENGTH);
static_assert(static_cast<std::uint32_t>(core::Reason::SnapshotWrongMagic) == QV_REASON_SNAPSHOT_WRONG_MAGIC);
static_assert(static_cast<std::uint32_t>(core::Reason::SnapshotTruncated) == QV_REASON_SNAPSHOT_TRUNCATED);
static_assert(static_cast<std::uint32_t>(core::Reason::SnapshotUnknownVersion) == QV_REASON_SNAPSHOT_UNKNOWN_VERSION);
static_assert(static_cast<std::uint32_t>(core::Reason::SnapshotUnknownKind) == QV_REASON_SNAPSHOT_UNKNOWN_KIND);
static_assert(static_cast<std::uint32_t>(core::Reason::SnapshotWrongKind) == QV_REASON_SNAPSHOT_WRONG_KIND);
static_assert(static_cast<std::uint32_t>(core::Reason::SnapshotTrailingBytes) == QV_REASON_SNAPSHOT_TRAILING_BYTES);
static_assert(static_cast<std::uint32_t>(core::Reason::SnapshotChecksum) == QV_REASON_SNAPSHOT_CHECKSUM);
static_assert(static_cast<std::uint32_t>(core::Reason::SnapshotLengths) == QV_REASON_SNAPSHOT_LENGTHS);
static_assert(static_cast<std::uint32_t>(core::Reason::SnapshotNoTiers) == QV_REASON_SNAPSHOT_NO_TIERS);
static_assert(static_cast<std::uint32_t>(core::Reason::SnapshotDimension) == QV_REASON_SNAPSHOT_DIMENSION);
static_assert(static_cast<std::uint32_t>(core::Reason::SnapshotUnknownMetric) == QV_REASON_SNAPSHOT_UNKNOWN_METRIC);
static_assert(static_cast<std::uint32_t>(core::Reason::SnapshotReserved) == QV_REASON_SNAPSHOT_RESERVED);
static_assert(static_cast<std::uint32_t>(core::Reason::SnapshotAbsoluteDimension) == QV_REASON_SNAPSHOT_ABSOLUTE_DIMENSION);
static_assert(static_cast<std::uint32_t>(core::Reason::SnapshotNeedsFunction) == QV_REASON_SNAPSHOT_NEEDS_FUNCTION);
static_assert(static_cast<std::uint32_t>(core::Reason::SnapshotNeedsNoFunction) == QV_REASON_SNAPSHOT_NEEDS_NO_FUNCTION);
static_assert(static_cast<std::uint32_t>(core::Reason::SnapshotEpsilon) == QV_REASON_SNAPSHOT_EPSILON);
static_assert(static_cast<std::uint32_t>(core::Reason::SnapshotObservations) == QV_REASON_SNAPSHOT_OBSERVATIONS);
static_assert(static_cast<std::uint32_t>(core::Reason::SnapshotLastObservation) == QV_REASON_SNAPSHOT_LAST_OBSERVATION);
static_assert(static_cast<std::uint32_t>(core::Reason::SnapshotUnlisted) == QV_REASON_SNAPSHOT_UNLISTED);
static_assert(static_cast<std::uint32_t>(core::Reason::SnapshotStrayTier) == QV_REASON_SNAPSHOT_STRAY_TIER);
static_assert(static_cast<std::uint32_t>(core::Reason::SnapshotTierEvents) == QV_REASON_SNAPSHOT_TIER_EVENTS);
static_assert(static_cast<std::uint32_t>(core::Reason::SnapshotQuota) == QV_REASON_SNAPSHOT_QUOTA);
static_assert(static_cast<std::uint32_t>(core::Reason::SnapshotCount) == QV_REASON_SNAPSHOT_COUNT);

// The reason stored with the fixed text the closing step supplies for a
// failing status that stored none. Only a null pointer reaches it: every
// other failure stores its own text (a contained fault included), so a
// status 2 or 3 without one is the library's own fault and reported as one.
constexpr std::uint32_t closing_reason(Status status) noexcept {
    return status == QV_STATUS_NULL_POINTER ? QV_REASON_NULL_POINTER : QV_REASON_PANIC;
}

}  // namespace qv::ffi
