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
#include "core/event_log_bits.hpp"
#include "core/event_log_sse2.hpp"
#include "core/numeric.hpp"

namespace qv::core {

inline constexpr Rule kEventIndexRule{"event log index is out of bounds", Reason::EventIndex};
inline constexpr Rule kEventTierRule{"event log tier is out of bounds", Reason::EventTier};
inline constexpr Rule kEventIndexOrTierRule{"event log index or tier is out of bounds", Reason::EventIndexOrTier};
// The summary's three output arrays share memory.
inline constexpr Rule kSummaryOverlapRule{"out_indices, out_payloads and out_ticks must not overlap",
                                          Reason::SummaryOverlap};
inline constexpr Rule kTickVectorName{"tick vector", Reason::ShapeTickVector};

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
// k of `payloads_` its payload. Events are grouped in blocks of 64; a tier's
// participation in a block is a word whose bit e says whether event
// 64 * block + e takes part. An append stores its row, its payload and its
// participation bits, 8 tiers to a byte, in `staged_` (the newest block);
// nothing else. When a block is full (at the next append) it is folded, a
// tier at a time, into `blocks_`, which keeps per tier and folded block the
// word and a link: for the tier's last event in the block, the tier's next
// event in a later folded block (kAbsent when there is none yet; it is set
// when that block is folded). A tier's entries are side by side, in block
// order, so a step reads one entry: the next event is found by its bit or
// by the link, and past the last folded block, in the staged bytes. A
// summary follows the links from block to block. Each tier also keeps its
// first and last folded event and their count (TierEnds). Reads of the
// newest block take its tier's word from the staged bytes. So an event
// costs its ticks and payload and 2 bits per tier.
//
// Rule failures are returned as CoreError. A size whose byte count cannot be
// expressed throws std::length_error and a refused allocation std::bad_alloc;
// either way the log is left exactly as it was: every array an append grows
// is made beside the old one and taken only when all of them are there.
class EventLog {
public:
    // "No event" in the raw links below.
    static constexpr std::size_t kAbsent = SIZE_MAX;

    // EmptyLadder for a tier count of 0.
    static Result<EventLog> create(std::size_t tier_count);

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
    static constexpr std::size_t kBlock = 64;  // events per participation block

    // A tier's participation word of a folded block and the block's link.
    struct BlockEntry {
        std::uint64_t word;
        std::size_t link;
    };
    // A tier's first and last event in the folded blocks (kAbsent while
    // it has none) and the number of its events there.
    struct TierEnds {
        std::size_t first = kAbsent;
        std::size_t last = kAbsent;
        std::size_t events = 0;
    };
    struct Growth;

    explicit EventLog(std::size_t tier_count);

    // The entry of `tier` for folded block `block`.
    const BlockEntry &entry(std::size_t block, std::size_t tier) const {
        return blocks_[tier * block_capacity_ + block];
    }
    // The participation word of `tier` in the staged (newest) block.
    std::uint64_t staged_word(std::size_t tier) const noexcept;
    // The staged words of the (up to) 8 tiers 8 * column .. 8 * column + 7,
    // which share their bytes; word b is tier 8 * column + b's.
    void staged_words(std::size_t column, std::uint64_t (&words)[8]) const noexcept;
    // The first and the last event of `block` whose bits are `word` (not 0),
    // and the first of `tier` in the staged block (if any).
    static std::size_t first_of(std::size_t block, std::uint64_t word) {
        return block * kBlock + static_cast<std::size_t>(std::countr_zero(word));
    }
    static std::size_t last_of(std::size_t block, std::uint64_t word) {
        return block * kBlock + 63 - static_cast<std::size_t>(std::countl_zero(word));
    }
    std::size_t first_staged(std::size_t tier) const noexcept {
        const std::uint64_t w = staged_word(tier);
        return w == 0 ? kAbsent : first_of(folded_, w);
    }

    // The upkeep an append needs only now and then: room in the event
    // arrays, and at the start of a block, folding the full one before it.
    // Runs when size_ reaches next_upkeep_; throws without changing anything.
    void upkeep();
    // Everything the upkeep of event size_ needs, allocated; throws
    // (std::length_error, std::bad_alloc) without changing anything.
    Growth prepare_growth() const;
    void take_growth(Growth &growth) noexcept;
    // Moves the staged block into blocks_, which has room for it.
    void fold() noexcept;
    // Copies `count` ticks into a row and stores their participation bits,
    // 8 tiers to a byte, one byte every kBlock from `staged`.
    static void copy_row(const double *from, double *row, std::size_t count, std::uint8_t *staged) noexcept;
    // The append with its checks and upkeep, for any tier count.
    Result<std::size_t> append_slow(std::uint64_t payload, std::span<const double> ticks);
    // Writes event size_ into room that is there (cannot fail); returns its index.
    std::size_t put(std::uint64_t payload, const double *ticks) noexcept;

