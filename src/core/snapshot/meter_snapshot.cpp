// Coverage meter snapshots. Body, version 1:
//   u64 dimension, u64 tier count T, u32 metric (0 Euclidean, 1 absolute,
//   2 a caller's function), u32 reserved (0), u64 observation count,
//   u64 stored states S, then T epsilons (f64), S * dimension coordinates
//   (f64, state by state in the order of storing), and per stored state a
//   tier mask of ceil(T / 8) bytes (bit i % 8 of byte i / 8 set when tier i
//   lists the state). A tier's members are the states whose masks have its
//   bit, in the order of storing: that is their admission order.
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
constexpr std::uint32_t kMetricCaller = 2;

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

std::uint32_t metric_code(const CoverageMetric &metric) {
    return metric.is_built_in() ? metric.metric_id : kMetricCaller;
}

}  // namespace

std::size_t coverage_meter_snapshot_size(const CoverageMeter &meter) {
    std::size_t body = 0;
    if (!body_bytes(meter.tier_count(), meter.dimension, meter.stored_count(), body))
        throw std::length_error("snapshot size is not expressible");
    return snapshot_bytes_for(body);
}

void write_coverage_meter_snapshot(const CoverageMeter &meter, std::span<std::uint8_t> out) {
    const std::size_t tiers = meter.tier_count(), stored = meter.stored_count();
    snapshot_bytes::Writer w = begin_snapshot(out, SnapshotKind::CoverageMeter);
    w.put(static_cast<std::uint64_t>(meter.dimension));
    w.put(static_cast<std::uint64_t>(tiers));
    w.put(metric_code(meter.metric));
    w.put(std::uint32_t{0});
    w.put(meter.observation_count);
    w.put(static_cast<std::uint64_t>(stored));
    w.put_all(std::span<const double>(meter.epsilons));
    w.put_all(std::span<const double>(meter.representatives.data(), stored * meter.dimension));
    const std::size_t stride = mask_bytes(tiers);
    std::uint8_t *const masks = w.zeros(stored * stride);
    for (std::size_t i = 0; i < tiers; ++i) {
        const auto bit = static_cast<std::uint8_t>(1u << (i % 8));
        std::uint8_t *const column = masks + i / 8;
        for (std::size_t k : meter.tier_members[i]) column[k * stride] |= bit;
    }
    seal_snapshot(out);
}

Loaded<CoverageMeter> load_coverage_meter(std::span<const std::uint8_t> data,
                                          std::optional<CoverageMetric> caller) {
    auto body = open_snapshot(data, SnapshotKind::CoverageMeter);
    if (!body) return refuse(body.refusal());
    Reader r(body->bytes);

    std::uint64_t dimension = 0, tiers = 0, observations = 0, stored = 0;
    std::uint32_t metric = 0, reserved = 0;
    if (!(r.take(dimension) && r.take(tiers) && r.take(metric) && r.take(reserved) &&
          r.take(observations) && r.take(stored)))
        return refuse(kSnapshotSizes);
    if (dimension == 0) return refuse(kSnapshotDimension);
    if (tiers == 0) return refuse(kSnapshotNoTiers);
    if (metric > kMetricCaller) return refuse(kSnapshotUnknownMetric);
    if (reserved != 0) return refuse(kSnapshotReserved);
    if (metric == kMetricAbsolute && dimension != 1) return refuse(kSnapshotAbsoluteDimension);
    if (metric == kMetricCaller && !caller) return refuse(kSnapshotNeedsFunction);
    if (metric != kMetricCaller && caller) return refuse(kSnapshotNeedsNoFunction);

    std::size_t expected = 0;
    if (!body_bytes(tiers, dimension, stored, expected) || expected != body->bytes.size())
        return refuse(kSnapshotSizes);
    std::span<const std::uint8_t> epsilon_bytes, state_bytes, masks;
    const std::size_t stride = mask_bytes(tiers);
    (void)r.take_bytes(tiers * sizeof(double), epsilon_bytes);  // the sizes add up: these fit
    (void)r.take_bytes(stored * dimension * sizeof(double), state_bytes);
    (void)r.take_bytes(stored * stride, masks);

    for (std::size_t i = 0; i < tiers; ++i)
        if (!finite_positive(snapshot_bytes::load<double>(epsilon_bytes.data() + i * sizeof(double))))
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
    std::vector<std::vector<MemberIndex>> members(tiers);
    for (std::size_t i = 0; i < tiers; ++i) {
        const std::uint8_t *const column = masks.data() + i / 8;
        const unsigned shift = i % 8;
        std::size_t count = 0;
        for (std::size_t k = 0; k < stored; ++k) count += (column[k * stride] >> shift) & 1u;
        members[i].resize(count);
        MemberIndex *out = members[i].data();
        for (std::size_t k = 0; k < stored; ++k) {
            if (((column[k * stride] >> shift) & 1u) != 0) *out++ = static_cast<MemberIndex>(k);
        }
    }

    const CoverageMetric measure =
        caller ? *caller : CoverageMetric::built_in(static_cast<std::uint32_t>(metric));
    return restore_coverage_meter(std::move(epsilons), dimension, measure, std::move(representatives),
                                  std::move(members), observations);
}

}  // namespace qv::core
