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

// An optional event index from a raw link.
std::optional<std::size_t> present(std::size_t link) {
    if (link == EventLog::kAbsent) return std::nullopt;
    return link;
}

// Twice `capacity` (at least `least`), within `limit`; throws when even one
// more element would pass the limit.
std::size_t doubled(std::size_t capacity, std::size_t least, std::size_t limit) {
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

// What an append takes over once everything it needs has been allocated.
struct EventLog::Growth {
    std::size_t capacity = 0;  // 0: the event arrays have room
    std::unique_ptr<double[]> ticks;
    std::unique_ptr<std::uint64_t[]> payloads;
    std::size_t group_capacity = 0;  // 0: the blocks have room
    std::unique_ptr<std::uint64_t[]> blocks;
    struct List {
        std::size_t tier;
        std::size_t capacity;
        std::unique_ptr<std::uint32_t[]> low;
    };
    std::vector<List> lists;                      // tier lists given more room
    std::vector<std::vector<std::size_t>> steps;  // every tier's steps, one more each (or none)
    std::size_t room = 0;                         // room_ after the lists above are taken
};

EventLog::EventLog(std::size_t tier_count, unsigned link_bits)
    : tier_count_(tier_count), link_bits_(link_bits) {
    if (tier_count > max_elements<TierEvents>() || tier_count > max_elements<std::uint64_t>() / 2)
        size_not_expressible();
    tiers_.resize(tier_count);
}

Result<EventLog> EventLog::create(std::size_t tier_count, unsigned link_bits) {
    if (tier_count == 0) return CoreError::empty_ladder();
    if (link_bits == 0 || link_bits > kLinkBits) throw std::logic_error("event log link width");
    return EventLog(tier_count, link_bits);
}

EventLog::Growth EventLog::prepare_growth() const {
    Growth g;
    const std::size_t n = size_, t_count = tier_count_;
    if (n == capacity_) {
        g.capacity = doubled(capacity_, 1, max_elements<double>() / t_count);
        g.ticks = copied(ticks_.get(), n * t_count, g.capacity * t_count);
        g.payloads = copied(payloads_.get(), n, g.capacity);
    }
    if (n % (kBlock * kGroup) == 0 && n / (kBlock * kGroup) == group_capacity_) {
        const std::size_t group_words = 2 * kGroup * t_count;
        g.group_capacity = doubled(group_capacity_, 1, max_elements<std::uint64_t>() / group_words);
        g.blocks = copied(blocks_.get(), group_capacity_ * group_words, g.group_capacity * group_words);
    }
    if (room_ == 0) {
        // Every list gets at least kMinRoom spare elements; room_ is then
        // the least spare of any, so this runs once per kMinRoom appends at
        // most, and a list only grows when it has filled up.
        std::size_t room = SIZE_MAX;
        g.lists.reserve(t_count);
        for (std::size_t t = 0; t < t_count; ++t) {
            const TierEvents &list = tiers_[t];
            std::size_t capacity = list.capacity;
            if (capacity - list.size < kMinRoom) {
                capacity = doubled(capacity, list.size + kMinRoom, max_elements<std::uint32_t>());
                g.lists.push_back({t, capacity, copied(list.low.get(), list.size, capacity)});
            }
            room = std::min(room, capacity - list.size);
        }
        g.room = room;
    }
    // The high part of the index grows with this event: every tier notes
    // where its entries of the new high part begin.
    if (n != 0 && (n & ((std::size_t{1} << link_bits_) - 1)) == 0) {
        g.steps.resize(t_count);
        for (std::size_t t = 0; t < t_count; ++t) {
            g.steps[t].reserve(tiers_[t].steps.size() + 1);
            g.steps[t] = tiers_[t].steps;
            g.steps[t].push_back(tiers_[t].size);
        }
    }
    return g;
}

void EventLog::take_growth(Growth &g) noexcept {
    if (g.capacity != 0) {
        ticks_ = std::move(g.ticks);
        payloads_ = std::move(g.payloads);
        capacity_ = g.capacity;
    }
    if (g.group_capacity != 0) {
        blocks_ = std::move(g.blocks);
        group_capacity_ = g.group_capacity;
    }
    for (Growth::List &list : g.lists) {
        tiers_[list.tier].low = std::move(list.low);
        tiers_[list.tier].capacity = list.capacity;
    }
    if (room_ == 0) room_ = g.room;
    for (std::size_t t = 0; t < g.steps.size(); ++t) tiers_[t].steps.swap(g.steps[t]);
}

Result<std::size_t> EventLog::append(std::uint64_t payload, std::span<const double> ticks) {
    if (ticks.size() != tier_count_)
        return CoreError::shape_mismatch(kTickVectorName, tier_count_, ticks.size());
    if (needs_growth()) {
        Growth growth = prepare_growth();
        take_growth(growth);
    }

    // The room is there: nothing below can fail. One pass over the tiers
    // stores the tick and, without a branch on it (a tick is often as likely
    // above zero as not), writes the index at the end of the tier's list,
    // where only a participating event counts it, and sets its bit.
    const std::size_t n = size_;
    const std::size_t t_count = tier_count_;
    double *const row = ticks_.get() + n * t_count;
    // Tier t's word of this block is words[t * kGroup], its count
    // counts[t * kGroup].
    std::uint64_t *const words = blocks_.get() + word_at(n / kBlock, 0);
    std::uint64_t *const counts = words + kGroup * t_count;
    const unsigned e = static_cast<unsigned>(n % kBlock);
    if (e == 0) {
        // A new block: no event in it yet, and every tier's count so far.
        for (std::size_t t = 0; t < t_count; ++t) {
            words[t * kGroup] = 0;
            counts[t * kGroup] = tiers_[t].size;
        }
    }
    const auto low = static_cast<std::uint32_t>(n & ((std::size_t{1} << link_bits_) - 1));
    TierEvents *const lists = tiers_.data();
    for (std::size_t t = 0; t < t_count; ++t) {
        const double tick = ticks[t];
        row[t] = tick;
        const std::uint64_t joins = tick > 0.0;
        TierEvents &list = lists[t];
        list.low[list.size] = low;
        list.size += joins;
        words[t * kGroup] |= joins << e;
    }
    payloads_[n] = payload;
    size_ = n + 1;
    --room_;
    return n;
}

std::size_t EventLog::first_in_tier(std::size_t tier) const {
    const TierEvents &list = tiers_[tier];
    return list.size == 0 ? kAbsent : event_at(list, 0);
}

std::size_t EventLog::last_in_tier(std::size_t tier) const {
    const TierEvents &list = tiers_[tier];
    return list.size == 0 ? kAbsent : event_at(list, list.size - 1);
}

Result<EventView> EventLog::event(std::size_t index) const {
    if (index >= size_) return CoreError::invalid_argument(kEventIndexRule);
    return EventView{payloads_[index],
                     std::span<const double>(ticks_.get() + index * tier_count_, tier_count_)};
}

Result<std::optional<std::size_t>> EventLog::first_event(std::size_t tier) const {
    if (tier >= tier_count_) return CoreError::invalid_argument(kEventTierRule);
    return present(first_in_tier(tier));
}

Result<std::optional<std::size_t>> EventLog::next_event(std::size_t index, std::size_t tier) const {
    if (tier >= tier_count_ || index >= size_) return CoreError::invalid_argument(kEventIndexOrTierRule);
    return present(next_in_tier(index, tier));
}

Result<std::size_t> EventLog::tier_length(std::size_t tier) const {
    if (tier >= tier_count_) return CoreError::invalid_argument(kEventTierRule);
    return tiers_[tier].size;
}

void EventLog::write_chain(std::size_t tier, std::span<std::size_t> indices,
                           std::span<std::uint64_t> payloads, std::span<double> ticks) const {
    const TierEvents &list = tiers_[tier];
    // The list, a stretch of one high part at a time.
    std::size_t j = 0, high = 0;
    for (std::size_t step = 0; step <= list.steps.size(); ++step, ++high) {
        const std::size_t end = step < list.steps.size() ? list.steps[step] : list.size;
        for (; j < end; ++j) {
            const std::size_t k = (high << link_bits_) | list.low[j];
            indices[j] = k;
            payloads[j] = payloads_[k];
            ticks[j] = ticks_[k * tier_count_ + tier];
        }
    }
}

}  // namespace qv::core