    std::size_t tier_count_;
    std::size_t size_ = 0;                       // events
    std::size_t capacity_ = 0;                   // events ticks_ and payloads_ have room for
    std::unique_ptr<double[]> ticks_;            // capacity_ rows
    std::unique_ptr<std::uint64_t[]> payloads_;  // capacity_ elements
    std::size_t folded_ = 0;                   // blocks in blocks_
    std::size_t block_capacity_ = 0;           // blocks each tier's entries have room for
    std::unique_ptr<BlockEntry[]> blocks_;     // tier_count_ * block_capacity_ entries, tier by tier
    std::vector<TierEnds> tiers_;
    // The staged block's participation bits: byte e of column j (the 64
    // bytes from 64 j) holds bit t - 8j of event 64 * folded_ + e for tiers
    // t = 8j .. 8j + 7. Bytes of events not yet appended are 0.
    std::unique_ptr<std::uint8_t[]> staged_;
    std::size_t next_upkeep_ = 0;  // the event whose append runs upkeep() first
    // Where the next event's row and staged bits go (set by upkeep()).
    double *next_row_ = nullptr;
    std::uint8_t *next_staged_ = nullptr;
};

// Inline: a host may append an event, and a walk take a step, per call.

inline void EventLog::copy_row(const double *from, double *row, std::size_t count,
                               std::uint8_t *staged) noexcept {
    std::size_t t = 0;
    unsigned bits = 0;  // of ticks t - t % 8 .. t - 1, not yet stored
#if defined(__SSE2__)
    t = detail::copy_ticks_sse2<kBlock>(from, row, count, staged, bits);
#endif
    detail::copy_ticks_from<kBlock>(t, from, row, count, staged, bits);
}

inline Result<std::size_t> EventLog::append(std::uint64_t payload, std::span<const double> ticks) {
    // An event of the wrong length, or one that needs room first, goes the
    // long way, so that the common one makes no call.
    if (ticks.size() != tier_count_ || size_ == next_upkeep_) [[unlikely]]
        return append_slow(payload, ticks);
    return put(payload, ticks.data());
}

inline std::size_t EventLog::put(std::uint64_t payload, const double *ticks) noexcept {
    const std::size_t n = size_;
    copy_row(ticks, next_row_, tier_count_, next_staged_);
    payloads_[n] = payload;
    size_ = n + 1;
    next_row_ += tier_count_;
    ++next_staged_;
    return n;
}

// Inline: a walk runs these once per step.

inline Result<std::optional<std::size_t>> EventLog::first_event(std::size_t tier) const {
    if (tier >= tier_count_) return CoreError::invalid_argument(kEventTierRule);
    const std::size_t first = first_in_tier(tier);
    if (first == kAbsent) return std::optional<std::size_t>{};
    return std::optional<std::size_t>{first};
}

inline Result<std::optional<std::size_t>> EventLog::next_event(std::size_t index, std::size_t tier) const {
    if (tier >= tier_count_ || index >= size_) return CoreError::invalid_argument(kEventIndexOrTierRule);
    const std::size_t next = next_in_tier(index, tier);
    if (next == kAbsent) return std::optional<std::size_t>{};
    return std::optional<std::size_t>{next};
}

inline std::size_t EventLog::next_in_tier(std::size_t index, std::size_t tier) const {
    const std::size_t block = index / kBlock;
    const unsigned e = static_cast<unsigned>(index % kBlock);
    if (block == folded_) [[unlikely]] {
        // The staged block: a later event of the tier is in it, or nowhere.
        const std::uint64_t word = staged_word(tier);
        if ((word >> e & 1) == 0) return kAbsent;
        const std::uint64_t later = (word >> e) >> 1;
        return later == 0 ? kAbsent : index + 1 + static_cast<std::size_t>(std::countr_zero(later));
    }
    const BlockEntry &at = entry(block, tier);
    const std::uint64_t word = at.word;
    if ((word >> e & 1) == 0) return kAbsent;  // not in the tier: no next
    // The next event is a later one of the same block, found by its bit,
    // or else the one the block's link names.
    const std::uint64_t later = word & (~std::uint64_t{1} << e);
    const std::size_t within = (index & ~(kBlock - 1)) + static_cast<std::size_t>(std::countr_zero(later));
    const std::size_t next = later != 0 ? within : at.link;
    if (next != kAbsent) [[likely]]
        return next;
    return first_staged(tier);
}

}  // namespace qv::core
