// Snapshots of the three stateful handles: the bytes that save one, and the
// loaders that rebuild it. The layout is in docs/snapshot-format.md.
//
// Saving: *_snapshot_size gives the exact byte count, write_*_snapshot
// fills an array of exactly that many bytes. Loading: every check on the
// bytes is made before anything is allocated, so a refused snapshot costs
// no memory; what an accepted one allocates is bounded by its length. A
// loaded handle answers every query as the saved one did and continues
// exactly as it would have.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "core/coverage/meter.hpp"
#include "core/event_log.hpp"
#include "core/promotion.hpp"
#include "core/snapshot/format.hpp"

namespace qv::core {

// The content checks, beside the frame's (format.hpp). Where a loader
// applies a rule of the handle's own (the meter's dimension and metric), it
// calls the domain's rule and names its failure with the domain's words.
inline constexpr Rule kSnapshotDimension{kCoverageDimensionRule.text, Reason::SnapshotDimension};
inline constexpr Rule kSnapshotUnknownMetric{"unknown metric", Reason::SnapshotUnknownMetric};
inline constexpr Rule kSnapshotReserved{"reserved field is not zero", Reason::SnapshotReserved};
inline constexpr Rule kSnapshotAbsoluteDimension{kAbsoluteDimensionText,
                                                 Reason::SnapshotAbsoluteDimension};
inline constexpr Rule kSnapshotNeedsFunction{
    "the meter measures with a distance function; load it with one", Reason::SnapshotNeedsFunction};
inline constexpr Rule kSnapshotNeedsNoFunction{
    "the meter measures with a built-in metric; load it without a distance function",
    Reason::SnapshotNeedsNoFunction};
inline constexpr Rule kSnapshotEpsilon{"coverage epsilon must be finite and > 0", Reason::SnapshotEpsilon};
inline constexpr Rule kSnapshotObservations{"fewer observations than stored states",
                                            Reason::SnapshotObservations};
inline constexpr Rule kSnapshotLastObservation{"observation count at its limit",
                                               Reason::SnapshotLastObservation};
inline constexpr Rule kSnapshotUnlisted{"stored state in no tier", Reason::SnapshotUnlisted};
inline constexpr Rule kSnapshotStrayTier{"member of a tier beyond the tier count", Reason::SnapshotStrayTier};
inline constexpr Rule kSnapshotTierEvents{"a tier's event count differs from its ticks",
                                          Reason::SnapshotTierEvents};
inline constexpr Rule kSnapshotQuota{"promotion quota must be > 0", Reason::SnapshotQuota};
inline constexpr Rule kSnapshotCount{"count at or above its quota", Reason::SnapshotCount};

std::size_t coverage_meter_snapshot_size(const CoverageMeter &meter);
void write_coverage_meter_snapshot(const CoverageMeter &meter, std::span<std::uint8_t> out);
// `caller` is the distance function (with its context) for a meter that
// was saved measuring with one, and must be absent for a meter saved with a
// built-in metric.
Result<CoverageMeter> load_coverage_meter(std::span<const std::uint8_t> data,
                                          std::optional<CoverageMetric> caller);

std::size_t event_log_snapshot_size(const EventLog &log);
void write_event_log_snapshot(const EventLog &log, std::span<std::uint8_t> out);
Result<EventLog> load_event_log(std::span<const std::uint8_t> data);

std::size_t promotion_counter_snapshot_size(const PromotionCounter &counter);
void write_promotion_counter_snapshot(const PromotionCounter &counter, std::span<std::uint8_t> out);
Result<PromotionCounter> load_promotion_counter(std::span<const std::uint8_t> data);

}  // namespace qv::core
