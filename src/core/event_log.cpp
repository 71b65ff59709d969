#include "core/event_log.hpp"

#include <algorithm>
#include <cstddef>
#include <stdexcept>

namespace qv::core {
namespace {

// The largest number of T whose byte count is still expressible (no array
// may exceed the largest signed machine-word number of bytes).
template <class T>
constexpr std::size_t max_elements() {
    return static_cast<std::size_t>(PTRDIFF_MAX) / sizeof(T);
}

template <class T>
void require_expressible(std::size_t count) {
    if (count > max_elements<T>()) throw std::length_error("event log size is not expressible");
}

// Grows the capacity to at least `count` elements, doubling so that appends
// stay amortised constant. reserve() either succeeds or leaves the vector as
// it was.
template <class T>
void reserve_at_least(std::vector<T> &v, std::size_t count) {
    if (count <= v.capacity()) return;
    require_expressible<T>(count);
    const std::size_t doubled = std::min(2 * v.capacity(), max_elements<T>());
    v.reserve(std::max(count, doubled));
}

// An optional event index from a stored link.
std::optional<std::size_t> present(std::size_t link) {
    if (link == EventLog::kAbsent) return std::nullopt;
    return link;
}

}  // namespace

EventLog::EventLog(std::size_t tier_count) : tier_count_(tier_count) {
    // Every event row needs tier_count doubles and tier_count links.
    require_expressible<double>(tier_count);
    require_expressible<std::size_t>(tier_count);
    require_expressible<Chain>(tier_count);
    chains_.resize(tier_count);
}

Result<EventLog> EventLog::create(std::size_t tier_count) {
    if (tier_count == 0) return CoreError::empty_ladder();
    return EventLog(tier_count);
}

void EventLog::reserve_rows(std::size_t rows) {
    static_assert(sizeof(double) == sizeof(std::size_t));
    if (rows > max_elements<double>() / tier_count_)
        throw std::length_error("event log size is not expressible");
    reserve_at_least(ticks_, rows * tier_count_);
    reserve_at_least(next_, rows * tier_count_);
    reserve_at_least(payloads_, rows);
}

Result<std::size_t> EventLog::append(std::uint64_t payload, std::span<const double> ticks) {
    if (ticks.size() != tier_count_)
        return CoreError::shape_mismatch(kTickVectorName, tier_count_, ticks.size());
    const std::size_t n = size();
    reserve_rows(n + 1);

    // The room is there: nothing below allocates or can fail.
    ticks_.insert(ticks_.end(), ticks.begin(), ticks.end());
    next_.resize(next_.size() + tier_count_, kAbsent);
    payloads_.push_back(payload);
    for (std::size_t i = 0; i < tier_count_; ++i) {
        if (!(ticks[i] > 0.0)) continue;
        Chain &chain = chains_[i];
        if (chain.last == kAbsent)
            chain.first = n;
        else
            next_[chain.last * tier_count_ + i] = n;
        chain.last = n;
        ++chain.length;
    }
    return n;
}

Result<EventView> EventLog::event(std::size_t index) const {
    if (index >= size()) return CoreError::invalid_argument(kEventIndexRule);
    const std::span<const double> row(ticks_.data() + index * tier_count_, tier_count_);
    return EventView{payloads_[index], row};
}

Result<std::optional<std::size_t>> EventLog::first_event(std::size_t tier) const {
    if (tier >= tier_count_) return CoreError::invalid_argument(kEventTierRule);
    return present(chains_[tier].first);
}

Result<std::optional<std::size_t>> EventLog::next_event(std::size_t index, std::size_t tier) const {
    if (tier >= tier_count_ || index >= size()) return CoreError::invalid_argument(kEventIndexOrTierRule);
    return present(next_in_tier(index, tier));
}

Result<std::size_t> EventLog::tier_length(std::size_t tier) const {
    if (tier >= tier_count_) return CoreError::invalid_argument(kEventTierRule);
    return chains_[tier].length;
}

void EventLog::write_chain(std::size_t tier, std::span<std::size_t> indices,
                           std::span<std::uint64_t> payloads, std::span<double> ticks) const {
    std::size_t k = chains_[tier].first;
    for (std::size_t j = 0; k != kAbsent; ++j) {
        const std::size_t at = k * tier_count_ + tier;
        indices[j] = k;
        payloads[j] = payloads_[k];
        ticks[j] = ticks_[at];
        k = next_[at];
    }
}

}  // namespace qv::core
