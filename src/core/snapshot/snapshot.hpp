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

// Texts of the content checks, beside the frame's (format.hpp).
inline constexpr const char *kSnapshotDimension = "snapshot: coverage state dimension must be > 0";
inline constexpr const char *kSnapshotUnknownMetric = "snapshot: unknown metric";
inline constexpr const char *kSnapshotReserved = "snapshot: reserved field is not zero";
inline constexpr const char *kSnapshotAbsoluteDimension =
    "snapshot: absolute metric requires dimension 1";
inline constexpr const char *kSnapshotNeedsFunction =
    "snapshot: the meter measures with a distance function; load it with one";
inline constexpr const char *kSnapshotNeedsNoFunction =
    "snapshot: the meter measures with a built-in metric; load it without a distance function";
inline constexpr const char *kSnapshotEpsilon = "snapshot: coverage epsilon must be finite and > 0";
inline constexpr const char *kSnapshotObservations = "snapshot: fewer observations than stored states";
inline constexpr const char *kSnapshotLastObservation = "snapshot: observation count at its limit";
inline constexpr const char *kSnapshotUnlisted = "snapshot: stored state in no tier";
inline constexpr const char *kSnapshotStrayTier = "snapshot: member of a tier beyond the tier count";
inline constexpr const char *kSnapshotTierEvents =
    "snapshot: a tier's event count differs from its ticks";
inline constexpr const char *kSnapshotQuota = "snapshot: promotion quota must be > 0";
inline constexpr const char *kSnapshotCount = "snapshot: count at or above its quota";

std::size_t coverage_meter_snapshot_size(const CoverageMeter &meter);
void write_coverage_meter_snapshot(const CoverageMeter &meter, std::span<std::uint8_t> out);
// `caller` is the distance function (with its context) for a meter that
// was saved measuring with one, and must be absent for a meter saved with a
// built-in metric.
Loaded<CoverageMeter> load_coverage_meter(std::span<const std::uint8_t> data,
                                          std::optional<CoverageMetric> caller);

std::size_t event_log_snapshot_size(const EventLog &log);
void write_event_log_snapshot(const EventLog &log, std::span<std::uint8_t> out);
Loaded<EventLog> load_event_log(std::span<const std::uint8_t> data);

std::size_t promotion_counter_snapshot_size(const PromotionCounter &counter);
void write_promotion_counter_snapshot(const PromotionCounter &counter, std::span<std::uint8_t> out);
Loaded<PromotionCounter> load_promotion_counter(std::span<const std::uint8_t> data);

}  // namespace qv::core
