// Event log snapshots. Body, version 1:
//   u64 tier count T, u64 events E, then per tier the number of its events
//   (u64), E payloads (u64) and E tick vectors of T ticks each (f64), both
//   in append order. The per-tier chains follow from the ticks and are
//   rebuilt by appending the events again, in order. The per-tier counts
//   repeat what the ticks say; they make every tier cost bytes of the
//   snapshot, so that what a load allocates per tier is bounded by its
//   length even for a log without events.
#include <vector>

#include "core/snapshot/snapshot.hpp"

namespace qv::core {
namespace {

using snapshot_bytes::load;
using snapshot_bytes::Reader;

constexpr std::size_t kFixedBytes = 16;

bool body_bytes(std::size_t tiers, std::size_t events, std::size_t &out) {
    std::size_t row = 0, rows = 0, counts = 0;
    // A row: the payload and the ticks.
    return size_sum(tiers, 1, row) && size_product(row, events, rows) &&
           size_product(rows, sizeof(double), rows) &&
           size_product(tiers, sizeof(std::uint64_t), counts) && size_sum(kFixedBytes, rows, out) &&
           size_sum(out, counts, out);
}

}  // namespace

std::size_t event_log_snapshot_size(const EventLog &log) {
    std::size_t body = 0;
    const bool found = body_bytes(log.tier_count(), log.size(), body);
    return snapshot_bytes_for(found, body);
}

void write_event_log_snapshot(const EventLog &log, std::span<std::uint8_t> out) {
    const std::size_t events = log.size();
    snapshot_bytes::Writer w = begin_snapshot(out, SnapshotKind::EventLog);
    w.put(static_cast<std::uint64_t>(log.tier_count()));
    w.put(static_cast<std::uint64_t>(events));
    for (std::size_t t = 0; t < log.tier_count(); ++t)
        w.put(static_cast<std::uint64_t>(*log.tier_length(t)));
    for (std::size_t k = 0; k < events; ++k) w.put((*log.event(k)).payload);
    for (std::size_t k = 0; k < events; ++k) w.put_all((*log.event(k)).ticks);
    seal_snapshot(out);
}

Result<EventLog> load_event_log(std::span<const std::uint8_t> data) {
    auto body = open_snapshot(data, SnapshotKind::EventLog);
    if (!body) return body.error();
    Reader r(body->bytes);
    std::uint64_t tiers = 0, events = 0;
    if (!(r.take(tiers) && r.take(events))) return refuse(kSnapshotSizes);
    if (tiers == 0) return refuse(kSnapshotNoTiers);
    std::size_t expected = 0;
    if (!body_bytes(tiers, events, expected) || expected != body->bytes.size())
        return refuse(kSnapshotSizes);
    std::span<const std::uint8_t> counts, payloads, ticks;
    (void)r.take_bytes(tiers * sizeof(std::uint64_t), counts);  // the sizes add up: these fit
    (void)r.take_bytes(events * sizeof(std::uint64_t), payloads);
    (void)r.take_bytes(events * tiers * sizeof(double), ticks);
    // Tier by tier, without memory of its own.
    for (std::size_t t = 0; t < tiers; ++t) {
        std::uint64_t in_tier = 0;
        for (std::size_t k = 0; k < events; ++k)
            in_tier += load<double>(ticks.data() + (k * tiers + t) * sizeof(double)) > 0.0;
        if (in_tier != load<std::uint64_t>(counts.data() + t * sizeof(std::uint64_t)))
            return refuse(kSnapshotTierEvents);
    }

    // Accepted: every payload and tick is one an append takes.
    auto created = EventLog::create(tiers);
    EventLog &log = *created;
    std::vector<double> row(tiers);
    for (std::size_t k = 0; k < events; ++k) {
        snapshot_bytes::load_all<double>(ticks.data() + k * tiers * sizeof(double), row);
        (void)log.append(load<std::uint64_t>(payloads.data() + k * sizeof(std::uint64_t)), row);
    }
    return std::move(log);
}

}  // namespace qv::core
