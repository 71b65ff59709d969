// The event log: an append-only sequence of events over a fixed number of
// tiers, each tier's events threaded into a chain in append order.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/error.hpp"
#include "core/numeric.hpp"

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
// (a zero, negative or NaN tick leaves it out). A tier's events are visited
// in append order without scanning the log, and an append costs constant
// work per tier.
//
// Storage. Row k of `ticks_` holds the tier_count ticks of event k, element
// k of `payloads_` its payload. Every tier keeps the indices of its events
// in append order (TierEvents), which is its chain: the first, the last and
// the next of an event are read off it. To step from event k in tier i, the
// position of k in that list is needed: events are grouped in blocks of 64,
// and each block keeps, per tier, a word whose bit e says whether event
// 64 * block + e takes part, and the tier's event count before the block;
// a tier's words of 8 neighbouring blocks share a cache line, so that a step
// to an event a few hundred events on finds its bit there;
// the position is that count plus the bits below e. So an event costs its
// ticks and payload, 4 bytes per tier it takes part in, and 2 bits per tier.
//
// A tier's list keeps the low kLinkBits bits of each index and, for indices
// of 2^kLinkBits and above, the positions at which the high part grows by
// one (`steps`; empty below 2^32 events, which is every log that fits in
// memory today).
//
// Rule failures are returned as CoreError. A size whose byte count cannot be
// expressed throws std::length_error and a refused allocation std::bad_alloc;
// either way the log is left exactly as it was: every array an append grows
// is made beside the old one and taken only when all of them are there.
class EventLog {
public:
    // "No event" in the raw links below.
    static constexpr std::size_t kAbsent = SIZE_MAX;
    // Bits of an index a tier's list keeps per event.
    static constexpr unsigned kLinkBits = 32;

    // EmptyLadder for a tier count of 0. `link_bits` (1 to kLinkBits) is for
    // tests, which reach the indices above 2^link_bits with few events.
    static Result<EventLog> create(std::size_t tier_count, unsigned link_bits = kLinkBits);

    // Stores the event and adds it to every tier it takes part in; returns
    // its index. ShapeMismatch ("tick vector") when the tick count is not
    // the tier count. A failed append changes nothing.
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
    std::size_t first_in_tier(std::size_t tier) const;
    std::size_t last_in_tier(std::size_t tier) const;
    std::size_t next_in_tier(std::size_t index, std::size_t tier) const;

private:
    static constexpr std::size_t kBlock = 64;      // events per participation block
    static constexpr std::size_t kMinRoom = 64;    // spare room a tier's list is given
    static constexpr std::size_t kScanBlocks = 4;  // blocks a step looks at before the list
    static constexpr std::size_t kGroup = 8;       // blocks whose words of a tier are side by side

    struct TierEvents {
        std::unique_ptr<std::uint32_t[]> low;  // low bits of each index, `capacity` elements
        std::size_t size = 0;
        std::size_t capacity = 0;
        std::vector<std::size_t> steps;  // positions where the high part grows by one
    };
    struct Growth;

    EventLog(std::size_t tier_count, unsigned link_bits);

    // The index at `position` of a tier's list.
    std::size_t event_at(const TierEvents &tier, std::size_t position) const;
    // Where in blocks_ the participation word of `block` for `tier` is; its
    // count is kGroup * tier_count_ words further. A group of kGroup blocks
    // holds every tier's kGroup words, then every tier's kGroup counts.
    std::size_t word_at(std::size_t block, std::size_t tier) const {
        return (block / kGroup) * 2 * kGroup * tier_count_ + tier * kGroup + block % kGroup;
    }

    // Whether the append of event size_ needs more room in any array, or a
    // new high part of the index begins with it.
    bool needs_growth() const noexcept {
        const std::size_t n = size_;
        return n == capacity_ || room_ == 0 ||
               (n % (kBlock * kGroup) == 0 && n / (kBlock * kGroup) == group_capacity_) ||
               (n != 0 && (n & ((std::size_t{1} << link_bits_) - 1)) == 0);
    }
    // Everything the append of event size_ needs, allocated; throws
    // (std::length_error, std::bad_alloc) without changing anything.
    Growth prepare_growth() const;
    void take_growth(Growth &growth) noexcept;

    std::size_t tier_count_;
    unsigned link_bits_;
    std::size_t size_ = 0;                       // events
    std::size_t capacity_ = 0;                   // events ticks_ and payloads_ have room for
    std::unique_ptr<double[]> ticks_;            // capacity_ rows
    std::unique_ptr<std::uint64_t[]> payloads_;  // capacity_ elements
    std::size_t group_capacity_ = 0;             // groups of blocks blocks_ has room for
    std::unique_ptr<std::uint64_t[]> blocks_;    // 2 * kGroup * tier_count_ words per group
    std::vector<TierEvents> tiers_;
    std::size_t room_ = 0;  // appends every tier's list has room for
};

// Inline: a walk runs them once per step.

inline std::size_t EventLog::event_at(const TierEvents &tier, std::size_t position) const {
    std::size_t high = 0;
    if (!tier.steps.empty())
        high = static_cast<std::size_t>(
            std::upper_bound(tier.steps.begin(), tier.steps.end(), position) - tier.steps.begin());
    return (high << link_bits_) | tier.low[position];
}

inline std::size_t EventLog::next_in_tier(std::size_t index, std::size_t tier) const {
    const std::size_t block = index / kBlock, at = word_at(block, tier);
    const std::uint64_t word = blocks_[at];
    const unsigned e = static_cast<unsigned>(index % kBlock);
    if ((word >> e & 1) == 0) return kAbsent;  // not in the tier: no next
    // A later event of the same block is found by its bit.
    const std::uint64_t later = (word >> e) >> 1;
    if (later != 0) return index + 1 + static_cast<std::size_t>(std::countr_zero(later));
    // Otherwise the next few blocks are looked at (their words are close
    // by, and do not wait on each other), and then the tier's list: the
    // next event is its first one after this block, if any.
    const std::size_t blocks = (size_ + kBlock - 1) / kBlock;
    for (std::size_t b = block + 1; b < std::min(blocks, block + 1 + kScanBlocks); ++b)
        if (const std::uint64_t w = blocks_[word_at(b, tier)]; w != 0)
            return b * kBlock + static_cast<std::size_t>(std::countr_zero(w));
    const std::size_t position =
        static_cast<std::size_t>(blocks_[at + kGroup * tier_count_]) + bit_count(word);
    const TierEvents &list = tiers_[tier];
    return position < list.size ? event_at(list, position) : kAbsent;
}

}  // namespace qv::core
