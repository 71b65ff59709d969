// The event log: an append-only sequence of events over a fixed number of
// tiers, each tier's events threaded into a chain in append order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/error.hpp"

namespace qv::core {

inline constexpr const char *kEventIndexRule = "event log index is out of bounds";
inline constexpr const char *kEventTierRule = "event log tier is out of bounds";
inline constexpr const char *kEventIndexOrTierRule = "event log index or tier is out of bounds";
inline constexpr const char *kTickVectorName = "tick vector";

// One event as stored: its payload and its tick vector (one tick per tier).
struct EventView {
    std::uint64_t payload;
    std::span<const double> ticks;
};

// Event k takes part in tier i when its tick at tier i is greater than zero
// (a zero, negative or NaN tick leaves it out). For every tier the log keeps
// the first and the last participating event, and every event keeps, per
// tier, the index of the next participating event after it, so a tier's
// events are visited without scanning the log and an append costs constant
// work per participating tier.
//
// Storage is flat. Row k of `ticks_` holds the tier_count ticks of event k.
// `next_` has one row more: its row 0 holds the first event of each tier
// and row k + 1 the next links of event k, so the link to set when an event
// joins a tier is always at row last + 1 of that tier, and an empty tier
// (last absent, kAbsent + 1 wrapping to 0) sets its first event. Absent
// links hold kAbsent.
//
// Rule failures are returned as CoreError. A size whose byte count cannot be
// expressed throws std::length_error and a refused allocation std::bad_alloc;
// either way the log is left exactly as it was.
class EventLog {
public:
    // "No event". Never a real index: every event occupies more than one
    // byte of storage, so the number of events stays far below it.
    static constexpr std::size_t kAbsent = SIZE_MAX;

    // EmptyLadder for a tier count of 0.
    static Result<EventLog> create(std::size_t tier_count);

    // Stores the event and links it into the chain of every tier it takes
    // part in; returns its index. ShapeMismatch ("tick vector") when the
    // tick count is not the tier count. A failed append changes nothing.
    Result<std::size_t> append(std::uint64_t payload, std::span<const double> ticks);

    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    std::size_t tier_count() const noexcept { return tier_count_; }

    // Checked reads; the reason of each failure is the constant named.
    Result<EventView> event(std::size_t index) const;                        // kEventIndexRule
    Result<std::optional<std::size_t>> first_event(std::size_t tier) const;  // kEventTierRule
    Result<std::optional<std::size_t>> next_event(std::size_t index,
                                                  std::size_t tier) const;  // kEventIndexOrTierRule
    Result<std::size_t> tier_length(std::size_t tier) const;                // kEventTierRule

    // Writes the chain of `tier` (checked by tier_length) as parallel
    // entries: index, payload and tick at `tier`. Each span holds exactly
    // tier_length(tier) elements.
    void write_chain(std::size_t tier, std::span<std::size_t> indices, std::span<std::uint64_t> payloads,
                     std::span<double> ticks) const;

    // Raw links, kAbsent when absent; tier and index must be in range.
    std::size_t first_in_tier(std::size_t tier) const { return next_[tier]; }
    std::size_t last_in_tier(std::size_t tier) const {
        // The open link of a tier sits in the row after its last event (row 0
        // for an empty tier, giving kAbsent).
        return chains_[tier].open_link / tier_count_ - 1;
    }
    std::size_t next_in_tier(std::size_t index, std::size_t tier) const {
        return next_[(index + 1) * tier_count_ + tier];
    }

private:
    struct Chain {
        std::size_t open_link = 0;  // position in next_ of the link the tier's next event sets
        std::size_t length = 0;
    };

    explicit EventLog(std::size_t tier_count);

    // Moves the rows into arrays with room for twice as many events (one at
    // first). Throws (std::length_error, std::bad_alloc) before changing
    // anything when the room cannot be had.
    void grow();

    std::size_t tier_count_;
    std::size_t size_ = 0;                       // events
    std::size_t capacity_ = 0;                   // events the arrays below have room for
    std::unique_ptr<double[]> ticks_;            // capacity_ rows
    std::unique_ptr<std::size_t[]> next_;        // capacity_ + 1 rows
    std::unique_ptr<std::uint64_t[]> payloads_;  // capacity_ elements
    std::vector<Chain> chains_;                  // one per tier
};

}  // namespace qv::core
