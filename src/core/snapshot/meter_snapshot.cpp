// Coverage meter snapshots. Body, version 2:
//   u64 dimension, u64 tier count T, u32 measure (0 a built-in metric, 1 a
//   caller's function), u32 metric code (a built-in metric's code from
//   kMetricCodes; 0 with a caller's function), u64 observation count,
//   u64 stored states S, then T epsilons (f64), S * dimension coordinates
//   (f64, state by state in the order of storing), and per stored state a
//   tier mask of ceil(T / 8) bytes (bit i % 8 of byte i / 8 set when tier i
//   lists the state). A tier's members are the states whose masks have its
//   bit, in the order of storing: that is their admission order.
// Version 1 differs in the two u32 fields only: u32 metric (0 Euclidean, 1
// absolute, 2 a caller's function: the metric ids and the function in one
// field), u32 reserved (0). It is still read, with the same checks.
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/numeric.hpp"
#include "core/snapshot/snapshot.hpp"

namespace qv::core {
namespace {

using snapshot_bytes::load_all;
using snapshot_bytes::Reader;

constexpr std::size_t kFixedBytes = 40;

// Version 2: how the meter measures, and the snapshot code of each built-in
// metric. A new built-in metric takes the next code here.
constexpr std::uint32_t kMeasureBuiltIn = 0;
constexpr std::uint32_t kMeasureCaller = 1;
struct MetricCode {
    std::uint32_t metric_id;
    std::uint32_t code;
};
constexpr MetricCode kMetricCodes[] = {{kMetricEuclidean, 0}, {kMetricAbsolute, 1}};
// Version 1: the code of a caller's function in the metric field.
constexpr std::uint32_t kVersion1Caller = 2;

// What the two u32 fields say: whether the code is known, whether the field
// that must be 0 is, and the measure.
struct StoredMeasure {
    bool known;
    bool zero_where_required;
    bool caller;
    std::uint32_t metric_id;
};

StoredMeasure read_measure(std::uint32_t version, std::uint32_t first, std::uint32_t second) {
    if (version == 1) return {first <= kVersion1Caller, second == 0, first == kVersion1Caller, first};
    if (first == kMeasureCaller) return {true, second == 0, true, 0};
    if (first == kMeasureBuiltIn)
        for (const MetricCode &entry : kMetricCodes)
            if (entry.code == second) return {true, true, false, entry.metric_id};
    return {false, true, false, 0};
}

std::size_t mask_bytes(std::size_t tiers) { return tiers / 8 + (tiers % 8 != 0); }

// The body's length for these counts, false when it cannot be expressed.
bool body_bytes(std::size_t tiers, std::size_t dimension, std::size_t stored, std::size_t &out) {
    std::size_t coordinates = 0, coordinate_bytes = 0, epsilon_bytes = 0, masks = 0;
    return size_product(stored, dimension, coordinates) &&
           size_product(coordinates, sizeof(double), coordinate_bytes) &&
           size_product(tiers, sizeof(double), epsilon_bytes) &&
           size_product(stored, mask_bytes(tiers), masks) && size_sum(kFixedBytes, epsilon_bytes, out) &&
           size_sum(out, coordinate_bytes, out) && size_sum(out, masks, out);
}

std::uint32_t metric_code(std::uint32_t metric_id) {
    for (const MetricCode &entry : kMetricCodes)
        if (entry.metric_id == metric_id) return entry.code;
    throw std::logic_error("a built-in metric without a snapshot code");
}

}  // namespace

std::size_t coverage_meter_snapshot_size(const CoverageMeter &meter) {
    std::size_t body = 0;
    const bool found = body_bytes(meter.tier_count(), meter.dimension(), meter.stored_count(), body);
    return snapshot_bytes_for(found, body);
}

void write_coverage_meter_snapshot(const CoverageMeter &meter, std::span<std::uint8_t> out) {
    const std::size_t tiers = meter.tier_count(), stored = meter.stored_count();
    snapshot_bytes::Writer w = begin_snapshot(out, SnapshotKind::CoverageMeter);
    w.put(static_cast<std::uint64_t>(meter.dimension()));
    w.put(static_cast<std::uint64_t>(tiers));
    if (meter.metric().is_built_in()) {
        w.put(kMeasureBuiltIn);
        w.put(metric_code(meter.metric().metric_id));
    } else {
        w.put(kMeasureCaller);
        w.put(std::uint32_t{0});
    }
    w.put(meter.observation_count());
    w.put(static_cast<std::uint64_t>(stored));
    w.put_all(std::span<const double>(meter.epsilons()));
    w.put_all(std::span<const double>(meter.representatives().data(), stored * meter.dimension()));
    const std::size_t stride = mask_bytes(tiers);
    std::uint8_t *const masks = w.zeros(stored * stride);
    for (std::size_t i = 0; i < tiers; ++i) {
        const auto bit = static_cast<std::uint8_t>(1u << (i % 8));
        std::uint8_t *const column = masks + i / 8;
        for (std::size_t k : meter.tier_members()[i]) column[k * stride] |= bit;
    }
    seal_snapshot(out);
}

Result<CoverageMeter> load_coverage_meter(std::span<const std::uint8_t> data,
                                          std::optional<CoverageMetric> caller) {
    auto body = open_snapshot(data, SnapshotKind::CoverageMeter);
    if (!body) return body.error();
    Reader r(body->bytes);

    std::uint64_t dimension = 0, tiers = 0, observations = 0, stored = 0;
    std::uint32_t first = 0, second = 0;
    if (!(r.take(dimension) && r.take(tiers) && r.take(first) && r.take(second) && r.take(observations) &&
          r.take(stored)))
        return refuse(kSnapshotSizes);
    if (!coverage_dimension_accepted(dimension)) return refuse(kSnapshotDimension);
    if (tiers == 0) return refuse(kSnapshotNoTiers);
    const StoredMeasure measure = read_measure(body->version, first, second);
    if (!measure.known) return refuse(kSnapshotUnknownMetric);
    if (!measure.zero_where_required) return refuse(kSnapshotReserved);
    if (!measure.caller && metric_fault(measure.metric_id, dimension) != MetricFault::None)
        return refuse(kSnapshotAbsoluteDimension);
    if (measure.caller && !caller) return refuse(kSnapshotNeedsFunction);
    if (!measure.caller && caller) return refuse(kSnapshotNeedsNoFunction);

    std::size_t expected = 0;
    if (!body_bytes(tiers, dimension, stored, expected) || expected != body->bytes.size())
        return refuse(kSnapshotSizes);
    std::span<const std::uint8_t> epsilon_bytes, state_bytes, masks;
    const std::size_t stride = mask_bytes(tiers);
    (void)r.take_bytes(tiers * sizeof(double), epsilon_bytes);  // the sizes add up: these fit
    (void)r.take_bytes(stored * dimension * sizeof(double), state_bytes);
    (void)r.take_bytes(stored * stride, masks);

    for (std::size_t i = 0; i < tiers; ++i)
        if (!coverage_epsilon_accepted(snapshot_bytes::load<double>(epsilon_bytes.data() + i * sizeof(double))))
            return refuse(kSnapshotEpsilon);
    if (observations < stored) return refuse(kSnapshotObservations);
    if (observations == UINT64_MAX) return refuse(kSnapshotLastObservation);
    // Bits above the last tier can only be in a mask's last byte.
    const auto stray = static_cast<std::uint8_t>(tiers % 8 == 0 ? 0 : 0xFFu << (tiers % 8));
    for (std::size_t k = 0; k < stored; ++k) {
        const std::uint8_t *mask = masks.data() + k * stride;
        std::uint8_t any = 0;
        for (std::size_t b = 0; b < stride; ++b) any |= mask[b];
        if (any == 0) return refuse(kSnapshotUnlisted);
        if ((mask[stride - 1] & stray) != 0) return refuse(kSnapshotStrayTier);
    }

    // Accepted: everything below only builds.
    std::vector<double> epsilons(tiers);
    load_all<double>(epsilon_bytes.data(), epsilons);
    std::vector<double> representatives(stored * dimension);
    load_all<double>(state_bytes.data(), representatives);
    // The member lists, tier by tier: the tier's bit in every mask is read
    // once to size the list and once to fill it.
    if (stored > kMaxStored) throw std::length_error("coverage store is full");
    std::vector<MemberList> members(tiers);
    for (std::size_t i = 0; i < tiers; ++i) {
        const std::uint8_t *const column = masks.data() + i / 8;
        const unsigned shift = i % 8;
        std::size_t count = 0;
        for (std::size_t k = 0; k < stored; ++k) count += (column[k * stride] >> shift) & 1u;
        members[i].reserve(count);
        for (std::size_t k = 0; k < stored; ++k) {
            if (((column[k * stride] >> shift) & 1u) != 0) members[i].push_back(static_cast<MemberIndex>(k));
        }
    }

    const CoverageMetric metric = caller ? *caller : CoverageMetric::built_in(measure.metric_id);
    return restore_coverage_meter(std::move(epsilons), dimension, metric, std::move(representatives),
                                  std::move(members), observations);
}

}  // namespace qv::core
