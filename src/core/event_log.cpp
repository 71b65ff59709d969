/*
 * Grows and folds the event log's storage and answers its reads that are not inline. An append
 * that reaches next_upkeep_ runs upkeep. Upkeep first allocates everything it needs into a Growth,
 * which is the only step that can throw. It then takes that Growth over, folds a full staged block
 * into blocks_, and resets where put writes next. Reads combine each tier's folded entries and
 * TierEnds with the staged block's bits, which are read with SSE2 when it is available.
 */
#include "core/event_log.hpp"

#include <algorithm>
#include <cstddef>
#include <stdexcept>

#include "core/numeric.hpp"

namespace qv::core {
namespace {

[[noreturn]] void size_not_expressible() {
    throw std::length_error("event log size is not expressible");
}

// Twice `capacity` (at least `least`), within `limit`; throws when even one
// more element would pass the limit.
std::size_t doubled(std::size_t capacity, std::size_t least, std::size_t limit) {
    // Worked numbers: capacity 0 and least 1 give 1; capacity 5 and limit 100 give 10; capacity 60
    // and limit 100 give 100, because doubling would pass the limit.
    if (capacity >= limit) size_not_expressible();
    return std::min(std::max(capacity <= limit / 2 ? 2 * capacity : limit, least), limit);
}

template <class T>
std::unique_ptr<T[]> copied(const T *from, std::size_t count, std::size_t capacity) {
    std::unique_ptr<T[]> to(new T[capacity]);
    std::copy_n(from, count, to.get());
    return to;
}

}  // namespace

// What an upkeep takes over once everything it needs has been allocated.
struct EventLog::Growth {
    std::size_t capacity = 0;  // 0: the event arrays have room
    std::unique_ptr<double[]> ticks;
    std::unique_ptr<std::uint64_t[]> payloads;
    std::size_t block_capacity = 0;  // 0: the blocks have room
    std::unique_ptr<BlockEntry[]> blocks;
};

EventLog::EventLog(std::size_t tier_count) : tier_count_(tier_count) {
    // Throws before anything is allocated when the tier count passes max_elements of either
    // per-tier type.
    if (tier_count > max_elements<TierEnds>() || tier_count > max_elements<BlockEntry>())
        size_not_expressible();
    tiers_.resize(tier_count);
    // One column of kBlock bytes per eight tiers, rounded up: 10 tiers give 2 columns, or 128
    // bytes. The () zero-fills them, as the staged layout requires.
    staged_.reset(new std::uint8_t[(tier_count + 7) / 8 * kBlock]());
}

Result<EventLog> EventLog::create(std::size_t tier_count) {
    // The constructor does not refuse a tier count of 0 itself; only this check does.
    if (tier_count == 0) return CoreError::empty_ladder();
    return EventLog(tier_count);
}

std::uint64_t EventLog::staged_word(std::size_t tier) const noexcept {
    // For tier 13 this reads column 1 (bytes 64..127) and bit 5.
    const std::uint8_t *const bytes = staged_.get() + tier / 8 * kBlock;
    const unsigned bit = static_cast<unsigned>(tier % 8);
#if defined(__SSE2__)
    return detail::staged_word_sse2<kBlock>(bytes, bit);
#else
    return detail::staged_word_portable<kBlock>(bytes, bit);
#endif
}

void EventLog::staged_words(std::size_t column, std::uint64_t (&words)[8]) const noexcept {
    const std::uint8_t *const bytes = staged_.get() + column * kBlock;
#if defined(__SSE2__)
    detail::staged_words_sse2<kBlock>(bytes, words);
#else
    detail::staged_words_portable<kBlock>(bytes, words);
#endif
}

EventLog::Growth EventLog::prepare_growth() const {
    Growth g;
    const std::size_t n = size_, t_count = tier_count_;
    if (n == capacity_) {
        // The limit is divided by the tier count, so the new capacity times the tier count stays
        // within max_elements<double>().
        g.capacity = doubled(capacity_, 1, max_elements<double>() / t_count);
        g.ticks = copied(ticks_.get(), n * t_count, g.capacity * t_count);
        g.payloads = copied(payloads_.get(), n, g.capacity);
    }
    // A fold is due only when n is a nonzero multiple of 64. For example, appending event 64
    // starts block 1, so block 0 is folded first.
    if (n % kBlock != 0 || n == 0) return g;

    // The staged block is full and is folded: blocks_ needs its entries.
    if (folded_ == block_capacity_) {
        // Each tier's entries move to the start of its longer stretch.
        g.block_capacity = doubled(block_capacity_, 1, max_elements<BlockEntry>() / t_count);
        // Entries past folded_ stay unset; fold writes entry folded_ before anything reads it.
        g.blocks.reset(new BlockEntry[t_count * g.block_capacity]);
        for (std::size_t t = 0; t < t_count; ++t)
            std::copy_n(blocks_.get() + t * block_capacity_, folded_, g.blocks.get() + t * g.block_capacity);
    }
    return g;
}

void EventLog::take_growth(Growth &g) noexcept {
    if (g.capacity != 0) {
        ticks_ = std::move(g.ticks);
        payloads_ = std::move(g.payloads);
        capacity_ = g.capacity;
    }
    if (g.block_capacity != 0) {
        blocks_ = std::move(g.blocks);
        block_capacity_ = g.block_capacity;
    }
}

void EventLog::fold() noexcept {
    const std::size_t block = folded_, t_count = tier_count_;
    std::uint64_t words[8];
    for (std::size_t t = 0; t < t_count; ++t) {
        if (t % 8 == 0) staged_words(t / 8, words);
        const std::uint64_t word = words[t % 8];
        BlockEntry *const entries = blocks_.get() + t * block_capacity_;
        // The link starts as kAbsent and is set when a later block holds the tier's next event.
        entries[block] = {word, kAbsent};
        if (word != 0) {
            TierEnds &ends = tiers_[t];
            const std::size_t first = first_of(block, word);
            if (ends.last == kAbsent)
                ends.first = first;
            else
                entries[ends.last / kBlock].link = first;
            ends.last = last_of(block, word);
            ends.events += bit_count(word);
        }
    }
    // The staged bytes are cleared so the new block starts with no participation.
    std::fill_n(staged_.get(), (t_count + 7) / 8 * kBlock, std::uint8_t{0});
    folded_ = block + 1;
}

void EventLog::upkeep() {
    const std::size_t n = size_;
    Growth growth = prepare_growth();
    // Nothing below can fail.
    take_growth(growth);
    // The fold comes after take_growth, so blocks_ already has room for the entry at folded_.
    if (n % kBlock == 0 && n != 0) fold();
    // Next: the end of the block, or the first event the event arrays have
    // no room for.
    next_upkeep_ = std::min(capacity_, (n / kBlock + 1) * kBlock);
    next_row_ = ticks_.get() + n * tier_count_;
    // The byte for event e of column 0; copy_row steps by kBlock to reach the other columns.
    next_staged_ = staged_.get() + n % kBlock;
}

Result<std::size_t> EventLog::append_slow(std::uint64_t payload, std::span<const double> ticks) {
    const std::size_t t_count = tier_count_, n = size_;
    // The shape is checked first, so a wrong-length call never allocates or folds.
    if (ticks.size() != t_count) return CoreError::shape_mismatch(kTickVectorName, t_count, ticks.size());
    if (n == next_upkeep_) upkeep();
    return put(payload, ticks.data());
}

std::size_t EventLog::first_in_tier(std::size_t tier) const {
    const std::size_t first = tiers_[tier].first;
    // With no folded event, the tier's first event can only be in the staged block.
    return first == kAbsent ? first_staged(tier) : first;
}

std::size_t EventLog::last_in_tier(std::size_t tier) const {
    // A staged event is newer than any folded one, so it is the tier's last when there is one.
    if (const std::uint64_t w = staged_word(tier); w != 0) return last_of(folded_, w);
    return tiers_[tier].last;
}

Result<EventView> EventLog::event(std::size_t index) const {
    if (index >= size_) return CoreError::invalid_argument(kEventIndexRule);
    return EventView{payloads_[index],
                     std::span<const double>(ticks_.get() + index * tier_count_, tier_count_)};
}

Result<std::size_t> EventLog::tier_length(std::size_t tier) const {
    if (tier >= tier_count_) return CoreError::invalid_argument(kEventTierRule);
    return tiers_[tier].events + bit_count(staged_word(tier));
}

void EventLog::write_chain(std::size_t tier, std::span<std::size_t> indices,
                           std::span<std::uint64_t> payloads, std::span<double> ticks) const {
    const std::size_t t_count = tier_count_;
    std::size_t j = 0;
    const auto write_block = [&](std::size_t block, std::uint64_t word) {
        // w &= w - 1 clears the lowest bit, so each block is written in ascending index order; j
        // carries on across blocks.
        for (std::uint64_t w = word; w != 0; w &= w - 1, ++j) {
            const std::size_t k = block * kBlock + static_cast<std::size_t>(std::countr_zero(w));
            indices[j] = k;
            payloads[j] = payloads_[k];
            ticks[j] = ticks_[k * t_count + tier];
        }
    };
    // The folded blocks the tier takes part in, from link to link, then the
    // staged block.
    for (std::size_t next = tiers_[tier].first; next != kAbsent;) {
        // Following the links reaches only blocks where the tier has events; blocks whose word is
        // 0 are skipped.
        const BlockEntry &at = entry(next / kBlock, tier);
        write_block(next / kBlock, at.word);
        next = at.link;
    }
    // The staged block comes last; a word of 0 writes nothing.
    write_block(folded_, staged_word(tier));
}

}  // namespace qv::core
