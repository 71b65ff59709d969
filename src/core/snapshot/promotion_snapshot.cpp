// Promotion counter snapshots. Body, version 1:
//   u64 tier count T, then T quotas (u64) and T counts (u64).
#include <vector>

#include "core/snapshot/snapshot.hpp"

namespace qv::core {
namespace {

using snapshot_bytes::load;
using snapshot_bytes::Reader;

// The u64 tier count ahead of the quotas.
constexpr std::size_t kFixedBytes = 8;

// 8 + tiers * 16 bytes, false on overflow; 3 tiers give 56, and 84 with the frame.
bool body_bytes(std::size_t tiers, std::size_t &out) {
    std::size_t arrays = 0;
    return size_product(tiers, 2 * sizeof(std::uint64_t), arrays) && size_sum(kFixedBytes, arrays, out);
}

}  // namespace

std::size_t promotion_counter_snapshot_size(const PromotionCounter &counter) {
    std::size_t body = 0;
    const bool found = body_bytes(counter.tier_count(), body);
    return snapshot_bytes_for(found, body);
}

// The order here (count, quotas, counts) is the one the loader reads; out must be exactly
// promotion_counter_snapshot_size bytes.
void write_promotion_counter_snapshot(const PromotionCounter &counter, std::span<std::uint8_t> out) {
    snapshot_bytes::Writer w = begin_snapshot(out, SnapshotKind::PromotionCounter);
    w.put(static_cast<std::uint64_t>(counter.tier_count()));
    w.put_all(counter.quotas());
    w.put_all(counter.counters());
    seal_snapshot(out);
}

Result<PromotionCounter> load_promotion_counter(std::span<const std::uint8_t> data) {
    auto body = open_snapshot(data, SnapshotKind::PromotionCounter);
    if (!body) return body.error();
    Reader r(body->bytes);
    std::uint64_t tiers = 0;
    if (!r.take(tiers)) return refuse(kSnapshotSizes);
    if (tiers == 0) return refuse(kSnapshotNoTiers);
    std::size_t expected = 0;
    // Once the exact length matches, both arrays lie inside the body, so the offsets below need no
    // further bounds checks.
    if (!body_bytes(tiers, expected) || expected != body->bytes.size()) return refuse(kSnapshotSizes);
    const std::uint8_t *const quotas = body->bytes.data() + kFixedBytes;
    const std::uint8_t *const counts = quotas + tiers * sizeof(std::uint64_t);
    // Every quota is checked before any count, so an invalid quota is reported first.
    for (std::size_t j = 0; j < tiers; ++j)
        if (!quota_accepted(load<std::uint64_t>(quotas + j * 8))) return refuse(kSnapshotQuota);
    // Each count must stay below its quota: a quota of 5 admits counts 0 to 4.
    for (std::size_t j = 0; j < tiers; ++j)
        if (load<std::uint64_t>(counts + j * 8) >= load<std::uint64_t>(quotas + j * 8))
            return refuse(kSnapshotCount);

    // Allocation comes only after every check passes, sized by a tier count that the body length
    // bounds.
    std::vector<std::uint64_t> quota_values(tiers), count_values(tiers);
    snapshot_bytes::load_all<std::uint64_t>(quotas, quota_values);
    snapshot_bytes::load_all<std::uint64_t>(counts, count_values);
    return restore_promotion_counter(std::move(quota_values), std::move(count_values));
}

}  // namespace qv::core
