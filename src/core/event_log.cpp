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

// An optional event index from a stored link.
std::optional<std::size_t> present(std::size_t link) {
    if (link == EventLog::kAbsent) return std::nullopt;
    return link;
}

}  // namespace

EventLog::EventLog(std::size_t tier_count) : tier_count_(tier_count) {
    static_assert(sizeof(double) == sizeof(std::size_t) && sizeof(std::uint64_t) == sizeof(std::size_t));
    if (tier_count > max_elements<Chain>()) size_not_expressible();
    chains_.resize(tier_count);
    for (std::size_t i = 0; i < tier_count; ++i) chains_[i].open_link = i;  // row 0: first events
    next_.reset(new std::size_t[tier_count]);
    std::fill_n(next_.get(), tier_count, kAbsent);  // every tier starts empty
}

Result<EventLog> EventLog::create(std::size_t tier_count) {
    if (tier_count == 0) return CoreError::empty_ladder();
    return EventLog(tier_count);
}

void EventLog::grow() {
    // `next_` needs one row more than the events it holds.
    const std::size_t max_rows = max_elements<std::size_t>() / tier_count_ - 1;
    if (capacity_ >= max_rows) size_not_expressible();
    const std::size_t rows = capacity_ == 0 ? 1 : std::min(2 * capacity_, max_rows);
    std::unique_ptr<double[]> ticks(new double[rows * tier_count_]);
    std::unique_ptr<std::size_t[]> next(new std::size_t[(rows + 1) * tier_count_]);
    std::unique_ptr<std::uint64_t[]> payloads(new std::uint64_t[rows]);
    // Nothing below can fail.
    std::copy_n(ticks_.get(), size_ * tier_count_, ticks.get());
    std::copy_n(next_.get(), (size_ + 1) * tier_count_, next.get());
    std::copy_n(payloads_.get(), size_, payloads.get());
    ticks_ = std::move(ticks);
    next_ = std::move(next);
    payloads_ = std::move(payloads);
    capacity_ = rows;
}

Result<std::size_t> EventLog::append(std::uint64_t payload, std::span<const double> ticks) {
    if (ticks.size() != tier_count_)
        return CoreError::shape_mismatch(kTickVectorName, tier_count_, ticks.size());
    if (size_ == capacity_) grow();

    // The room is there: nothing below can fail. One pass per tier stores
    // the tick, sets the tier's open link to this event when the tick is
    // above zero, and leaves the event's own links absent. The linking is
    // written without a branch on the tick, which is often as likely one way
    // as the other: an event that stays out of a tier stores into its own
    // link instead (overwritten right after) and the tier keeps its open
    // link through the select.
    const std::size_t n = size_;
    const std::size_t t_count = tier_count_;
    double *const row = ticks_.get() + n * t_count;
    std::size_t *const next = next_.get();
    const std::size_t own_row = (n + 1) * t_count;
    Chain *const chains = chains_.data();
    for (std::size_t i = 0; i < t_count; ++i) {
        const double tick = ticks[i];
        row[i] = tick;
        Chain &chain = chains[i];
        const bool joins = tick > 0.0;
        const std::size_t own = own_row + i;
        const std::size_t open = chain.open_link;
        next[joins ? open : own] = n;
        next[own] = kAbsent;
        chain.open_link = joins ? own : open;
        chain.length += joins;
    }
    payloads_[n] = payload;
    size_ = n + 1;
    return n;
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
    return chains_[tier].length;
}

void EventLog::write_chain(std::size_t tier, std::span<std::size_t> indices,
                           std::span<std::uint64_t> payloads, std::span<double> ticks) const {
    std::size_t k = first_in_tier(tier);
    for (std::size_t j = 0; k != kAbsent; ++j) {
        indices[j] = k;
        payloads[j] = payloads_[k];
        ticks[j] = ticks_[k * tier_count_ + tier];
        k = next_in_tier(k, tier);
    }
}

}  // namespace qv::core
